// The simulator's controller command server and progress service, with
// their scripting on the control port.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>

#include "cncsim.h"

namespace {

// Talks to a running simulator over real TCP sockets and compares its answers with fixed bytes.
// One simulator is started for the whole run, and init() asks for a services reset and clears the
// received log before each test. A test scripts the servers through control(), sends requests to
// the command or progress port, then checks the replies and in places the log of what the
// simulator received.
constexpr quint16 commandPort = 60006;
constexpr quint16 progressPort = 60009;

// One command request; the reply is everything until the server closes.
QByteArray command(const QByteArray& request, bool* refused = nullptr)
{
    QTcpSocket s;
    s.connectToHost(testenv::host(), commandPort);
    const bool up = s.waitForConnected(2000);
    if (refused)
        *refused = !up;
    if (!up)
        return {};
    s.write(request);
    QByteArray reply;
    // Ends when the server closes or nothing arrives for 1000 ms, so a scripted gap between reply
    // parts has to stay below that. A silent server costs the whole wait and gives an empty reply.
    while (s.waitForReadyRead(1000))
        reply += s.readAll();
    return reply + s.readAll();
}

}  // namespace

class TestCncSimServices : public QObject
{
    Q_OBJECT
    CncSim m_sim;

    bool control(const QJsonObject& request) { return m_sim.control(request).value("ok").toBool(); }

private slots:
    void initTestCase() { QVERIFY(m_sim.start({"--name", "机床一"})); }
    void init() { QVERIFY(control({{"cmd", "services_reset"}})); QVERIFY(m_sim.clearReceived()); }

    void defaultAnswers()
    {
        QCOMPARE(command("sync"), QByteArray("sync ok"));
        QCOMPARE(QString::fromUtf8(command("rdCncName")), QString("机床一"));
        QCOMPARE(QString::fromUtf8(command(QString("wrCncName:新名").toUtf8())), QString("新名"));
        QCOMPARE(QString::fromUtf8(command("rdCncName")), QString("新名"));
        const QJsonObject versions = QJsonDocument::fromJson(command("readVer")).object();
        for (const char* key : {"plugin", "systemLib", "script", "application"})
            QVERIFY(versions.value(key).toArray().first().toObject().contains("fileName"));
        QCOMPARE(m_sim.received("command").first(), QByteArray("sync"));
    }

    void scriptedCommandServer()
    {
        // The explicit length 3 keeps the zero byte, which would otherwise end the string after
        // "a".
        QVERIFY(control({{"cmd", "command_server"}, {"gap_ms", 100},
                         {"replies", QJsonObject{{"sync", QJsonArray{QString::fromLatin1("a\0b", 3), "c"}}}}}));
        QCOMPARE(command("sync"), QByteArray("a\0bc", 4));
        QVERIFY(control({{"cmd", "command_server"}, {"mode", "close"}}));
        QCOMPARE(command("sync"), QByteArray());
        QVERIFY(control({{"cmd", "command_server"}, {"mode", "refuse"}}));
        // Close and silent modes give an empty reply too, so only this flag shows that the
        // connection itself failed.
        bool refused = false;
        command("sync", &refused);
        QVERIFY(refused);
        QVERIFY(control({{"cmd", "command_server"}, {"mode", "silent"}}));
        QCOMPARE(command("sync"), QByteArray());
        // Changing the mode keeps the scripted replies: the same four bytes come back.
        QVERIFY(control({{"cmd", "command_server"}, {"mode", "reply"}}));
        QCOMPARE(command("sync"), QByteArray("a\0bc", 4));
        QVERIFY(!control({{"cmd", "command_server"}, {"mode", "bogus"}}));
    }

    void progressScript()
    {
        QVERIFY(control({{"cmd", "progress"},
                         {"script", QJsonObject{{"x", QJsonArray{"37", "100"}}, {"y", QJsonArray{"step"}}}},
                         {"raw", QJsonArray{"zz"}}}));
        QTcpSocket s;
        s.connectToHost(testenv::host(), progressPort);
        QVERIFY(s.waitForConnected(2000));
        QList<QByteArray> replies;
        // The raw entry answers the first request without using up a step of x. The next two x
        // requests give 37 and 100, and the last step then repeats.
        for (const char* request : {"x", "x", "y", "x", "x", "`", "a"}) {
            s.write(request);
            QVERIFY(s.waitForReadyRead(2000));
            replies << s.readAll();
        }
        QCOMPARE(replies, QList<QByteArray>({"zz", "x37", "ystep", "x100", "x100", "`0", "aidle"}));
        QCOMPARE(m_sim.received("progress").size(), 7);
    }
};

QTEST_GUILESS_MAIN(TestCncSimServices)
#include "test_cncsim_services.moc"
