/*
 * Turns the texts chosen in the window into the controller's numeric codes and does the integer
 * arithmetic on periods, samples and lock thresholds. The functions keep no state between calls.
 * Unknown or unreadable text falls back to a fixed value instead of reporting an error, so a
 * caller cannot tell the fallback from a real first choice.
 */
#include "scopemath.h"

#include <QStringList>

namespace scopemath {

namespace {

const QString kLetters[] = {"X", "Y", "Z", "A", "B", "C"};
constexpr int kAxisGroups = 7;  // no number, then 1 to 6
constexpr int kSampledChannels = 9;

const QString kChannelPrefix = QStringLiteral("通道");

}  // namespace

int32_t axialSelection(const QString& axis)
{
    for (int group = 0; group < kAxisGroups; ++group)
        for (int letter = 0; letter < 6; ++letter) {
            // "Y2" matches at group 2, letter 1 and gives 2 * 6 + 1 = 13. Unknown text ends as 0,
            // the same code as "X".
            const QString text = group == 0 ? kLetters[letter] : kLetters[letter] + QString::number(group);
            if (axis == text)
                return group * 6 + letter;
        }
    return 0;
}

int32_t axiaTypeSelection(const QString& type)
{
    // The position in this list is the code, so the order must stay: "电压" gives 2.
    static const QStringList types = {"命令", "回授", "电压", "加速度", "加加速度", "合成命令", "合成回授", "实时速度"};
    const int index = types.indexOf(type);
    return index < 0 ? 0 : index;
}

int channelNumber(const QString& channelText)
{
    if (!channelText.startsWith(kChannelPrefix))
        return 0;
    bool ok = false;
    const int n = channelText.mid(kChannelPrefix.size()).toInt(&ok, 10);
    // "通道0", a negative number and trailing text after the digits all end as 0.
    return ok && n > 0 ? n : 0;
}

bool channelSampled(const QString& channelText)
{
    const int n = channelNumber(channelText);
    return n >= 1 && n <= kSampledChannels;
}

int32_t oscAxisCode(const QString& channelText, const QString& axisText)
{
    // "通道3" with "Y1" gives 2 * 1000 + 7 = 2007.
    const int index = channelSampled(channelText) ? channelNumber(channelText) - 1 : 0;
    return index * 1000 + axialSelection(axisText);
}

int32_t oscSignalType(const QMap<QString, QString>& typeTable, const QString& typeText, int typeIndex)
{
    const auto it = typeTable.constFind(typeText);
    // The item index serves only when the text has no entry; an entry that is no number gives 0,
    // not the index.
    if (it == typeTable.constEnd())
        return typeIndex;
    return toInt32(it.value());
}

int32_t periodFromRead(bool readOk, int32_t value, int32_t previousMs)
{
    // 2500 gives 2, while 800 truncates to 0 and is raised to 1, which keeps the period usable as
    // a divisor.
    const int32_t period = readOk ? value / 1000 : previousMs;
    return period < 1 ? 1 : period;
}

int32_t sampleDivisor(int32_t periodMs, const QString& typeText)
{
    if (typeText == QStringLiteral("加速度") || typeText == QStringLiteral("加加速度"))
        return 1;
    return periodMs < 1 ? 1 : periodMs;
}

int32_t scaledSample(int32_t sample, int32_t divisor)
{
    // INT32_MIN / -1 does not fit in 32 bits and is undefined in C++, so this pair must be caught
    // before the division.
    if (divisor == -1 && sample == INT32_MIN)
        return sample;
    return divisor == 0 ? sample : sample / divisor;
}

bool lockHit(int32_t mode, int32_t threshold, int32_t value)
{
    return (mode == 1 && value <= threshold) || (mode == 2 && value >= threshold);
}

int32_t lockMode(const QString& comparison)
{
    if (comparison == QStringLiteral("大于等于"))
        return 2;
    if (comparison == QStringLiteral("小于等于"))
        return 1;
    return 0;
}

int32_t toInt32(const QString& text)
{
    bool ok = false;
    // Digits beyond the 32-bit range also clear ok and give 0.
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

}  // namespace scopemath
