#pragma once

// Controller discovery and address setting over UDP port 60007: a search
// datagram goes out, the answers that arrive within one second are reported
// as "name;ID;IP;MAC" texts.

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>

class NUdpServer;

class UdpSearchCncEngine : public QObject
{
    Q_OBJECT
public:
    static constexpr int kWindowMs = 1000;
    static const char* const kBroadcast;

    // Where searches and address settings go, and which local addresses the
    // PC offers: the broadcast address and the host's own addresses unless
    // overridden (tests keep both on loopback, off the real network).
    static void setNetworkOverride(const QString& target, const QStringList& localAddresses);

    UdpSearchCncEngine();
    ~UdpSearchCncEngine() override;

    QStringList localAddresses() const { return m_localAddresses; }
    QByteArray localIp() const { return m_localIp; }
    QString target() const { return m_target; }
    void setLocalIp(const QByteArray& address);
    void search();
    void setCncIp(const QString& address);

    static QByteArray searchDatagram(const QByteArray& localAddress);
    static QByteArray setAddressDatagram(const QString& address);
    // The text of an answer: after two bytes, up to the first NUL, UTF-8.
    static QString answerText(const QByteArray& datagram);

signals:
    void onLineCncNameIp(QStringList found);

public slots:
    void udpReciveResponse(QByteArray datagram);
    void waitResponseTimeOut();

private:
    void send(const QByteArray& datagram);

    // Bound to port 60007 on every address: hears broadcast answers.
    NUdpServer* m_channel;
    // Bound to the chosen local address: sends, and hears answers sent there.
    NUdpServer* m_sender;
    QByteArray m_localIp;
    QStringList m_localAddresses;
    QTimer m_window;
    QStringList m_found;
    QString m_target;
};
