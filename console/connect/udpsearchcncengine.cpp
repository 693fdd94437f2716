/*
 * Sends a search from one chosen local IPv4 address, gathers the distinct answer texts until a
 * timer runs out, then emits them as one list. Two sockets feed the same slot, which drops
 * requests, this engine's own included. Setting an address uses the same sender but starts no
 * timer. The override is file-wide and read by the constructor, so it must be set before an engine
 * is built.
 */
#include "udpsearchcncengine.h"

#include "nudpserver.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QLoggingCategory>

namespace {

QString g_target;
QStringList g_localAddresses;

QStringList hostAddresses()
{
    QStringList list;
    const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
    for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            list << a.toString();
    }
    return list;
}

QByteArray upToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

// A search or address setting of a console (this one or another on the
// network): its two bytes and a bare IPv4 address, never an answer.
bool isConsoleRequest(const QByteArray& datagram)
{
    const QByteArray head = datagram.left(2);
    if (head != UdpSearchCncEngine::searchDatagram(QByteArray())
        && head != UdpSearchCncEngine::setAddressDatagram(QString()))
        return false;
    // The two leading bytes alone do not decide: a text like "name;ID;IP;MAC" after them does not
    // parse as an address, so it still counts as an answer.
    return QHostAddress(QString::fromLatin1(datagram.mid(2))).protocol() == QAbstractSocket::IPv4Protocol;
}

}  // namespace

const char* const UdpSearchCncEngine::kBroadcast = "255.255.255.255";

void UdpSearchCncEngine::setNetworkOverride(const QString& target, const QStringList& localAddresses)
{
    g_target = target;
    g_localAddresses = localAddresses;
}

UdpSearchCncEngine::UdpSearchCncEngine()
    : m_target(g_target.isEmpty() ? QString::fromLatin1(kBroadcast) : g_target)
{
    qDebug() << "************************************";
    qDebug() << "UdpSearchCncEngine::UdpSearchCncEngine()";
    connect(&m_window, &QTimer::timeout, this, &UdpSearchCncEngine::waitResponseTimeOut);
    m_window.setInterval(kWindowMs);
    // On Linux a socket bound to one address hears no datagram broadcast to
    // the subnet: answers are received on every address, searches go out
    // from the chosen one (and answers sent to it arrive there).
    m_channel = new NUdpServer;
    connect(m_channel, &NUdpServer::reciveDatas, this, &UdpSearchCncEngine::udpReciveResponse);
    m_sender = new NUdpServer;
    connect(m_sender, &NUdpServer::reciveDatas, this, &UdpSearchCncEngine::udpReciveResponse);
    m_localAddresses = g_localAddresses.isEmpty() ? hostAddresses() : g_localAddresses;
    // The last address is the default; with none, m_localIp stays empty and searches carry just
    // their two bytes.
    if (!m_localAddresses.isEmpty())
        m_localIp = m_localAddresses.last().toLatin1();
    m_sender->bindLocal(QString::fromLatin1(upToNul(m_localIp)));
}

UdpSearchCncEngine::~UdpSearchCncEngine()
{
    delete m_sender;
    delete m_channel;
}

QByteArray UdpSearchCncEngine::searchDatagram(const QByteArray& localAddress)
{
    return QByteArray("\x67\xF0", 2) + localAddress;
}

QByteArray UdpSearchCncEngine::setAddressDatagram(const QString& address)
{
    return QByteArray("\x68\x01", 2) + address.toUtf8();
}

QString UdpSearchCncEngine::answerText(const QByteArray& datagram)
{
    return QString::fromUtf8(upToNul(datagram.mid(2)));
}

void UdpSearchCncEngine::send(const QByteArray& datagram)
{
    if (m_target == QLatin1String(kBroadcast))
        m_sender->write(datagram);
    else
        m_sender->writeTo(datagram, m_target);
}

void UdpSearchCncEngine::setLocalIp(const QByteArray& address)
{
    if (address == m_localIp)
        return;
    m_localIp = address;
    m_sender->bindLocal(QString::fromLatin1(upToNul(m_localIp)));
}

void UdpSearchCncEngine::search()
{
    // A search during a running window discards what was gathered and restarts the full second, so
    // both searches end in one report.
    m_found.clear();
    send(searchDatagram(m_localIp));
    m_window.start();
}

void UdpSearchCncEngine::setCncIp(const QString& address)
{
    send(setAddressDatagram(address));
}

void UdpSearchCncEngine::udpReciveResponse(QByteArray datagram)
{
    qDebug() << "UdpSearchCncEngine::udpReciveResponse():" << datagram;
    const QByteArray rest = datagram.mid(2);
    // The engine's own search can come back to it; its remainder equals m_localIp byte for byte.
    if (rest == m_localIp || isConsoleRequest(datagram))
        return;
    const QString text = answerText(datagram);
    // The same answer may arrive more than once, so equal texts are kept once. One that comes
    // after the window closed is appended too, but the next search() clears it.
    if (!m_found.contains(text))
        m_found << text;
}

void UdpSearchCncEngine::waitResponseTimeOut()
{
    // The timer repeats by default; stopping it gives one report per search. An empty list is
    // emitted too, which tells the receiver that nothing answered.
    m_window.stop();
    emit onLineCncNameIp(m_found);
}
