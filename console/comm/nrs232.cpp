/*
 * Runs a serial port as a link: frames go straight to the port, while received bytes wait in it
 * until the gather timer expires and then leave as one chunk through reciveDatas. setParameters
 * stores the port name and baud rate for the next open; 8 data bits, no parity, one stop bit and
 * no flow control are fixed.
 */
#include "nrs232.h"

#include "qextserialenumerator.h"
#include "qextserialport.h"

namespace {
constexpr long kReadTimeoutMs = 20;
}  // namespace

NRs232::NRs232(QObject* parent)
    : NTransmissionClient(parent), m_port(new QextSerialPort(QStringLiteral("COM1"), QextSerialPort::EventDriven))
{
    m_parameters = ChannelParameters::make(115200, "COM1");
    m_gatherTimer.setInterval(kGatherMs);
    connect(m_port.get(), &QIODevice::readyRead, this, &NRs232::readyReadDatas, Qt::DirectConnection);
    connect(&m_gatherTimer, &QTimer::timeout, this, &NRs232::recTmrOut);
}

// Defined here because unique_ptr needs the complete QextSerialPort to delete it, and the header
// only declares that class.
NRs232::~NRs232() = default;

bool NRs232::open()
{
    if (m_port->isOpen())
        m_port->close();
    m_port->setBaudRate(BaudRateType(m_parameters.baudOrPort));
    m_port->setDataBits(DATA_8);
    m_port->setParity(PAR_NONE);
    m_port->setStopBits(STOP_1);
    m_port->setFlowControl(FLOW_OFF);
    m_port->setTimeout(kReadTimeoutMs);
    m_port->setQueryMode(QextSerialPort::EventDriven);
    return m_port->open(QIODevice::ReadWrite);
}

void NRs232::close()
{
    m_port->close();
}

qint64 NRs232::write(const QByteArray& frame)
{
    const qint64 n = m_port->isOpen() ? m_port->write(frame) : -1;
    m_port->flush();
    if (n > 0)
        m_txBytes += int32_t(n);
    return frame.size();
}

QString NRs232::errorString()
{
    return m_port->errorString();
}

int NRs232::state()
{
    return m_port->isOpen() ? LinkConnected : LinkUnconnected;
}

int NRs232::type()
{
    return ChannelSerial;
}

bool NRs232::setParameters(int baudOrPort, const char* nameOrIp)
{
    m_parameters = ChannelParameters::make(baudOrPort, nameOrIp);
    m_port->setBaudRate(BaudRateType(baudOrPort));
    m_port->setPortName(m_parameters.nameOrIpText());
    return true;
}

ChannelParameters NRs232::parameters()
{
    return m_parameters;
}

QStringList NRs232::availablePorts()
{
    QStringList names;
    const auto ports = QextSerialEnumerator::getPorts();
    for (const QextPortInfo& info : ports)
        names.append(info.portName);
    return names;
}

void NRs232::readyReadDatas()
{
    // Starting a running timer restarts it: pieces arriving at 0, 15 and 30 ms leave together at
    // about 50 ms.
    m_gatherTimer.start();
}

void NRs232::recTmrOut()
{
    // The timer repeats, so without this stop it would fire again every 20 ms and emit empty
    // chunks on a quiet line.
    m_gatherTimer.stop();
    const QByteArray chunk = m_port->readAll();
    m_rxBytes += int32_t(chunk.size());
    emit reciveDatas(chunk);
}
