#include "ntcpclient.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <utility>

namespace {
constexpr int kConnectWaitMs = 1000;
constexpr int kDisconnectWaitMs = 30000;
constexpr int kWriteWaitMs = 30000;
constexpr int kUnthrottledMaxMs = 2;
// Above the largest reply frame.
constexpr int kReadSize = 1024;
constexpr int kDefaultPort = 60000;
constexpr char kDefaultAddress[] = "192.168.100.100";
}  // namespace

NTcpClient::NTcpClient(QObject* parent) : NTransmissionClient(parent), m_socket(new QTcpSocket(this))
{
    m_parameters = ChannelParameters::make(kDefaultPort, kDefaultAddress);
    // Options set before the socket exists are lost: set them once connected.
    connect(m_socket, &QAbstractSocket::connected, this, &NTcpClient::setConnectedOptions, Qt::DirectConnection);
    connect(m_socket, &QIODevice::readyRead, this, &NTcpClient::readyReadDatas, Qt::DirectConnection);
    connect(&m_sendTimer, &QTimer::timeout, this, &NTcpClient::sendDataTime);
}

void NTcpClient::setConnectedOptions()
{
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
}

bool NTcpClient::open()
{
    // Frames held for the old connection would reach the new one unasked.
    dropHeld();
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->waitForDisconnected(kDisconnectWaitMs);
    }
    m_socket->abort();
    // Unbuffered: a frame goes to the kernel at once, with no copy into the
    // socket's buffer and no write notifier switched on and off.
    m_socket->connectToHost(m_parameters.nameOrIpText(), quint16(m_parameters.baudOrPort),
                            QIODevice::ReadWrite | QIODevice::Unbuffered, QAbstractSocket::AnyIPProtocol);
    return m_socket->waitForConnected(kConnectWaitMs);
}

void NTcpClient::close()
{
    m_socket->disconnectFromHost();
}

void NTcpClient::dropHeld()
{
    m_sendTimer.stop();
    for (int n = std::exchange(m_held, {}).size(); n > 0; --n)
        emit frameDropped();
}

qint64 NTcpClient::write(const QByteArray& frame)
{
    // Lost at once while not connected, as the writer sees by the state; a
    // frame held back and lost later is told by frameDropped().
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return frame.size();
    if (m_sendInterval <= kUnthrottledMaxMs) {
        send(frame);
    } else {
        m_held.append(frame);
        if (!m_sendTimer.isActive())
            m_sendTimer.start(m_sendInterval);
    }
    return frame.size();
}

void NTcpClient::sendDataTime()
{
    if (!m_held.isEmpty() && !send(m_held.takeFirst()))
        emit frameDropped();
    if (m_held.isEmpty())
        m_sendTimer.stop();
}

bool NTcpClient::send(const QByteArray& frame)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    m_socket->write(frame);
    m_socket->flush();
    if (m_socket->bytesToWrite() > 0)
        m_socket->waitForBytesWritten(kWriteWaitMs);
    m_txBytes += int32_t(frame.size());
    return true;
}

QString NTcpClient::errorString()
{
    return m_socket->errorString();
}

int NTcpClient::state()
{
    return linkStateOf(int(m_socket->state()));
}

int NTcpClient::type()
{
    return ChannelTcp;
}

bool NTcpClient::setParameters(int baudOrPort, const char* nameOrIp)
{
    // At most 19 characters and the NUL.
    m_parameters = ChannelParameters::make(baudOrPort, nameOrIp, ChannelParameters::NameSize - 1);
    return true;
}

ChannelParameters NTcpClient::parameters()
{
    return m_parameters;
}

QString NTcpClient::peerAddressString() const
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return QString();
    return m_socket->peerAddress().toString();
}

void NTcpClient::readyReadDatas()
{
    // One read into the same buffer each time, without asking the size
    // first. Receivers that keep a chunk share it, and the next read leaves
    // theirs alone. A read of nothing is the peer's close: the socket's state
    // shows it.
    m_readBuffer.resize(kReadSize);
    const qint64 got = m_socket->read(m_readBuffer.data(), kReadSize);
    if (got <= 0)
        return;
    m_readBuffer.resize(int(got));
    emit reciveDatas(m_readBuffer);
    m_rxBytes += int32_t(got);
}
