/*
 * Runs the simulator as a child process and drives it over a TCP control port. Once start has seen
 * the ready line, each command goes through control, which opens its own connection, sends one
 * line of JSON and reads one line back. The other methods build the request and pick their result
 * out of the reply. A failed exchange comes back as an object with "ok" false and no other result,
 * so callers see false, 0, an empty list or -1.
 */
#include "cncsim.h"
#include "testenv.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QtGlobal>

namespace {

constexpr int cncsimStartMs = 30000;
constexpr int controlTimeoutMs = 10000;

// A request the control port did not answer: said at once, with how long
// the caller waited, since a caller often only checks "ok".
QJsonObject failure(const QJsonObject& request, const QElapsedTimer& since, const QString& error)
{
    qWarning("CncSim: control request %s failed after %lld ms: %s",
             qPrintable(request.value("cmd").toString()), since.elapsed(), qPrintable(error));
    return QJsonObject{{"ok", false}, {"error", error}};
}

}  // namespace

CncSim::CncSim(const QString& host) : m_host(host)
{
    // The simulator logs dropped frames and failures to stderr: keep them in
    // the test's output.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

CncSim::~CncSim()
{
    stop();
}

bool CncSim::start(const QStringList& extraArgs)
{
    // ctest sets both; a test started by hand uses the source tree's simulator.
    const QString python = qEnvironmentVariable("CNCSIM_PYTHON", QStringLiteral("/usr/bin/python3"));
    const QString script = qEnvironmentVariable("CNCSIM", QStringLiteral(CNC_SOURCE_DIR "/tools/cncsim/cncsim"));
    m_process.start(python, QStringList{script, "--host", m_host} + extraArgs);
    if (testenv::waitForLine(m_process, "cncsim ready\n", cncsimStartMs))
        return true;
    // A simulator that is already exiting gets a second to end by itself before stop() terminates
    // it.
    m_process.waitForFinished(1000);
    qWarning("CncSim: simulator on %s did not start (its stderr is above)", qPrintable(m_host));
    stop();
    return false;
}

void CncSim::stop()
{
    // Makes repeated calls harmless, as when the destructor runs after a failed start.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // Waits up to 10 s for a polite exit, then kills; the call can block for about 15 s.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool CncSim::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

QJsonObject CncSim::control(const QJsonObject& request)
{
    QElapsedTimer since;
    since.start();
    QTcpSocket socket;
    socket.connectToHost(m_host, controlPort);
    if (!socket.waitForConnected(controlTimeoutMs))
        return failure(request, since, QStringLiteral("control port: ") + socket.errorString());
    // Compact JSON contains no raw line break, so the newline marks the end of the request.
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    // Counted from after the connect, which has its own limit, so one call can take about 20 s.
    QDeadlineTimer deadline(controlTimeoutMs);
    QByteArray line;
    while (!line.contains('\n') && !deadline.hasExpired()) {
        // The floor of 1 ms covers a deadline that runs out after the loop test. A timeout on a
        // live connection just loops until the deadline; a closed one ends the wait early.
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))
            && socket.state() != QAbstractSocket::ConnectedState)
            break;
        line += socket.readAll();
    }
    // A partial line counts as no reply.
    if (!line.contains('\n'))
        return failure(request, since, QStringLiteral("control port: no reply"));
    const QJsonDocument reply = QJsonDocument::fromJson(line.left(line.indexOf('\n')));
    if (!reply.isObject())
        return failure(request, since, QStringLiteral("control port: reply is not a JSON object"));
    return reply.object();
}

bool CncSim::setVar(int32_t address, int32_t value)
{
    // JSON keys are strings, so setVar(500, 7) sends "vars" as {"500": 7}.
    const QJsonObject vars{{QString::number(address), value}};
    return control({{"cmd", "set"}, {"vars", vars}}).value("ok").toBool();
}

int32_t CncSim::var(int32_t address, bool* ok)
{
    const QJsonObject reply = control({{"cmd", "get"}, {"addr", address}});
    // A failed request also returns 0, so only ok tells it from a variable that holds 0.
    if (ok)
        *ok = reply.value("ok").toBool();
    return int32_t(reply.value("value").toInt());
}

bool CncSim::setFault(const QString& kind, int nth, const QJsonObject& extra)
{
    // The fixed keys are inserted after the copy, so they win over the same keys in extra.
    QJsonObject request = extra;
    request.insert("cmd", "fault");
    request.insert("kind", kind);
    request.insert("nth", nth);
    return control(request).value("ok").toBool();
}

bool CncSim::clearFaults()
{
    return control({{"cmd", "clear_faults"}}).value("ok").toBool();
}

QList<QByteArray> CncSim::received(const QString& service)
{
    QJsonObject request{{"cmd", "received"}};
    // An empty service leaves the key out of the request altogether.
    if (!service.isEmpty())
        request.insert("service", service);
    QList<QByteArray> frames;
    // A failed request has no "frames" and gives an empty list, the same as when nothing was
    // received.
    for (const QJsonValue& frame : control(request).value("frames").toArray())
        frames << QByteArray::fromHex(frame.toString().toLatin1());
    return frames;
}

QList<CncSim::Receipt> CncSim::receipts(const QString& service)
{
    // With "detail", each frame is read as an object with its hex, connection and time, not as a
    // bare hex string.
    QJsonObject request{{"cmd", "received"}, {"detail", true}};
    if (!service.isEmpty())
        request.insert("service", service);
    QList<Receipt> list;
    for (const QJsonValue& value : control(request).value("frames").toArray()) {
        const QJsonObject o = value.toObject();
        // The time is read as a double because toInt returns 0 for values beyond the int range,
        // such as 3000000000.
        list.append({QByteArray::fromHex(o.value("hex").toString().toLatin1()), o.value("connection").toInt(),
                     qint64(o.value("ms").toDouble())});
    }
    return list;
}

bool CncSim::clearReceived()
{
    return control({{"cmd", "clear_received"}}).value("ok").toBool();
}

int CncSim::queued(const QString& service)
{
    const QJsonObject reply = control({{"cmd", "queued"}, {"service", service}});
    // -1 keeps a failed request apart from an empty queue, which is 0.
    return reply.value("ok").toBool() ? reply.value("count").toInt() : -1;
}

QJsonObject CncSim::dnc()
{
    // The reply is passed on whole, so the caller has to check "ok" itself.
    return control({{"cmd", "dnc"}});
}

QJsonObject CncSim::mdi()
{
    return control({{"cmd", "mdi"}});
}
