/*
 * Gives the byte channels their common parts: the fixed-size parameter record, the link state
 * numbers and the transfer rates. The rates come from a one-second timer that turns the byte
 * counters into kilobytes and clears them; it runs between startSpeedCal() and stopSpeedCal().
 * NTransmissionClient makes the timer's connection, since NTransmissionMode is no QObject.
 */
#include "ntransmissionmode.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr float kKilo = 0.0009765625f;  // 1/1024
}

ChannelParameters ChannelParameters::make(int32_t baudOrPort, const char* nameOrIp, size_t maxChars)
{
    ChannelParameters p;
    p.baudOrPort = baudOrPort;
    // A null name leaves the field all zeros. A 20-character name fills it without a terminator,
    // so readers must bound their scan as nameOrIpText() does.
    if (nameOrIp)
        std::memcpy(p.nameOrIp, nameOrIp, strnlen(nameOrIp, std::min(maxChars, NameSize)));
    return p;
}

QString ChannelParameters::nameOrIpText() const
{
    return QString::fromLatin1(nameOrIp, int(strnlen(nameOrIp, NameSize)));
}

int linkStateOf(int socketState)
{
    return socketState >= 0 && socketState < LinkOutOfRange ? socketState : LinkOutOfRange;
}

NTransmissionMode::NTransmissionMode()
{
    m_rateTimer.setInterval(1000);
}

void NTransmissionMode::startSpeedCal()
{
    m_rateTimer.start();
}

void NTransmissionMode::stopSpeedCal()
{
    m_rateTimer.stop();
}

double NTransmissionMode::txSpeed()
{
    return m_txRate;
}

double NTransmissionMode::rxSpeed()
{
    return m_rxRate;
}

NTransmissionClient::NTransmissionClient(QObject* parent) : QObject(parent)
{
    connect(&m_rateTimer, &QTimer::timeout, this, &NTransmissionClient::speedCalTimeOut);
}

void NTransmissionClient::setMaxFps(int maxFps)
{
    // Whole milliseconds: 50 gives 20 ms, 400 gives 2 ms, anything above 1000 gives 0.
    if (maxFps != 0)
        m_sendInterval = 1000 / maxFps;
}

void NTransmissionClient::speedCalTimeOut()
{
    m_txRate = m_txBytes * kKilo;
    m_txBytes = 0;
    m_rxRate = m_rxBytes * kKilo;
    m_rxBytes = 0;
}

NTransmissionServer::NTransmissionServer(QObject*) {}

int NTransmissionServer::mapState(int socketState)
{
    return linkStateOf(socketState);
}
