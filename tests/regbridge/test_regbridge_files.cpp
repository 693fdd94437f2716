// Regbridge's file replacements with each system call failing in turn: the
// save, the save as and the download. The configuration is a link to a 0600
// file in another folder. After every step that fails, the file holds its
// old bytes or its new ones whole (or the message says that it may not),
// what was said matches what the file holds, the link and the mode stay and
// no temporary file is left that is not named. Each table is run with the config's folder
// open, with that folder taking no new entry (the file itself writable), and
// with the system's temporary folder full or read-only. Also: Open asks
// about edits not yet saved.

#include "faultshim.h"
#include "devicerig.h"
#include "ftpfixture.h"
#include "modalanswer.h"
#include "programdir.h"
#include "regbridge.h"
#include "testenv.h"
#include "uploaddialog.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStorageInfo>
#include <QTreeWidget>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const char* const RemoteConfig = "/orva/usr/sys0000/config/stdMdbusClient.config";
const QByteArray OldFile = "[Device00]\nname=Old\n\n[Head]\nDevCnt=1\n";
constexpr int AddedDevices = 20;
constexpr int DownloadWaitMs = 15000;
// How a save that replaced the file but has a word to add begins.
const QString SavedWithNote = QStringLiteral("已保存（");
// The test started again as a download that runs until it is killed.
constexpr char DownloadArg[] = "--download-until-killed";
// What that download prints once its first bytes have arrived.
constexpr char Transferring[] = "transferring\n";
const QFile::Permissions OwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
const QFile::Permissions ModeBits(0x7077);

bool g_ownMounts = false;

// The error a failing call gets: what a full disk, a failing disk or a
// refusing file system would give.
int errorFor(const QByteArray& call)
{
    if (call.startsWith("write") || call.startsWith("pwrite"))
        return ENOSPC;
    if (call.endsWith("chmod") || call.startsWith("rename") || call.startsWith("link") || call.startsWith("unlink"))
        return EPERM;
    return EIO;
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// What a run claimed.
struct Claim
{
    bool ok = false;
    QString message;
};

// The watched stretch of one run: arm() before the path's first call,
// disarm() after its last; the calls seen are kept.
struct Steps
{
    QByteArray prefix;
    int failAt = 0;
    int error = 0;
    QList<QByteArray> calls;

    void arm() const
    {
        faultshim_watch(prefix.constData());
        faultshim_fail(failAt, error);
    }
    void disarm()
    {
        calls.clear();
        for (int i = 0; i < faultshim_calls(); ++i)
            calls << faultshim_call(i);
        faultshim_watch(nullptr);
    }
};

using Run = std::function<Claim(Steps&)>;

}  // namespace

class TestRegbridgeFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void saveHoldsAtEveryStep_data() { places(); }
    void saveHoldsAtEveryStep();
    void saveAsHoldsAtEveryStep_data() { places(); }
    void saveAsHoldsAtEveryStep();
    void downloadHoldsAtEveryStep_data() { places(); }
    void downloadHoldsAtEveryStep();
    void openAsksAboutEdits_data();
    void openAsksAboutEdits();
    void killedDownloadLeavesNothingUnmarked_data();
    void killedDownloadLeavesNothingUnmarked();
    void notesOfASaveAreShown_data();
    void notesOfASaveAreShown();

private:
    void places();
    // Lays out the folders for the row's place: false (test skipped) when
    // the place cannot be made here.
    bool preparePlace();
    // A link `name` in the program folder to a 0600 file of the old bytes
    // in the store folder; returns the file's path.
    QString linkedFile(const QString& name);
    void addDevices(Regbridge& window);
    // The save, the save as and the download, each as one run that the
    // tables prove.
    Run saveRun(Regbridge& window);
    Run saveAsRun(Regbridge& window, const QString& other);
    // Closing the window, which saves; what a box then said.
    Run closeRun(Regbridge& window);
    // shot: the name of a screenshot of the dialog as the download ends.
    Run downloadRun(const QString& shot = QString());
    // The server with the remote configuration, its address in the settings.
    bool serveConfig(FtpFixture& ftp, const QByteArray& bytes);
    // Runs `run` once without a fault, then once per call it made with that
    // call failing, and checks the file the link points to after each. An
    // empty *newBytes is taken from the run without a fault. A failure is
    // to be said with `failureText` and the link's path (any text when
    // empty).
    void proveEachStep(const QString& link, QByteArray* newBytes, const Run& run, const QString& failureText);
    void checkTarget(const QString& row, const QString& link, const QByteArray& newBytes, const Claim& claim,
                     const QString& failureText);

    QString store() const { return m_dir + QStringLiteral("/store"); }
    QString tmp() const { return m_dir + QStringLiteral("/tmp"); }
    QString configPath() const { return m_dir + QStringLiteral("/stdMdbusClient.config"); }

    QString m_dir;
    QByteArray m_oldTmpDir;
    bool m_mounted = false;
    std::unique_ptr<testenv::Immutable> m_closed;
    QStringList m_entries;
    QStringList m_storeEntries;
    // How many devices addDevices adds.
    int m_devices = AddedDevices;
};

void TestRegbridgeFiles::initTestCase()
{
    qputenv("CNC_LOGIN_PASSWORD", "regbridge-test-pw");
    m_oldTmpDir = qgetenv("TMPDIR");
}

void TestRegbridgeFiles::init()
{
    m_dir = testenv::scratchDir() + QStringLiteral("/") + QTest::currentTestFunction();
    QDir(m_dir).removeRecursively();
    QVERIFY(QDir().mkpath(store()));
    QVERIFY(QDir().mkpath(tmp()));
    cnc::setProgramDir(m_dir);
    m_devices = AddedDevices;
    // Nothing here writes to the machine's own temporary folder.
    qputenv("TMPDIR", QFile::encodeName(tmp()));
}

void TestRegbridgeFiles::cleanup()
{
    faultshim_watch(nullptr);
    m_closed.reset();
    if (m_mounted)
        ::umount2(QFile::encodeName(tmp()).constData(), MNT_DETACH);
    m_mounted = false;
    qputenv("TMPDIR", m_oldTmpDir);
}

void TestRegbridgeFiles::places()
{
    QTest::addColumn<QString>("place");
    QTest::newRow("folder open") << "open";
    QTest::newRow("folder takes no new entry") << "closed";
    QTest::newRow("temporary folder full") << "full tmp";
    QTest::newRow("temporary folder read-only") << "read-only tmp";
}

bool TestRegbridgeFiles::preparePlace()
{
    QFETCH(QString, place);
    if (place == "closed") {
        m_closed.reset(new testenv::Immutable(store()));
        return m_closed->ok();
    }
    if (place == "read-only tmp") {
        m_closed.reset(new testenv::Immutable(tmp()));
        return m_closed->ok();
    }
    if (place == "full tmp") {
        if (!g_ownMounts)
            return false;
        m_mounted = ::mount("tmpfs", QFile::encodeName(tmp()).constData(), "tmpfs", 0, "size=64k") == 0;
        if (!m_mounted)
            return false;
        QFile filler(tmp() + "/filler");
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        return QStorageInfo(tmp()).bytesAvailable() == 0;
    }
    return true;
}

QString TestRegbridgeFiles::linkedFile(const QString& name)
{
    const QString file = store() + QLatin1Char('/') + name;
    if (!testenv::writeFile(file, OldFile) || !QFile::setPermissions(file, OwnerOnly)
        || !QFile::link(file, m_dir + QLatin1Char('/') + name))
        qFatal("cannot lay out %s", qPrintable(file));
    return file;
}

void TestRegbridgeFiles::addDevices(Regbridge& window)
{
    devicerig::addDevices(window, m_devices);
}

void TestRegbridgeFiles::proveEachStep(const QString& link, QByteArray* newBytes, const Run& run,
                                       const QString& failureText)
{
    const QString target = QFileInfo(link).symLinkTarget();
    Steps steps;
    steps.prefix = QFile::encodeName(m_dir + QLatin1Char('/'));
    const Claim clean = run(steps);
    const QList<QByteArray> calls = steps.calls;
    QVERIFY2(clean.ok, qPrintable(clean.message));
    if (newBytes->isEmpty())
        *newBytes = testenv::readFile(target);
    checkTarget(QStringLiteral("no fault"), link, *newBytes, clean, failureText);
    QVERIFY2(calls.size() >= 3, calls.join(' ').constData());
    qInfo("each in turn fails: %s", calls.join(' ').constData());

    for (int i = 0; i < calls.size(); ++i) {
        if (!testenv::inShard(i))
            continue;
        // In place: the store folder may take no new entry.
        QVERIFY(testenv::writeFile(target, OldFile));
        QVERIFY(QFile::setPermissions(target, OwnerOnly));
        steps.failAt = i + 1;
        steps.error = errorFor(calls[i]);
        const Claim claim = run(steps);
        const QString row = QStringLiteral("call %1 (%2) of %3: %4")
                                .arg(i + 1)
                                .arg(QString(calls[i]))
                                .arg(calls.size())
                                .arg(QString(calls.join(' ')));
        checkTarget(row, link, *newBytes, claim, failureText);
        if (QTest::currentTestFailed())
            return;
    }
}

void TestRegbridgeFiles::checkTarget(const QString& row, const QString& link, const QByteArray& newBytes,
                                     const Claim& claim, const QString& failureText)
{
    const QString target = store() + QLatin1Char('/') + QFileInfo(link).fileName();
    const QByteArray now = testenv::readFile(target);
    const QString said = row + QStringLiteral(": ") + claim.message;
    if (now == newBytes) {
        QVERIFY2(claim.ok, qPrintable(said));
    } else if (now == OldFile) {
        QVERIFY2(!claim.ok && !claim.message.isEmpty(), qPrintable(said));
        if (!failureText.isEmpty())
            QVERIFY2(claim.message.contains(failureText) && claim.message.contains(link), qPrintable(said));
    } else {
        QVERIFY2(claim.message.contains("可能已损坏"), qPrintable(said + "\nfile:\n" + now));
    }
    QVERIFY2(QFileInfo(link).isSymLink() && QFileInfo(link).symLinkTarget() == target, qPrintable(row));
    // Owner, group and others; not the flags of the user running the test.
    QCOMPARE(QFile::permissions(target) & ModeBits, OwnerOnly);
    QVERIFY2(entries(m_dir) == m_entries, qPrintable(row + ": " + entries(m_dir).join(' ')));
    // A file the run made stays only where it says so: a name that cannot
    // be removed.
    // The next row starts without it, as the user would remove it.
    for (const QString& name : entries(store())) {
        QVERIFY2(m_storeEntries.contains(name) || claim.message.contains(store() + '/' + name),
                 qPrintable(said + ": " + entries(store()).join(' ')));
        if (!m_storeEntries.contains(name))
            QFile::remove(store() + '/' + name);
    }
}

Run TestRegbridgeFiles::saveRun(Regbridge& window)
{
    return [&window](Steps& steps) {
        window.findChild<QLabel*>("messageLabel")->clear();
        steps.arm();
        window.findChild<QAction*>("actionSaveFile")->trigger();
        steps.disarm();
        Claim claim;
        claim.message = window.findChild<QLabel*>("messageLabel")->text();
        claim.ok = claim.message.isEmpty() || claim.message.startsWith(SavedWithNote);
        return claim;
    };
}

Run TestRegbridgeFiles::saveAsRun(Regbridge& window, const QString& other)
{
    return [&window, other, this](Steps& steps) {
        window.findChild<QLabel*>("messageLabel")->clear();
        const QString before = window.windowTitle();
        testenv::answerNextModal([other, &steps](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            // The file exists: the dialog asks whether to replace it.
            testenv::clickNextMessageBox(QMessageBox::Yes);
            dialog->selectFile(other);
            steps.arm();
            static_cast<QDialog*>(dialog)->accept();
        });
        window.findChild<QAction*>("actionSave_as")->trigger();
        steps.disarm();
        Claim claim;
        claim.message = window.findChild<QLabel*>("messageLabel")->text();
        claim.ok = (claim.message.isEmpty() || claim.message.startsWith(SavedWithNote)) && window.windowTitle() == other;
        if (!claim.ok && window.windowTitle() != before)
            claim.message += QStringLiteral(" (current file changed to %1)").arg(window.windowTitle());
        // The next run saves as from the first file again.
        window.openConfigFile(configPath());
        addDevices(window);
        return claim;
    };
}

Run TestRegbridgeFiles::closeRun(Regbridge& window)
{
    return [&window](Steps& steps) {
        Claim claim;
        steps.arm();
        testenv::answerModalsDuring(
            [&claim](QWidget* w) {
                if (auto* box = qobject_cast<QMessageBox*>(w)) {
                    claim.message = box->text();
                    testenv::clickMessageBoxButton(box, QMessageBox::Ok);
                }
            },
            [&] { claim.ok = window.close(); });
        steps.disarm();
        claim.ok = claim.ok && (claim.message.isEmpty() || claim.message.startsWith(SavedWithNote));
        // The next run closes it again.
        window.show();
        return claim;
    };
}

Run TestRegbridgeFiles::downloadRun(const QString& shot)
{
    return [this, shot](Steps& steps) {
        // Built and destroyed outside the watched stretch: it reads and
        // writes its address file then.
        uploadDialog dialog;
        dialog.localFilePath = configPath();
        dialog.show();
        auto* state = dialog.findChild<QLabel*>("state");
        steps.arm();
        QTest::mouseClick(dialog.findChild<QPushButton*>("download"), Qt::LeftButton);
        const auto ended = [&] {
            static const char* const endings[] = {"下载出现错误", "下载终止", "连接服务器出现错误", "登录出现错误"};
            for (const char* ending : endings) {
                if (state->text().startsWith(QString::fromUtf8(ending)))
                    return true;
            }
            return dialog.downloadCompleted();
        };
        const bool done = QTest::qWaitFor(ended, DownloadWaitMs);
        steps.disarm();
        Claim claim;
        claim.ok = dialog.downloadCompleted();
        claim.message = done ? state->text() : QStringLiteral("no end seen: ") + state->text();
        if (!shot.isEmpty()) {
            // Laid out for its last text, which it shows whole.
            QTest::qWait(50);
            testenv::screenshot(&dialog, shot);
            if (state->contentsRect().height() < state->heightForWidth(state->contentsRect().width())) {
                claim.ok = false;
                claim.message += QStringLiteral(" (cut short in the dialog)");
            }
        }
        // A download said done with no more words than that has none.
        if (claim.ok && claim.message == QStringLiteral("已经完成下载"))
            claim.message.clear();
        return claim;
    };
}

bool TestRegbridgeFiles::serveConfig(FtpFixture& ftp, const QByteArray& bytes)
{
    if (!ftp.start() || !ftp.putFile(RemoteConfig, bytes))
        return false;
    QSettings(m_dir + "/dialogProtocol.ini", QSettings::IniFormat).setValue("Protocol/IPAddress", ftp.host());
    return true;
}

void TestRegbridgeFiles::saveHoldsAtEveryStep()
{
    linkedFile(QStringLiteral("stdMdbusClient.config"));
    Regbridge window;
    window.show();
    addDevices(window);
    if (!preparePlace())
        QSKIP("the place cannot be made here (needs root and a mount namespace)");
    m_entries = entries(m_dir);
    m_storeEntries = entries(store());

    QByteArray newBytes;
    proveEachStep(configPath(), &newBytes, saveRun(window), QStringLiteral("未保存"));
    QVERIFY2(newBytes.endsWith("[Head]\nDevCnt=21\n"), newBytes.constData());
    QCOMPARE(window.windowTitle(), configPath());
}

void TestRegbridgeFiles::saveAsHoldsAtEveryStep()
{
    linkedFile(QStringLiteral("stdMdbusClient.config"));
    const QString other = m_dir + QStringLiteral("/other.config");
    linkedFile(QStringLiteral("other.config"));
    Regbridge window;
    window.show();
    addDevices(window);
    if (!preparePlace())
        QSKIP("the place cannot be made here (needs root and a mount namespace)");
    m_entries = entries(m_dir);
    m_storeEntries = entries(store());

    QByteArray newBytes;
    proveEachStep(other, &newBytes, saveAsRun(window, other), QStringLiteral("未保存"));
    QVERIFY2(newBytes.endsWith("[Head]\nDevCnt=21\n"), newBytes.constData());
    QCOMPARE(testenv::readFile(QFileInfo(configPath()).symLinkTarget()), OldFile);
}

void TestRegbridgeFiles::downloadHoldsAtEveryStep()
{
    FtpFixture ftp;
    const QByteArray remote = testenv::readFile(QStringLiteral(CNC_GOLDEN_DIR "/two_devices.config"));
    QVERIFY(serveConfig(ftp, remote));
    linkedFile(QStringLiteral("stdMdbusClient.config"));
    if (!preparePlace())
        QSKIP("the place cannot be made here (needs root and a mount namespace)");
    m_entries = entries(m_dir);
    m_storeEntries = entries(store());

    // A local step that fails stops the download, naming the file.
    QByteArray newBytes = remote;
    proveEachStep(configPath(), &newBytes, downloadRun(), QStringLiteral("下载终止"));
}

// Open after edits asks: save, discard or cancel. Without edits it asks
// nothing and saves nothing.
void TestRegbridgeFiles::openAsksAboutEdits_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<int>("answer");  // 0: no question expected
    QTest::addColumn<bool>("opened");
    QTest::addColumn<int>("savedCount");  // the device count the first file holds after
    QTest::newRow("no edits") << false << 0 << true << 1;
    QTest::newRow("cancel") << true << int(QMessageBox::Cancel) << false << 1;
    QTest::newRow("discard") << true << int(QMessageBox::Discard) << true << 1;
    QTest::newRow("save") << true << int(QMessageBox::Save) << true << 1 + AddedDevices;
}

void TestRegbridgeFiles::openAsksAboutEdits()
{
    QFETCH(bool, edit);
    QFETCH(int, answer);
    QFETCH(bool, opened);
    QFETCH(int, savedCount);
    QVERIFY(testenv::writeFile(configPath(), OldFile));
    const QString other = m_dir + QStringLiteral("/other.config");
    QVERIFY(testenv::writeFile(other, "[Device00]\nname=Other\n\n[Device01]\nname=Second\n\n[Head]\nDevCnt=2\n"));
    Regbridge window;
    window.show();
    if (edit)
        addDevices(window);

    bool asked = false;
    testenv::answerNextModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY(dialog);
        testenv::answerNextModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            asked = true;
            QVERIFY2(box->text().contains(configPath()), qPrintable(box->text()));
            testenv::screenshot(box, QStringLiteral("regbridge_open_asks"));
            testenv::clickMessageBoxButton(box, answer);
        }, answer ? 5000 : 0);
        dialog->selectFile(other);
        static_cast<QDialog*>(dialog)->accept();
    });
    window.findChild<QAction*>("actionOpen")->trigger();
    QTest::qWait(50);
    QCOMPARE(asked, answer != 0);
    QCOMPARE(window.windowTitle(), opened ? other : configPath());
    auto* tree = window.findChild<QTreeWidget*>("treeWidget");
    QCOMPARE(tree->topLevelItemCount(), opened ? 2 : 1 + AddedDevices);
    QCOMPARE(QSettings(configPath(), QSettings::IniFormat).value("Head/DevCnt").toInt(), savedCount);
    if (answer == QMessageBox::Discard)
        QCOMPARE(testenv::readFile(configPath()), OldFile);
    QVERIFY(window.close());
}

// A download killed in its transfer leaves nothing beside the file that the
// next download does not remove, and the file as it was until then. Also
// where the file system makes no nameless files (some SMB and FUSE mounts),
// which the fault shim plays.
void TestRegbridgeFiles::killedDownloadLeavesNothingUnmarked_data()
{
    QTest::addColumn<bool>("nameless");
    QTest::addColumn<int>("row");
    QTest::newRow("nameless files") << true << 0;
    QTest::newRow("no nameless files") << false << 1;
}

void TestRegbridgeFiles::killedDownloadLeavesNothingUnmarked()
{
    QFETCH(bool, nameless);
    QFETCH(int, row);
    if (!testenv::inShard(row))
        QSKIP("a row of another run");
    FtpFixture ftp;
    QByteArray remote = testenv::readFile(QStringLiteral(CNC_GOLDEN_DIR "/two_devices.config"));
    // Long enough to be cut in its transfer.
    for (int i = 0; remote.size() < 1000000; ++i)
        remote += "; comment line " + QByteArray::number(i) + '\n';
    QVERIFY(serveConfig(ftp, remote));
    QVERIFY(ftp.setGetFault(RemoteConfig, {100000, FtpFixture::GetFault::Stall}));
    const QString target = linkedFile(QStringLiteral("stdMdbusClient.config"));
    m_entries = entries(m_dir);
    m_storeEntries = entries(store());

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!nameless) {
        env.insert("CNC_FAULT_FOLDERS", m_dir);
        env.insert("CNC_FAULT_NO_TMPFILE", QString::number(EOPNOTSUPP));
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {DownloadArg, m_dir});
    QVERIFY(testenv::waitForLine(child, Transferring, DownloadWaitMs));
    child.kill();
    QVERIFY(child.waitForFinished(DownloadWaitMs));
    QCOMPARE(testenv::readFile(target), OldFile);

    QVERIFY(ftp.clearGetFaults());
    FtpFixture::settle();
    Steps steps;
    const Claim claim = downloadRun()(steps);
    QVERIFY2(claim.ok, qPrintable(claim.message));
    QCOMPARE(testenv::readFile(target), remote);
    for (const QString& dir : {m_dir, store(), tmp()}) {
        const QStringList expected = dir == m_dir ? m_entries : dir == store() ? m_storeEntries : QStringList();
        QVERIFY2(entries(dir) == expected, qPrintable(dir + ": " + entries(dir).join(' ')));
    }
}

// A save that replaced the file but has a word to add says it, naming the
// file and the system's reason: its folder could not be synced (a crash may
// bring the old content back), or the copy of the old bytes kept meanwhile
// could not be removed (it is named). The file itself, a hard link, is
// written in place for the copy. Closing says it in a box, as the window
// goes.
void TestRegbridgeFiles::notesOfASaveAreShown_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("row");
    int row = 0;
    for (const char* action : {"save", "save as", "close", "download"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, folder not synced").arg(action))) << action << "sync" << row++;
        QTest::newRow(qPrintable(QStringLiteral("%1, old bytes' copy stays").arg(action))) << action << "copy" << row++;
    }
}

void TestRegbridgeFiles::notesOfASaveAreShown()
{
    QFETCH(QString, action);
    QFETCH(QString, fault);
    QFETCH(int, row);
    if (!testenv::inShard(row))
        QSKIP("a row of another run");
    const QString name = action == "save as" ? QStringLiteral("other.config") : QStringLiteral("stdMdbusClient.config");
    linkedFile(QStringLiteral("stdMdbusClient.config"));
    const QString target = action == "save as" ? linkedFile(name) : store() + '/' + name;
    const QString link = m_dir + '/' + name;
    if (fault == "copy")
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(store() + "/second").constData()), 0);
    FtpFixture ftp;
    if (action == "download")
        QVERIFY(serveConfig(ftp, testenv::readFile(QStringLiteral(CNC_GOLDEN_DIR "/two_devices.config"))));
    // One device more than the file has makes new bytes.
    m_devices = 1;
    std::unique_ptr<Regbridge> window;
    if (action != "download") {
        window.reset(new Regbridge);
        window->show();
        addDevices(*window);
    }
    const Run run = action == "save"      ? saveRun(*window)
                    : action == "save as" ? saveAsRun(*window, link)
                    : action == "close"   ? closeRun(*window)
                                          : downloadRun(QStringLiteral("regbridge_downloaded_with_note_") + fault);

    Steps steps;
    steps.prefix = QFile::encodeName(m_dir + QLatin1Char('/'));
    const Claim clean = run(steps);
    QVERIFY2(clean.ok && clean.message.isEmpty(), qPrintable(clean.message));
    const QByteArray newBytes = testenv::readFile(target);
    const QByteArray call = fault == "sync" ? "fsync" : "unlink";
    const int step = steps.calls.lastIndexOf(call);
    QVERIFY2(step >= 0, steps.calls.join(' ').constData());
    const QStringList before = entries(store());

    QVERIFY(testenv::writeFile(target, OldFile));
    steps.failAt = step + 1;
    steps.error = fault == "sync" ? EIO : EPERM;
    const Claim claim = run(steps);
    QCOMPARE(testenv::readFile(target), newBytes);
    QVERIFY2(claim.ok && claim.message.contains(link) && claim.message.contains(QString::fromLocal8Bit(std::strerror(steps.error))),
             qPrintable(claim.message));
    for (const QString& left : entries(store())) {
        if (!before.contains(left))
            QVERIFY2(claim.message.contains(store() + '/' + left), qPrintable(left + ": " + claim.message));
    }
    if (action != "save")
        return;
    // Wrapped whole in the status bar.
    auto* label = window->findChild<QLabel*>("messageLabel");
    QTRY_VERIFY(label->contentsRect().height() >= label->heightForWidth(label->contentsRect().width()));
    testenv::screenshot(window.get(), QStringLiteral("regbridge_saved_with_note_") + fault);
}

// The download of a killed run into the configuration of the program folder
// named.
static int downloadUntilKilled(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString dir = QFile::decodeName(argv[2]);
    cnc::setProgramDir(dir);
    uploadDialog dialog;
    dialog.localFilePath = dir + QStringLiteral("/stdMdbusClient.config");
    dialog.show();
    QObject::connect(dialog.findChild<QProgressBar*>("progressBar"), &QProgressBar::valueChanged, [](int percent) {
        if (percent <= 0)
            return;
        std::fputs(Transferring, stdout);
        std::fflush(stdout);
    });
    dialog.findChild<QPushButton*>("download")->click();
    return app.exec();
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], DownloadArg) == 0)
        return downloadUntilKilled(argc, argv);
    // Before any thread: mounts of this process's own, which reach nothing
    // outside it.
    g_ownMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QApplication app(argc, argv);
    TestRegbridgeFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_regbridge_files.moc"
