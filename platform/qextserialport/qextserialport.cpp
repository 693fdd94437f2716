/*
 * Wraps a QSerialPort in a QIODevice of its own, so two open states exist and must change
 * together: open() and close() handle both. Setters store their value and touch the device only
 * while it is open; open() then applies everything stored. Data stays in the inner port's buffer
 * until readData() takes it, and the query mode decides whether a reader is signalled or waits.
 */
#include "qextserialport.h"

#include <QSerialPort>

QextSerialPort::QextSerialPort(const QString& name, QueryMode mode, QObject* parent)
    : QIODevice(parent), m_port(new QSerialPort(name, this)), m_queryMode(mode)
{
    // The mode is tested at each arrival, so setQueryMode() takes effect on an open port. In
    // polling mode the signal is swallowed.
    connect(m_port, &QSerialPort::readyRead, this, [this] {
        if (m_queryMode == EventDriven)
            emit readyRead();
    });
    connect(m_port, &QSerialPort::bytesWritten, this, &QIODevice::bytesWritten);
    connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        // This object counts as open only at the end of open(), so errors raised while opening or
        // applying settings do not emit failed(). Other error kinds, such as a timeout, are
        // ignored too.
        if (!isOpen() || m_failed
            || (error != QSerialPort::ResourceError && error != QSerialPort::ReadError && error != QSerialPort::WriteError))
            return;
        // A hung-up device stays readable and fails each read: said once.
        m_failed = true;
        // Set before the signal, so that a slot can read errorString().
        setErrorString(m_port->errorString());
        emit failed();
    });
}

QextSerialPort::~QextSerialPort()
{
    close();
}

void QextSerialPort::setPortName(const QString& name)
{
    m_port->setPortName(name);
}

void QextSerialPort::setBaudRate(BaudRateType baud)
{
    m_baud = baud;
    if (isOpen())
        m_port->setBaudRate(m_baud);
}

void QextSerialPort::setDataBits(DataBitsType bits)
{
    m_dataBits = bits;
    if (isOpen())
        m_port->setDataBits(QSerialPort::DataBits(m_dataBits));
}

void QextSerialPort::setParity(ParityType parity)
{
    m_parity = parity;
    if (isOpen())
        applySettings();
}

void QextSerialPort::setStopBits(StopBitsType stop)
{
    m_stopBits = stop;
    if (isOpen())
        applySettings();
}

void QextSerialPort::setFlowControl(FlowType flow)
{
    m_flow = flow;
    if (isOpen())
        applySettings();
}

void QextSerialPort::setTimeout(long millis)
{
    m_timeout = millis;
}

void QextSerialPort::setQueryMode(QueryMode mode)
{
    m_queryMode = mode;
}

void QextSerialPort::applySettings()
{
    m_port->setBaudRate(m_baud);
    m_port->setDataBits(QSerialPort::DataBits(m_dataBits));
    // Indexed by the enum's value, so the order must match ParityType: PAR_EVEN is 2 and picks
    // EvenParity. The two tables below depend on their enums in the same way.
    static const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                   QSerialPort::EvenParity, QSerialPort::SpaceParity};
    m_port->setParity(parities[m_parity]);
    static const QSerialPort::StopBits stops[] = {QSerialPort::OneStop, QSerialPort::OneAndHalfStop,
                                                  QSerialPort::TwoStop};
    m_port->setStopBits(stops[m_stopBits]);
    static const QSerialPort::FlowControl flows[] = {QSerialPort::NoFlowControl, QSerialPort::HardwareControl,
                                                     QSerialPort::SoftwareControl};
    m_port->setFlowControl(flows[m_flow]);
}

bool QextSerialPort::open(OpenMode mode)
{
    if (isOpen())
        return true;
    // The mask passes on the read and write bits alone; other flags concern only this outer
    // device.
    if (!m_port->open(mode & QIODevice::ReadWrite)) {
        setErrorString(m_port->errorString());
        return false;
    }
    applySettings();
    raiseModemLines();
    m_failed = false;
    // Unbuffered keeps QIODevice from holding a second copy of the data, which would let bytes sit
    // outside the inner port's buffer.
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

void QextSerialPort::close()
{
    if (!isOpen())
        return;
    m_port->close();
    QIODevice::close();
}

bool QextSerialPort::flush()
{
    return isOpen() && m_port->flush();
}

qint64 QextSerialPort::bytesAvailable() const
{
    return QIODevice::bytesAvailable() + m_port->bytesAvailable();
}

bool QextSerialPort::waitForReadyRead(int msecs)
{
    return m_port->waitForReadyRead(msecs);
}

void QextSerialPort::raiseModemLines()
{
    // A pty has no modem lines and refuses both calls; its data path works
    // all the same, so the failure is not an error of the port.
    m_port->setDataTerminalReady(true);
    // Under hardware flow control the driver works RTS itself, so it is not set by hand.
    if (m_flow != FLOW_HARDWARE)
        m_port->setRequestToSend(true);
    m_port->clearError();
}

qint64 QextSerialPort::readData(char* data, qint64 maxSize)
{
    // The wait happens only when nothing is buffered, and lasts m_timeout at most, 10 ms unless
    // changed. Bytes already there are returned at once.
    if (m_queryMode == Polling && m_port->bytesAvailable() == 0)
        m_port->waitForReadyRead(int(m_timeout));
    const qint64 n = m_port->read(data, maxSize);
    if (n < 0)
        setErrorString(m_port->errorString());
    return n;
}

qint64 QextSerialPort::writeData(const char* data, qint64 size)
{
    const qint64 n = m_port->write(data, size);
    if (n < 0)
        setErrorString(m_port->errorString());
    return n;
}
