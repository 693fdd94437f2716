// The master's link: the TCP connection or the serial port opened at Start
// (a TCP connection made without waiting), a serial port opened again after
// it failed, polling begun on the link opened, and Stop.

#include "modbusclient_k4.h"

#include "modbuslog.h"
#include "qextserialport.h"

#include <QFileInfo>
#include <QTcpSocket>

void ModbusClient_K4::beginTcpConnect()
{
    waitTime = settings.waitTime;
    decodeOrder = settings.decodeOrder;
    ipAddress = settings.ipAddress;
    port = settings.tcpPort;
    codec.setMode(ModbusFrameCodec::TcpMode);
    codec.crcLowFirst = decodeOrder;
    linkType = TcpLink;
    // A reopening starts on a fresh connection, with no bytes of the old one.
    tcpSocket->abort();
    tcpPending.resize(0);
    // Unbuffered: a request goes to the kernel at once, and a reply is read
    // without asking its size first.
    tcpSocket->connectToHost(ipAddress, quint16(port), QIODevice::ReadWrite | QIODevice::Unbuffered);
}

bool ModbusClient_K4::openTcpSocket()
{
    waitTime = settings.waitTime;
    decodeOrder = settings.decodeOrder;
    if (!settings.tcpEnable)
        return false;
    beginTcpConnect();
    return tcpSocket->waitForConnected(TcpConnectWaitMs);
}

bool ModbusClient_K4::openSerialPort()
{
    if (rs232->isOpen())
        rs232->close();
    if (!settings.serialEnable)
        return false;
    // One station is asked on a serial line: a row of another would show
    // that station's register.
    stationRefusal = otherStationRow(settings);
    if (stationRefusal >= 0)
        return false;
    waitTime = settings.waitTime;
    decodeOrder = settings.decodeOrder;
    stationNo = uint8_t(settings.rows.isEmpty() ? settings.stationNo : serialStation(settings, settings.rows.first()));
    rs232->setPortName(settings.serialPort);
    codec.setMode(ModbusFrameCodec::RtuMode);
    rs232->setBaudRate(BAUD115200);
    rs232->setDataBits(DATA_8);
    rs232->setParity(PAR_NONE);
    rs232->setStopBits(STOP_1);
    rs232->setFlowControl(FLOW_OFF);
    rs232->setTimeout(SerialReadTimeoutMs);
    rs232->setQueryMode(QextSerialPort::EventDriven);
    if (!rs232->open(QIODevice::ReadWrite))
        return false;
    linkType = SerialLink;
    return true;
}

bool ModbusClient_K4::openAndPoll()
{
    return open(true);
}

bool ModbusClient_K4::open(bool wait)
{
    stationRefusal = -1;
    // The first request and each new read cycle start at the first read item.
    if (readItems.isEmpty())
        return false;
    stopPolling(NotConnected);
    connectTimer.stop();
    portRetryTimer.stop();
    rs232RecTimer.stop();
    if (!wait && settings.tcpEnable) {
        beginTcpConnect();
        connectTimer.start(TcpConnectWaitMs);
        return true;
    }
    if (!openTcpSocket() && !openSerialPort())
        return false;
    beginPolling();
    return true;
}

void ModbusClient_K4::onConnected()
{
    if (!connectTimer.isActive())
        return;
    connectTimer.stop();
    beginPolling();
}

// A connection made without waiting failed or took too long: the serial
// line is tried next, as when waiting.
void ModbusClient_K4::onConnectFailed()
{
    if (!connectTimer.isActive() && sender() != &connectTimer)
        return;
    connectTimer.stop();
    tcpSocket->abort();
    if (openSerialPort())
        beginPolling();
}

void ModbusClient_K4::linkOpened(const QString& id)
{
    if (id != linkId) {
        linkId = id;
        replyTimes.clear();
        unsettled = false;
        quietLong = false;
        owedReplies = 0;
        owedUnanswered = false;
        copiedReply = CopiedReply();
    }
    // A new connection carries no reply of the old one.
    if (linkType == TcpLink) {
        unsettled = false;
        owedReplies = 0;
        owedUnanswered = false;
    }
}

void ModbusClient_K4::beginPolling()
{
    linkOpened(linkType == TcpLink ? QStringLiteral("tcp %1:%2").arg(ipAddress).arg(port)
                                   : QStringLiteral("rtu ") + settings.serialPort);
    // What was known before may have changed meanwhile.
    forgetDevice();
    units.clear();
    for (const RegItem& item : qAsConst(readItems))
        units[unitOnLink(item.station)] = Unit();
    wrSize = 0;
    polling = true;
    silent = false;
    awaiting = false;
    lastNotTaken = NotTaken();
    if (!startCycle())
        return;
    // A new connection: the first request carries zeros.
    nextId = 0;
    sendRequest();
    // Cycles are counted from now.
    frameCount = 0;
    valueMap[fpsKey] = 0;
    fpsTimer.start(FpsPeriodMs);
    valueMap[comStateKey] = Polling;
}

void ModbusClient_K4::stop()
{
    stopPolling(KeepState);
    portRetryTimer.stop();
    if (connectTimer.isActive()) {
        connectTimer.stop();
        tcpSocket->abort();
    }
    fpsTimer.stop();
    if (linkType == TcpLink)
        tcpSocket->disconnectFromHost();
    else
        rs232->close();
}

// The serial port failed while polling: said as the port's, polling
// stopped as at a Stop, and the port tried again until it opens.
void ModbusClient_K4::onPortFailed()
{
    if (linkType != SerialLink || !rs232->isOpen())
        return;
    portFailure = rs232->errorString();
    portMissing = !QFileInfo::exists(settings.serialPort);
    qCDebug(modbusLog) << "serial port failed:" << portFailure;
    const bool wasPolling = polling;
    stopPolling(wasPolling ? PortLost : KeepState);
    rs232->close();
    if (!wasPolling)
        return;
    fpsTimer.stop();
    valueMap[fpsKey] = 0;
    portRetryTimer.start(PortRetryMs);
}

void ModbusClient_K4::onPortRetry()
{
    if (!rs232->open(QIODevice::ReadWrite)) {
        portFailure = rs232->errorString();
        portMissing = !QFileInfo::exists(settings.serialPort);
        return;
    }
    qCDebug(modbusLog) << "serial port open again";
    portRetryTimer.stop();
    beginPolling();
}

void ModbusClient_K4::onLinkLost()
{
    if (!polling || linkType != TcpLink)
        return;
    stopPolling(NotConnected);
}
