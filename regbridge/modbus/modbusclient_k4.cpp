#include "modbusclient_k4.h"

#include "modbuslog.h"
#include "programdir.h"
#include "qextserialport.h"

#include <QSettings>
#include <QTcpSocket>

namespace {

const char* const ComPrefix = "Device1/COM/";
const char* const RegMapPrefix = "Device1/RegMap/";
constexpr int ReadHoldingRegisters = 0x03;
constexpr int WriteSingleRegister = 0x06;
// Shortest replies that carry what is read of them: function, count, value
// for a read; the full echo for a write.
constexpr int MinReadReplySize = 4;
constexpr int MinWriteReplySize = 5;

// A TCP reply is whole once it holds its header's length in either byte
// order (the codec accepts both).
bool tcpFrameComplete(const QByteArray& frame)
{
    if (frame.size() < ModbusFrameCodec::MbapSize)
        return false;
    const auto* b = reinterpret_cast<const uint8_t*>(frame.constData());
    const int highFirst = b[4] << 8 | b[5];
    const int lowFirst = b[5] << 8 | b[4];
    return frame.size() >= 6 + highFirst || frame.size() == 6 + lowFirst;
}

void logBytes(const char* label, const QByteArray& bytes)
{
    if (!modbusLog().isDebugEnabled())
        return;
    for (int i = 0; i < bytes.size(); ++i)
        qCDebug(modbusLog) << label << i << QStringLiteral(" ") + QString::number(uint8_t(bytes[i]), 16);
}

}  // namespace

ModbusClient_K4::ModbusClient_K4()
    : tcpSocket(new QTcpSocket), rs232(new QextSerialPort(QString(), QextSerialPort::EventDriven))
{
    connect(tcpSocket, &QTcpSocket::readyRead, this, &ModbusClient_K4::onDataRecive);
    connect(tcpSocket, &QTcpSocket::disconnected, this, &ModbusClient_K4::onLinkLost);
    connect(&delaySendTimer, &QTimer::timeout, this, &ModbusClient_K4::onDelaySendTmrOut);
    connect(rs232, &QextSerialPort::readyRead, this, &ModbusClient_K4::onDataRecive);
    connect(&fpsTimer, &QTimer::timeout, this, &ModbusClient_K4::onFPSCalTmrOut);
    connect(&rs232RecTimer, &QTimer::timeout, this, &ModbusClient_K4::onRs232RecTmrOut);
    iniPath = cnc::programDir() + QStringLiteral("/stdMdbusClient.ini");
}

ModbusClient_K4::~ModbusClient_K4()
{
    polling = false;
    tcpSocket->disconnect(this);
    rs232->disconnect(this);
    delete tcpSocket;
    delete rs232;
}

bool ModbusClient_K4::start()
{
    loadRegMap();
    return openAndPoll();
}

int ModbusClient_K4::varValue(int key) const
{
    return valueMap.value(key, 0);
}

void ModbusClient_K4::setVarValue(int key, int value)
{
    valueMap[key] = value;
}

bool ModbusClient_K4::loadRegMap()
{
    readItems.clear();
    valueMap.clear();
    deviceValues.clear();
    regLinks.clear();
    writeQueue.clear();
    readValues.clear();

    QSettings settings(iniPath, QSettings::IniFormat);
    settings.beginGroup(RegMapPrefix);
    const int rows = settings.value("Gernal/maxRow", 0).toInt();
    comStateKey = settings.value("StatePar/comState_channel", 0).toInt() * 1000000
                  + settings.value("StatePar/comState_address", 100).toInt();
    fpsKey = settings.value("StatePar/fps_channel", 0).toInt() * 1000000
             + settings.value("StatePar/fps_address", 101).toInt();
    valueMap[comStateKey] = 0;
    valueMap[fpsKey] = 0;

    for (int n = 0; n < rows; ++n) {
        const QString row = QStringLiteral("Row%1/").arg(n);
        const int channel = settings.value(row + "Channel", 1).toInt();
        const int varAddress = settings.value(row + "VarAddress", 1).toInt();
        const int length = settings.value(row + "Length", 16).toInt();
        const QString regText = settings.value(row + "MdRegAddress", "R0").toString();
        const QString access = settings.value(row + "AccessFlag", "R").toString();

        RegLink link;
        const QStringList parts = regText.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        if (parts.size() == 1 || parts.size() == 2) {
            link.reg1 = QString(parts.first()).remove(QLatin1Char('R')).toInt();
            link.reg2 = QString(parts.last()).remove(QLatin1Char('R')).toInt();
        }
        link.count = length == 32 ? 2 : 1;

        const int key = (channel - 1) * 1000000 + varAddress;
        valueMap[key] = 0;
        QList<RegItem> items{{key, link.reg1, false}};
        if (link.count == 2)
            items.append({key, link.reg2, true});
        if (access == QLatin1String("R")) {
            readItems += items;
        } else if (access == QLatin1String("W")) {
            deviceValues[key] = 0;
        } else {
            readItems += items;
            deviceValues[key] = 0;
        }
        regLinks[key] = link;
    }
    rdSize = readItems.size();
    wrSize = 0;
    return true;
}

bool ModbusClient_K4::openTcpSocket()
{
    QSettings settings(iniPath, QSettings::IniFormat);
    settings.beginGroup(ComPrefix);
    waitTime = settings.value("CtrlPar/waitTime", 100).toInt();
    decodeOrder = settings.value("CtrlPar/decodeOrder", true).toBool();
    if (!settings.value("TcpPar/enable", false).toBool())
        return false;
    ipAddress = settings.value("TcpPar/ipAddress", QString()).toString();
    port = settings.value("TcpPar/port", 60000).toInt();
    codec.setMode(ModbusFrameCodec::TcpMode);
    codec.crcLowFirst = decodeOrder;
    linkType = TcpLink;
    // A reopening starts on a fresh connection, with no bytes of the old one.
    tcpSocket->abort();
    tcpPending.clear();
    tcpSocket->connectToHost(ipAddress, quint16(port), QIODevice::ReadWrite);
    return tcpSocket->waitForConnected(TcpConnectWaitMs);
}

bool ModbusClient_K4::openSerialPort()
{
    if (rs232->isOpen())
        rs232->close();
    QSettings settings(iniPath, QSettings::IniFormat);
    settings.beginGroup(ComPrefix);
    if (!settings.value("SerialPar/enable", false).toBool())
        return false;
    stationNo = uint8_t(settings.value("SerialPar/stationNo", 0).toInt());
    rs232->setPortName(settings.value("SerialPar/port", QString()).toString());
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
    // The first request and each new read cycle start at the first read item.
    if (readItems.isEmpty())
        return false;
    polling = false;
    delaySendTimer.stop();
    rs232RecTimer.stop();
    valueMap[comStateKey] = NotConnected;
    if (!openTcpSocket() && !openSerialPort())
        return false;
    readValues.clear();
    wrSize = 0;
    sendBuffer = makeReadRequest(readItems.first().reg);
    rdIndex = 1;
    polling = true;
    sendRequest();
    fpsTimer.start(FpsPeriodMs);
    valueMap[comStateKey] = Polling;
    return true;
}

void ModbusClient_K4::stop()
{
    polling = false;
    delaySendTimer.stop();
    fpsTimer.stop();
    if (linkType == TcpLink)
        tcpSocket->disconnectFromHost();
    else
        rs232->close();
}

void ModbusClient_K4::onLinkLost()
{
    if (!polling || linkType != TcpLink)
        return;
    polling = false;
    delaySendTimer.stop();
    valueMap[comStateKey] = NotConnected;
}

void ModbusClient_K4::appendWord(QByteArray& buffer, int word, bool highFirst)
{
    const char hi = char((word >> 8) & 0xFF);
    const char lo = char(word & 0xFF);
    buffer.append(highFirst ? hi : lo);
    buffer.append(highFirst ? lo : hi);
}

QByteArray ModbusClient_K4::makeReadRequest(int reg) const
{
    QByteArray request;
    if (linkType == SerialLink)
        request.append(char(stationNo));
    request.append(char(ReadHoldingRegisters));
    appendWord(request, reg, decodeOrder);
    appendWord(request, 1, decodeOrder);
    return request;
}

QByteArray ModbusClient_K4::makeWriteRequest(int reg, int value) const
{
    QByteArray request;
    if (linkType == SerialLink)
        request.append(char(stationNo));
    request.append(char(WriteSingleRegister));
    appendWord(request, reg, decodeOrder);
    appendWord(request, value, decodeOrder);
    return request;
}

void ModbusClient_K4::sendRequest()
{
    if (waitTime == 0)
        onDelaySendTmrOut();
    else
        delaySendTimer.start(waitTime);
}

void ModbusClient_K4::onDelaySendTmrOut()
{
    delaySendTimer.stop();
    const QByteArray frame = codec.pack(sendBuffer);
    logBytes("i=", frame);
    qCDebug(modbusLog) << "=================================================";
    if (linkType == TcpLink) {
        tcpSocket->write(frame);
    } else {
        rs232->write(frame);
        rs232->flush();
    }
}

void ModbusClient_K4::onDataRecive()
{
    if (linkType == TcpLink)
        reciveAndDeal();
    else
        rs232RecTimer.start(Rs232GapMs);
}

void ModbusClient_K4::onRs232RecTmrOut()
{
    rs232RecTimer.stop();
    reciveAndDeal();
}

QByteArray ModbusClient_K4::readFrame()
{
    if (linkType == TcpLink) {
        tcpPending += tcpSocket->readAll();
        if (!tcpFrameComplete(tcpPending))
            return QByteArray();
        QByteArray frame;
        frame.swap(tcpPending);
        return frame;
    }
    const qint64 available = rs232->bytesAvailable();
    qCDebug(modbusLog) << "rs232->readAll():" << available;
    return available > 0 ? rs232->read(available) : QByteArray();
}

void ModbusClient_K4::reciveAndDeal()
{
    const QByteArray data = readFrame();
    if (linkType == TcpLink && !tcpPending.isEmpty())
        return;
    // Bytes that answer no request (after a failure or a stop) are dropped.
    if (!polling)
        return;
    logBytes("onDataRecive=", data);
    const QByteArray pdu = codec.unpack(data);
    if (pdu.size() > MaxPduSize) {
        polling = false;
        valueMap[comStateKey] = ReceiveLengthError;
        return;
    }
    if (!replyFits(pdu)) {
        polling = false;
        valueMap[comStateKey] = ReceiveCheckError;
        return;
    }
    sendBuffer = dealReply(pdu.constData(), pdu.size());
    sendRequest();
}

bool ModbusClient_K4::replyFits(const QByteArray& pdu) const
{
    const int requestFunction = sendBuffer.at(linkType == SerialLink ? 1 : 0);
    if (pdu.isEmpty() || pdu.at(0) != requestFunction)
        return false;
    return pdu.size() >= (requestFunction == ReadHoldingRegisters ? MinReadReplySize : MinWriteReplySize);
}

QByteArray ModbusClient_K4::dealReply(const char* pdu, int length)
{
    Q_UNUSED(length);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pdu);
    if (bytes[0] == ReadHoldingRegisters) {
        const int value = decodeOrder ? (bytes[2] << 8 | bytes[3]) : (bytes[3] << 8 | bytes[2]);
        readValues.append(int16_t(uint16_t(value)));
        qCDebug(modbusLog) << "rdIndex=" << rdIndex << "rdSize=" << rdSize << readValues;
        if (rdIndex >= rdSize) {
            queueChangedWrites();
            storeReadValues();
            rdIndex = 0;
            wrSize = writeQueue.size();
            if (wrSize > 0) {
                wrIndex = 1;
                return makeWriteRequest(writeQueue.first().reg, writeQueue.first().value);
            }
        }
        return makeReadRequest(readItems.at(rdIndex++).reg);
    }
    // A write reply; its echo is not compared.
    if (wrIndex < wrSize) {
        const RegWrite& next = writeQueue.at(wrIndex++);
        return makeWriteRequest(next.reg, next.value);
    }
    readValues.clear();
    rdIndex = 1;
    return makeReadRequest(readItems.first().reg);
}

void ModbusClient_K4::queueChangedWrites()
{
    writeQueue.clear();
    for (auto it = deviceValues.cbegin(); it != deviceValues.cend(); ++it) {
        const int value = varValue(it.key());
        if (value == it.value() || !regLinks.contains(it.key()))
            continue;
        const RegLink& link = regLinks[it.key()];
        writeQueue.append({link.reg1, value & 0xFFFF});
        if (link.count == 2)
            writeQueue.append({link.reg2, value >> 16});
    }
}

void ModbusClient_K4::storeReadValues()
{
    const int count = qMin(readValues.size(), readItems.size());
    for (int i = 0; i < count; ++i) {
        const RegItem& item = readItems.at(i);
        const auto current = uint32_t(valueMap.value(item.key));
        const auto reg = uint32_t(uint16_t(readValues.at(i)));
        const uint32_t merged = item.highHalf ? (current & 0xFFFFu) | reg << 16 : (current & 0xFFFF0000u) | reg;
        valueMap[item.key] = int(merged);
        if (deviceValues.contains(item.key))
            deviceValues[item.key] = int(merged);
    }
    readValues.clear();
    ++frameCount;
}

void ModbusClient_K4::onFPSCalTmrOut()
{
    valueMap[fpsKey] = frameCount;
    frameCount = 0;
}
