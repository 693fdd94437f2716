#pragma once

// The frame every exported plain function follows: look the controller id
// up, pick the main, channel or program-name client, call it.

#include "ncnctarget.h"

#include <QDebug>
#include <QString>
#include <QStringList>

#include <cstdint>

#define LP_EXPORT extern "C" __attribute__((visibility("default")))

namespace lpexport {

// Calls f on the target's main client; 1 for an absent id.
template <class F>
int32_t onMain(int cncID, F f)
{
    const cnctargets::TargetRef target = cnctargets::find(cncID);
    return target ? f(target->mainClient) : 1;
}

// Calls f on the client of the channel; 1 for an absent id or a channel
// outside 1 to dncChCount.
template <class F>
int32_t onChannel(int cncID, int32_t channel, F f)
{
    const cnctargets::TargetRef target = cnctargets::find(cncID);
    AsynchronousClient* client = target ? target->channelClient(channel) : nullptr;
    return client ? f(*client) : 1;
}

// A debug line: each item followed by one space.
class Line
{
public:
    explicit Line(const char* signature) { add(signature); }
    Line& add(const QString& item)
    {
        m_text += item + QLatin1Char(' ');
        return *this;
    }
    Line& add(const char* label, const QString& value) { return add(QString::fromUtf8(label)).add(value); }
    Line& add(const char* label, qint64 value) { return add(label, QString::number(value)); }
    Line& add(const char* label, const void* address)
    {
        return add(label, QStringLiteral("0x%1").arg(quintptr(address), 0, 16));
    }
    Line& text(const char* label, const char* value) { return add(label, QString::fromUtf8(value ? value : "")); }
    ~Line() { qDebug().noquote() << m_text; }

private:
    QString m_text;
};

}  // namespace lpexport
