#pragma once

// The arithmetic of sampling: axis codes, signal types, the sampling period,
// sample scaling and amplitude-lock hits. No widgets, no link.

#include <QMap>
#include <QString>

#include <cstdint>

namespace scopemath {

// Axis index of an axis text: "X".."C" 0..5, "X1".."C1" 6..11, up to
// "X6".."C6" 36..41; any other text 0.
int32_t axialSelection(const QString& axis);

// Signal type of the eight default type texts, 0..7; any other text 0.
int32_t axiaTypeSelection(const QString& type);

// Controller channel 1..N of a channel text "通道N"; 0 when it is no such text.
int channelNumber(const QString& channelText);

// Whether the oscilloscope can sample a channel text: channels 1 to 9.
bool channelSampled(const QString& channelText);

// Axis code of setOscAxis: channel index * 1000 + axis index; a channel the
// oscilloscope cannot sample gives channel index 0.
int32_t oscAxisCode(const QString& channelText, const QString& axisText);

// Signal type of setOscAxis: the type table's value for the text (0 when it
// is no number), else the type item's index.
int32_t oscSignalType(const QMap<QString, QString>& typeTable, const QString& typeText, int typeIndex);

// Sampling period in ms from the controller's period variable (µs): value /
// 1000 truncated, at least 1. A failed read keeps the previous period (at
// least 1).
int32_t periodFromRead(bool readOk, int32_t value, int32_t previousMs);

// Acceleration signals are plotted undivided; the others divided by the period.
int32_t sampleDivisor(int32_t periodMs, const QString& typeText);

// A sample as plotted: divided with truncation toward zero.
int32_t scaledSample(int32_t sample, int32_t divisor);

// Amplitude lock: mode 1 hits at value <= threshold, mode 2 at value >=
// threshold, any other mode never.
bool lockHit(int32_t mode, int32_t threshold, int32_t value);

// Lock mode of a comparison text: "大于等于" 2, "小于等于" 1, else 0.
int32_t lockMode(const QString& comparison);

// Text read as a signed 32-bit decimal number, 0 when it is none.
int32_t toInt32(const QString& text);

}  // namespace scopemath
