/*
 * Carries one request to the command server over a blocking socket: open connects, exchange sends
 * and hands back the reply, and a further request needs a new open.
 */
#include "commandserverlink.h"

#include "controllerreplies.h"

bool CommandServerLink::open(const QString& address, quint16 port)
{
    m_socket.connectToHost(address, port);
    if (m_socket.waitForConnected(kConnectWaitMs))
        return true;
    // Taken before abort, so the reason kept is the connect's own.
    m_error = m_socket.errorString();
    m_socket.abort();
    return false;
}

QByteArray CommandServerLink::exchange(const QByteArray& request)
{
    m_socket.write(request);
    m_socket.flush();
    QByteArray reply;
    if (m_socket.waitForReadyRead(kReplyWaitMs))
        reply = m_socket.readAll();
    close();
    return reply;
}

void CommandServerLink::close()
{
    m_socket.abort();
}

QString CommandServerLink::nameFromReply(const QByteArray& reply)
{
    return ControllerReplies::commandText(reply);
}
