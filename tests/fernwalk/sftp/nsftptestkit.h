/*
 * Lets tests drive an NSftp client against a real sshd and a simulated controller, and wait for
 * its signals instead of sleeping. The Recorder stores what the client emits and then announces a
 * change, which wakes waitFor() to test its condition again. NSftpTestBase owns both peers:
 * startPeers() must run before its other helpers, resetServices() clears what the simulator has
 * recorded, and stopPeers() ends them. Questions block the calling code, so answerBoxes() has to
 * be called before the action that opens them.
 */
#pragma once
// Shared by the NSftp tests: a recorder of everything an NSftp reports, the
// replace-question answerer and a base with the sshd and the simulator on
// the controller address.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "cncsim.h"
#include "modalanswer.h"
#include "nsftp.h"
#include "privatenet.h"
#include "sshdfixture.h"

namespace nsftptest {

// Upper limit in milliseconds; a wait ends as soon as its condition holds.
constexpr int waitMs = 20000;

// Everything an NSftp reports.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // Each handler stores its value before it emits changed(), so a condition tested on that
    // signal already sees it.
    explicit Recorder(NSftp* sftp)
    {
        connect(sftp, &NSftp::sftpInfAvaliable, this, [this](const QString& t) { texts << t; emit changed(); });
        connect(sftp, &NSftp::onLine, this, [this] { ++online; emit changed(); });
        connect(sftp, &NSftp::offLine, this, [this] { ++offline; emit changed(); });
        connect(sftp, &NSftp::jobFinished, this, [this](QSsh::SftpJobId id, const QString& e) {
            finished << qMakePair(id, e);
            emit changed();
        });
        connect(sftp, &NSftp::singleJobFinished, this, [this](QSsh::SftpJobId id) { single << id; emit changed(); });
        connect(sftp, &NSftp::jobCanceled, this, [this] { ++canceled; emit changed(); });
        connect(sftp, &NSftp::creatJobs, this, [this](const QList<NSftp::JobInf>& l) { records << l; emit changed(); });
    }

    // Runs a local event loop until the condition holds or the time is up. The condition is tested
    // again on every recorded signal, so it should depend on recorded data.
    bool waitFor(const std::function<bool()>& done, int ms = waitMs)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        const auto c = connect(this, &Recorder::changed, &loop, [&] {
            if (done())
                loop.quit();
        });
        // The condition may hold already, and with no further signal the loop would then run until
        // the timeout.
        if (!done())
            loop.exec();
        disconnect(c);
        // Tested once more, because the loop also ends on timeout.
        return done();
    }
    bool waitFinished(QSsh::SftpJobId id)
    {
        return waitFor([=] { return countFinished(id) > 0; });
    }
    // Gives a number rather than a yes or no, so that tests can show that a job was reported
    // exactly once.
    int countFinished(QSsh::SftpJobId id) const
    {
        int n = 0;
        for (const auto& f : finished)
            n += f.first == id;
        return n;
    }
    // An empty text means success, so a job without a report gets a text of its own and cannot
    // pass for a successful one.
    QString errorOf(QSsh::SftpJobId id) const
    {
        for (const auto& f : finished)
            if (f.first == id)
                return f.second;
        return QStringLiteral("<not finished>");
    }
    bool waitText(const QString& part, int ms = waitMs)
    {
        return waitFor([=] { return hasText(part); }, ms);
    }
    bool hasText(const QString& part) const
    {
        for (const QString& t : texts)
            if (t.contains(part))
                return true;
        return false;
    }

    QStringList texts;
    int online = 0;
    int offline = 0;
    int canceled = 0;
    // The job id with its error text, in order of arrival; the text is empty on success.
    QList<QPair<QSsh::SftpJobId, QString>> finished;
    QList<QSsh::SftpJobId> single;
    // One list per creatJobs signal, which may be empty.
    QList<QList<NSftp::JobInf>> records;

signals:
    void changed();
};

// Answers the next replace questions in turn with the buttons named.
inline void answerBoxes(QStringList buttons)
{
    // Ends the chain: each answered box hands the shortened list to the next call.
    if (buttons.isEmpty())
        return;
    testenv::answerNextModal([buttons](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QStringList rest = buttons;
        const QString wanted = rest.takeFirst();
        for (QAbstractButton* b : box ? box->buttons() : QList<QAbstractButton*>()) {
            if (b->text() == wanted) {
                // Queued before the click, because the click may let the client open its next box
                // at once; that box's event loop then runs this call.
                QTimer::singleShot(0, [rest] { answerBoxes(rest); });
                b->click();
                return;
            }
        }
        qWarning("answerBoxes: no button %s", qPrintable(wanted));
    });
}

inline void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
}

// A file that cannot be opened reads as empty, so comparisons should expect some content.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

}  // namespace nsftptest

using namespace nsftptest;

class NSftpTestBase : public QObject
{
    Q_OBJECT
protected:

    std::unique_ptr<SshdFixture> m_sshd;
    std::unique_ptr<CncSim> m_sim;
    QString m_local;

    QSsh::SshConnectionParameters params(const SshdFixture& sshd) const
    {
        QSsh::SshConnectionParameters p;
        p.host = sshd.host();
        p.port = sshd.port();
        p.userName = sshd.user();
        p.password = sshd.password();
        p.timeout = 5;
        p.knownHostsFile = testenv::scratchDir() + "/known_hosts";
        return p;
    }

    // Waits for either outcome, so a refused connection fails without using up the whole timeout.
    // The recorder's online count must be 0 beforehand.
    bool online(NSftp& sftp, Recorder& r, const SshdFixture& sshd)
    {
        sftp.connect2Host(params(sshd));
        return r.waitFor([&] { return r.online > 0 || r.offline > 0; }) && r.online == 1;
    }

    // The client's service requests have all been answered, so none of them
    // can reach the simulator after the next test has cleared its records.
    static bool servicesIdle(NSftp& sftp)
    {
        // Looks at sockets that are direct children of the client; sockets owned deeper down do
        // not count.
        return sftp.findChildren<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly).isEmpty();
    }

    QList<QByteArray> commands() { return m_sim->received("command"); }
    QList<QByteArray> progress() { return m_sim->received("progress"); }

    // Turns a path on the controller into the place on this machine where the sshd keeps it, so
    // tests can prepare and inspect files directly.
    QString remote(const QString& path) const { return m_sshd->localPath(path); }

protected:
    // A failed QVERIFY returns from this function at that point, so the later members may stay
    // unset.
    void startPeers()
    {
        m_sshd.reset(new SshdFixture(testenv::controllerAddress()));
        QVERIFY(m_sshd->start());
        m_sim.reset(new CncSim(testenv::controllerAddress()));
        QVERIFY(m_sim->start());
        QFile::remove(testenv::scratchDir() + "/known_hosts");  // the fixture's key is new
        m_local = testenv::scratchDir() + "/local";
        QDir(m_local).removeRecursively();
        QDir().mkpath(m_local);
    }

    void resetServices()
    {
        QVERIFY(m_sim->control({{"cmd", "services_reset"}}).value("ok").toBool());
        QVERIFY(m_sim->clearReceived());
    }

    void stopPeers()
    {
        m_sim.reset();
        m_sshd.reset();
    }

};

// main(): the test runs in a network namespace of its own.
#define NSFTP_TEST_MAIN(TestClass) \
    int main(int argc, char** argv) \
    { \
        if (!testenv::enterPrivateNetwork(testenv::controllerAddress())) \
            return 1; \
        QApplication app(argc, argv); \
        TestClass test; \
        return QTest::qExec(&test, argc, argv); \
    }
