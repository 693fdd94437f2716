// The version viewer against the simulator's command server: the tree from
// a reply in pieces, the controller's name read and changed, export and
// import, the messages of a silent and an absent server, and replies that
// never end: a flood and a drip.
#include "cncsim.h"
#include "modalanswer.h"
#include "testenv.h"
#include "versionviewer.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// Drives the viewer's own fields and buttons against the simulator's command server, or against a
// local flooding server, and reads the outcome from the tree, the name field and the log label.
// Replies are set up before the click that asks for them, and so are the answers to modal dialogs,
// because such a click does not return until its dialog closes. The name is expected as soon as a
// refresh click returns, while the tree fills later from the event loop and is waited for. The
// simulator is shared by the tests, so its services and its record of requests are reset before
// each one.
const QByteArray kReply = R"({"plugin":[{"fileName":"libhmi.so","Information":"1.2.0","buildTime":"2026-01-05"}],)"
                          R"("systemLib":[{"fileName":"libmotion.so","Information":"3.1.4"},)"
                          R"({"fileName":"libplc.so","Information":"2.0.9"}],)"
                          R"("script":[],"application":[{"fileName":"cnc","Information":"9"}]})";

// Looks at column 0 of the top level only and returns the first match, or null when there is none.
QTreeWidgetItem* topItem(QTreeWidget* tree, const QString& text)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(0) == text)
            return tree->topLevelItem(i);
    }
    return nullptr;
}

// The reply as latin-1 pieces for the control port, a third each.
QJsonArray inPieces(const QByteArray& reply)
{
    // The division rounds down and the last piece takes the rest: 100 bytes go out as 33, 33 and
    // 34.
    const int third = reply.size() / 3;
    return {QString::fromLatin1(reply.left(third)), QString::fromLatin1(reply.mid(third, third)),
            QString::fromLatin1(reply.mid(2 * third))};
}

// VmRSS of this process in KiB.
long residentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The line reads like "VmRSS:   5120 kB": the label's six characters go, then the blanks,
        // and the first word left is the number.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// A command server that answers its first connection by sending bytes as
// fast as it can, up to `limit`, on a thread of its own.
class FloodServer
{
public:
    // Binds and listens before the thread starts, so a client can connect as soon as the
    // constructor returns. If either call fails no thread is started, and the caller has to ask
    // listening(). The port is the viewer's fixed one, so nothing else may be listening on it at
    // this host.
    FloodServer(const QString& host, long limit) : m_limit(limit)
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        // Lets the port be bound again while closed connections of an earlier test still linger in
        // TIME_WAIT.
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(VerInfDialog::kPort);
        inet_pton(AF_INET, qPrintable(host), &address.sin_addr);
        m_listening = bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                      && listen(m_listener, 4) == 0;
        if (m_listening)
            m_thread = std::thread([this] { serve(); });
    }
    ~FloodServer()
    {
        // On Linux this wakes an accept() still waiting for a client, without which join() could
        // block forever. The descriptor is closed only after the join, so the thread never uses a
        // number that has been given to another file.
        shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        close(m_listener);
    }
    bool listening() const { return m_listening; }
    long sent() const { return m_sent; }
    bool peerClosed() const { return m_peerClosed; }

private:
    // Runs on the server thread and serves a single connection. The recv() holds the flood back
    // until the client has sent something or closed.
    void serve()
    {
        const int fd = accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return;
        char request[16];
        recv(fd, request, sizeof request, 0);
        // Blanks may stand before any JSON value, so the stream neither becomes a whole reply nor
        // breaks the syntax.
        const QByteArray chunk(64 * 1024, ' ');
        while (m_sent < m_limit) {
            // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and end the
            // test process; with it send() fails and the loop records that the peer is gone.
            const ssize_t n = send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            if (n <= 0) {
                m_peerClosed = true;
                break;
            }
            m_sent += n;
        }
        close(fd);
    }

    long m_limit;
    int m_listener = -1;
    bool m_listening = false;
    // Atomic because the server thread writes these two while the test thread polls them.
    std::atomic<long> m_sent{0};
    std::atomic<bool> m_peerClosed{false};
    std::thread m_thread;
};

// Call it before the click that opens the dialog. The path is captured by value because the answer
// runs after this function has returned.
void answerFileDialog(const QString& path)
{
    testenv::answerNextModal([path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) {
            qWarning("not a file dialog");
            return;
        }
        dialog->selectFile(path);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

// With ok false the text is still typed before the dialog is cancelled, so a viewer that ignored
// the cancel would send that text.
void answerNameDialog(const QString& name, bool ok = true)
{
    testenv::answerNextModal([name, ok](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        if (!dialog) {
            qWarning("not the name dialog");
            return;
        }
        dialog->setTextValue(name);
        ok ? dialog->accept() : dialog->reject();
    });
}

}  // namespace

class TestVersionViewer : public QObject
{
    Q_OBJECT
    CncSim m_sim;
    QJsonObject control(const QJsonObject& request) { return m_sim.control(request); }
    // The server answers each request named with its pieces, gapMs apart.
    bool answers(const QJsonObject& replies, int gapMs)
    {
        // False means the simulator did not take the setup, so callers check it before they go on.
        return control({{"cmd", "command_server"}, {"gap_ms", gapMs}, {"replies", replies}}).value("ok").toBool();
    }
    // The server answers "readVer" with kReply in three pieces, gapMs apart.
    bool replyInPieces(int gapMs) { return answers({{"readVer", inPieces(kReply)}}, gapMs); }

    // The pointers belong to the viewer the form was taken from and are valid only while it lives.
    struct Form
    {
        QLineEdit* ip;
        QLineEdit* name;
        QTreeWidget* tree;
        QLabel* log;
        QPushButton* refresh;
        QPushButton* modifyName;
        QPushButton* exportButton;
        QPushButton* importButton;
    };
    static Form form(QWidget* viewer)
    {
        // The values fill the fields by position, so this order must match the struct's; a widget
        // that is not found gives null.
        return {viewer->findChild<QLineEdit*>("ip"),          viewer->findChild<QLineEdit*>("name"),
                viewer->findChild<QTreeWidget*>("treeWidget"), viewer->findChild<QLabel*>("log"),
                viewer->findChild<QPushButton*>("refresh"),   viewer->findChild<QPushButton*>("modifyName"),
                viewer->findChild<QPushButton*>("export2File"), viewer->findChild<QPushButton*>("importFromFile")};
    }

private slots:
    void initTestCase() { QVERIFY(m_sim.start({"--name", "机床一"})); }
    // QtTest runs this before each test and each data row, so requests recorded earlier do not add
    // to a later count.
    void init()
    {
        QVERIFY(control({{"cmd", "services_reset"}}).value("ok").toBool());
        QVERIFY(m_sim.clearReceived());
    }

    void treeFromAReplyInPieces_data()
    {
        QTest::addColumn<int>("gapMs");
        // The number is fixed, so the row fits its name only while kSilenceMs stays above 120.
        QTest::newRow("pauses shorter than the silence that ends a reply") << 120;
        // As a busy controller or computer makes them: the reply is not
        // whole before its last piece.
        QTest::newRow("pauses longer than that silence") << 2 * VerInfDialog::kSilenceMs + 100;
    }

    void treeFromAReplyInPieces()
    {
        QFETCH(int, gapMs);
        QVERIFY(replyInPieces(gapMs));
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        f.refresh->click();
        // Compared without waiting: the name must be there when the click returns.
        QCOMPARE(f.name->text(), QString("机床一"));
        // One item per key of kReply, including "script", whose array is empty.
        QTRY_COMPARE_WITH_TIMEOUT(f.tree->topLevelItemCount(), 4, 10000);
        // Time for a second filling or a late message to show itself before the same count is
        // checked again.
        QTest::qWait(2 * VerInfDialog::kSilenceMs);
        QCOMPARE(f.tree->topLevelItemCount(), 4);
        QCOMPARE(f.log->text(), QString());

        QTreeWidgetItem* plugin = topItem(f.tree, "人机库");
        QTreeWidgetItem* systemLib = topItem(f.tree, "系统库");
        QVERIFY(plugin && systemLib && topItem(f.tree, "脚本") && topItem(f.tree, "应用程序"));
        QCOMPARE(topItem(f.tree, "脚本")->childCount(), 0);
        QCOMPARE(systemLib->childCount(), 2);
        QTreeWidgetItem* hmi = plugin->child(0);
        QCOMPARE(hmi->text(0), QString("libhmi.so"));
        QCOMPARE(hmi->text(1), QString("1.2.0"));
        // The tree shows the rows sorted by its header, whatever their order.
        QCOMPARE(hmi->childCount(), 2);
        QMap<QString, QTreeWidgetItem*> rows;
        for (int i = 0; i < hmi->childCount(); ++i)
            rows.insert(hmi->child(i)->text(0), hmi->child(i));
        QCOMPARE(rows.keys(), QStringList({"Information:", "buildTime:"}));
        QCOMPARE(rows["Information:"]->text(1), QString("1.2.0"));
        QCOMPARE(rows["buildTime:"]->text(1), QString("2026-01-05"));
        QCOMPARE(rows["buildTime:"]->toolTip(1), QString("2026-01-05"));
        // Two connections of their own: the server may read either first.
        QList<QByteArray> requests = m_sim.received("command");
        std::sort(requests.begin(), requests.end());
        QCOMPARE(requests, QList<QByteArray>({"rdCncName", "readVer"}));

        viewer.resize(732, 554);
        viewer.show();
        f.tree->expandAll();
        testenv::screenshot(&viewer, "version_viewer");
    }

    void replyCutByTheServer_data()
    {
        QTest::addColumn<QJsonArray>("pieces");
        // The right beginning of a reply, but only half its bytes, so its brackets never close.
        QTest::newRow("half a reply") << QJsonArray{QString::fromLatin1(kReply.left(kReply.size() / 2))};
        QTest::newRow("no JSON") << QJsonArray{"no JSON", " here"};
    }

    // A reply that the server's close ends before it is whole is said, not
    // shown, and not exported over an earlier export; nor is no reply.
    void replyCutByTheServer()
    {
        QFETCH(QJsonArray, pieces);
        QVERIFY(answers({{"readVer", pieces}}, 50));
        const QString path = testenv::scratchDir() + "/versions.json";
        // The earlier export holds the full text, so writing the received half over it would show
        // in the comparison below.
        QVERIFY(testenv::writeFile(path, kReply));
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        f.refresh->click();
        // Waits for either outcome, so a tree filled by mistake fails at the checks below and not
        // by running out the time.
        QTRY_VERIFY_WITH_TIMEOUT(!f.log->text().isEmpty() || f.tree->topLevelItemCount() > 0, 10000);
        QTest::qWait(2 * VerInfDialog::kSilenceMs);
        QCOMPARE(f.log->text(), "The reply from " + m_sim.host() + " was cut short: the server closed the connection");
        QCOMPARE(f.tree->topLevelItemCount(), 0);

        VersionViewer fresh;
        // The first form has received a cut reply and the second has never asked for one; both
        // must refuse with the same words.
        for (const Form& g : {f, form(&fresh)}) {
            // Should the dialog open, the earlier export is chosen.
            const auto chooseTheEarlierExport = [&path](QWidget* w) {
                if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                    // The file exists, so without this option accepting would open a further
                    // question about overwriting it.
                    dialog->setOption(QFileDialog::DontConfirmOverwrite);
                    dialog->selectFile(path);
                    QMetaObject::invokeMethod(dialog, "accept");
                }
            };
            testenv::answerModalsDuring(chooseTheEarlierExport, [&g] { g.exportButton->click(); });
            QCOMPARE(g.log->text(), QString("No whole reply to export"));
            QCOMPARE(testenv::readFile(path), kReply);
        }
    }

    void refreshWhileAReplyArrives()
    {
        QVERIFY(replyInPieces(150));
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        f.refresh->click();
        // The pieces are 150 ms apart, so a reply needs at least 300 ms and the second click comes
        // before it is whole.
        QTest::qWait(100);
        f.refresh->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.tree->topLevelItemCount(), 4, 5000);
        // Leaves time for anything left of the first reply to arrive; if both replies were shown
        // the count would be 8.
        QTest::qWait(3 * VerInfDialog::kSilenceMs);
        QCOMPARE(f.tree->topLevelItemCount(), 4);
        QCOMPARE(topItem(f.tree, "系统库")->childCount(), 2);
    }

    void nameReadAndChanged()
    {
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        answerNameDialog("新机床");
        f.modifyName->click();
        QCOMPARE(f.name->text(), QString("新机床"));
        // Emptied so that the name seen next can only come from the server, which shows that the
        // change was stored there.
        f.name->clear();
        f.refresh->click();
        QCOMPARE(f.name->text(), QString("新机床"));

        answerNameDialog("ignored", false);
        f.modifyName->click();
        // Accepting an empty text is not a cancel: it is sent as "wrCncName:" with nothing after
        // the colon.
        answerNameDialog("");
        f.modifyName->click();
        // The simulator records a request once it has read it whole.
        QTRY_COMPARE_WITH_TIMEOUT(m_sim.received("command").last(), QByteArray("wrCncName:"), 3000);
        const QList<QByteArray> sent = m_sim.received("command");
        QCOMPARE(sent.count(QByteArray("wrCncName:") + QString("新机床").toUtf8()), 1);
        // This absence means something only after the wait above: the cancelled dialog came before
        // the empty name, so its request would have been recorded by now.
        QVERIFY(!sent.contains("wrCncName:ignored"));
        QCOMPARE(f.name->text(), QString());
    }

    // A busy controller's name reply, later than a loaded one's: the name is
    // shown, not taken for none.
    void nameFromASlowServer()
    {
        // Its first piece empty: the name comes after the gap.
        QVERIFY(answers({{"rdCncName", QJsonArray{"", "slow"}}}, 300));
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        f.refresh->click();
        // There is no retry here, so the refresh click itself has to last through the 300 ms gap.
        QCOMPARE(f.name->text(), QString("slow"));
        QCOMPARE(f.log->text(), QString());
    }

    void exportAndImport()
    {
        QVERIFY(replyInPieces(50));
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        f.refresh->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.tree->topLevelItemCount(), 4, 5000);

        const QString path = testenv::scratchDir() + "/versions.json";
        // Removed first so that no overwrite question opens and the content read back comes from
        // this export.
        QFile::remove(path);
        answerFileDialog(path);
        f.exportButton->click();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The export is the reply byte for byte, not JSON written anew from the tree.
        QCOMPARE(file.readAll(), kReply);
        file.close();

        VersionViewer other;
        const Form g = form(&other);
        // Importing adds to the tree and does not replace it: 4 items after the first round, 8
        // after the second.
        for (int round = 1; round <= 2; ++round) {
            answerFileDialog(path);
            g.importButton->click();
            QCOMPARE(g.tree->topLevelItemCount(), 4 * round);
        }
        QCOMPARE(g.tree->findItems("libplc.so", Qt::MatchExactly | Qt::MatchRecursive).size(), 2);

        // A file that cannot be written is reported, nothing else changes.
        answerFileDialog(testenv::scratchDir() + "/no/such/folder/v.json");
        // This viewer holds a whole reply from its import, so the export gets as far as opening
        // the file, which fails because the folder does not exist.
        g.exportButton->click();
        QVERIFY(g.log->text().contains("no/such/folder"));
    }

    void emptyAddressDoesNothing()
    {
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        f.refresh->click();
        // The tree has to be filled first, or the later check for an empty one would prove
        // nothing.
        QTRY_COMPARE_WITH_TIMEOUT(f.tree->topLevelItemCount(), 4, 5000);
        f.ip->clear();
        f.refresh->click();
        // A refresh without an address still clears the tree, although it contacts no server.
        QCOMPARE(f.tree->topLevelItemCount(), 0);
        f.modifyName->click();  // no name dialog opens
        // The two are the name and version requests of the first refresh; the clicks without an
        // address add none.
        QCOMPARE(m_sim.received("command").size(), 2);
    }

    void absentServer()
    {
        QVERIFY(control({{"cmd", "command_server"}, {"mode", "refuse"}}).value("ok").toBool());
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        f.refresh->click();
        QCOMPARE(f.log->text(), "Can't connect to " + m_sim.host());
        QCOMPARE(f.tree->topLevelItemCount(), 0);
        // No dialog answer is set up, so the click must fail at the connection and return without
        // asking for a name.
        f.modifyName->click();
        QVERIFY2(f.log->text().contains("refused"), qPrintable(f.log->text()));
    }

    void silentServer()
    {
        QVERIFY(control({{"cmd", "command_server"}, {"mode", "silent"}}).value("ok").toBool());
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        f.refresh->click();
        QCOMPARE(f.name->text(), QString());
        // The message is due after kNoReplyMs; the extra 5000 ms is slack for a loaded machine.
        QTRY_COMPARE_WITH_TIMEOUT(f.log->text(), "No reply from " + m_sim.host(), VerInfDialog::kNoReplyMs + 5000);
        QCOMPARE(f.tree->topLevelItemCount(), 0);
    }

    // A server that streams without end: the viewer stops reading at its
    // bound, ends the exchange and says so; its memory stays flat.
    void floodingServer()
    {
        // The simulator has to stop listening first, because the flood server binds the same host
        // and port.
        QVERIFY(control({{"cmd", "command_server"}, {"mode", "refuse"}}).value("ok").toBool());
        // 128 MiB, or 2048 chunks of 64 KiB, is four times the memory growth allowed below, so a
        // viewer that kept everything would fail.
        constexpr long kFlood = 128L * 1024 * 1024;
        FloodServer flood(m_sim.host(), kFlood);
        QVERIFY(flood.listening());
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        // Taken after the viewer is built, so that its widgets do not count as growth.
        const long before = residentKiB();
        f.refresh->click();
        QTRY_VERIFY_WITH_TIMEOUT(f.log->text().contains("larger than"), 30000);
        QVERIFY2(f.log->text().contains(m_sim.host()), qPrintable(f.log->text()));
        // The server thread learns of the close only when a send fails, so this is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(flood.peerClosed(), 10000);
        QVERIFY2(flood.sent() < kFlood, qPrintable(QString::number(flood.sent())));
        // Both figures are in KiB, so the limit is 32 MiB.
        QVERIFY2(residentKiB() - before < 32 * 1024, qPrintable(QString::number(residentKiB() - before)));
        QCOMPARE(f.tree->topLevelItemCount(), 0);
    }

    // A reply that never becomes whole is ended at the deadline, whatever
    // pauses a busy machine puts between its pieces.
    void replyThatNeverCompletes()
    {
        constexpr int kDripMs = 20;
        QJsonArray drip;
        // Enough blanks for twice the deadline, so the server's own close cannot be what ends the
        // exchange. A deadline of 10000 ms, for example, would give 2 * 10000 / 20 = 1000 pieces
        // lasting 20 s.
        for (int i = 0; i < 2 * VerInfDialog::kReplyDeadlineMs / kDripMs; ++i)
            drip.append(QStringLiteral(" "));
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        QVERIFY(answers({{"readVer", drip}}, kDripMs));
        f.refresh->click();
        QTRY_VERIFY_WITH_TIMEOUT(!f.log->text().isEmpty() || f.tree->topLevelItemCount() > 0,
                                 VerInfDialog::kReplyDeadlineMs + 10000);
        QCOMPARE(f.log->text(), "The reply from " + m_sim.host() + " did not complete in time");
        QCOMPARE(f.tree->topLevelItemCount(), 0);
    }

    void addressKept()
    {
        // Without a settings file the viewer must start with its default address.
        QFile::remove(VerInfDialog::settingsFile());
        {
            VersionViewer viewer;
            const Form f = form(&viewer);
            QCOMPARE(f.ip->text(), QString("192.168.0.168"));
            // The name field is only for display; changing the name goes through the dialog.
            QVERIFY(!f.name->isEnabled());
            f.ip->setText("10.1.2.3");
            // setText() does not emit this signal, so the test sends it as leaving the field
            // would.
            emit f.ip->editingFinished();
        }
        // Made after the first viewer is gone, so the address can only have come through the
        // settings.
        VersionViewer again;
        QCOMPARE(form(&again).ip->text(), QString("10.1.2.3"));
        QCOMPARE(QSettings(VerInfDialog::settingsFile(), QSettings::IniFormat).value("ip").toString(), QString("10.1.2.3"));
    }
};

QTEST_MAIN(TestVersionViewer)

#include "test_version_viewer.moc"
