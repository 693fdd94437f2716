#pragma once

// Test access to a link client: its verdict fields, its cache and queue, and
// the reports it hands to the error callback.

#include "asynchronousclient.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QStringList>

struct ReportRecord {
    int32_t errorCmd;
    int32_t cmdState;
    QByteArray detail;
    bool operator==(const ReportRecord& o) const
    {
        return errorCmd == o.errorCmd && cmdState == o.cmdState && detail == o.detail;
    }
};

// Reports of every client of the process, oldest first.
class ReportLog
{
public:
    static void callback(int32_t errorCmd, int32_t cmdState, char* detail)
    {
        QMutexLocker lock(&mutex());
        list().append({errorCmd, cmdState, QByteArray(detail)});
    }
    static QList<ReportRecord> take()
    {
        QMutexLocker lock(&mutex());
        QList<ReportRecord> r = list();
        list().clear();
        return r;
    }

private:
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QList<ReportRecord>& list()
    {
        static QList<ReportRecord> l;
        return l;
    }
};

// Captures debug lines while alive.
class DebugCapture
{
public:
    DebugCapture() { m_previous = qInstallMessageHandler(&DebugCapture::handler); }
    ~DebugCapture() { qInstallMessageHandler(m_previous); }
    static QStringList take()
    {
        QMutexLocker lock(&mutex());
        QStringList r = lines();
        lines().clear();
        return r;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker lock(&mutex());
        lines().append(message);
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    QtMessageHandler m_previous;
};

// The request body that writes 1 to the PC-online variable, as a connection
// is announced with (values little-endian on the wire).
inline QByteArray pcOnlineWriteBody()
{
    QByteArray body("D\x01", 2);
    for (int32_t value : {AsynchronousClient::PcOnlineVar, 1})
        for (int shift = 0; shift < 32; shift += 8)
            body.append(char((uint32_t(value) >> shift) & 0xFF));
    return body;
}

class ClientProbe : public AsynchronousClient
{
public:
    using AsynchronousClient::AsynchronousClient;

    bool flag() const { return errorFlag; }
    int32_t code() const { return errorCode; }
    bool full() const { return dncFull; }
    bool fileOk() const { return isSetFileOk; }
    int32_t queued() const { return cmdQueue.size(); }
    // Nothing waits in the queue or for its reply: every reply has been handled.
    bool idle()
    {
        QMutexLocker lock(&mutex);
        return cmdQueue.isEmpty() && sendFrame.isEmpty();
    }
    QByteArray queuedFrame(int i) const { return cmdQueue.at(i).frame; }
    QMap<int32_t, int32_t> cache() const { return varCache; }
    QList<int32_t> oscillo() const { return oscPoints; }
    const int32_t* values3() const { return replyValues; }
    void setReplyAddrs(const QList<int32_t>& addrs) { replyAddrList = addrs; }
    void setMode(int32_t mode) { syncMode = mode; }
    void setFlag(bool f) { errorFlag = f; }
    int32_t rdLimit() const { return maxRdVar; }

    // Feeds a reply body in TCP framing.
    bool feedBody(const QByteArray& body)
    {
        QByteArray frame(7, '\0');
        const int length = body.size() + 1;
        frame[4] = char(length & 0xFF);
        frame[5] = char(length >> 8);
        frame += body;
        return feedReply(frame.constData(), frame.size());
    }
};
