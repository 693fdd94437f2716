#pragma once

// One short exchange with the controller's command server (TCP 60006): a
// connection of its own, one request without terminator, what arrives within
// a short wait, then the connection is closed. Blocks the calling thread.

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

class CommandServerLink
{
public:
    static constexpr quint16 kPort = 60006;
    static constexpr int kConnectWaitMs = 100;
    // A busy controller, or a busy computer, answers later than a tenth of a
    // second: a reply not yet there is not an empty one.
    static constexpr int kReplyWaitMs = 1000;

    // Connects within kConnectWaitMs; false with errorString() when not.
    bool open(const QString& address, quint16 port = kPort);
    // Sends the request and returns what arrived within kReplyWaitMs (empty
    // when nothing did), then disconnects.
    QByteArray exchange(const QByteArray& request);
    void close();
    QString errorString() const { return m_error; }

    // A name reply shows up to its first zero byte, read as UTF-8.
    static QString nameFromReply(const QByteArray& reply);

private:
    QTcpSocket m_socket;
    QString m_error;
};
