// The backup window offscreen against the controller simulator (variables,
// progress service, command server) and a real FTP server on the test's
// address: refresh, backup started, followed and fetched, update package
// uploaded and its installation followed; a controller that refuses, goes
// silent or loses its FTP server.

#include "cncsim.h"
#include "ftpfixture.h"
#include "modalanswer.h"
#include "testenv.h"
#include "vaultkeep.h"

#include <QAction>
#include <QDir>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTextCodec>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Upper limit in milliseconds for the waiting checks. They go on as soon as their condition holds,
// so only a failing run takes this long.
constexpr int kWait = 20000;
const char* const kPassword = "Vault-28keep";
const char* const kRemoteList = "/orva/usr/sys0000/config/backUp.config";

const QByteArray kList =
    "[0]\n.checked=false\n.name=\xe7\xb3\xbb\xe7\xbb\x9f\xe5\x8f\x82\xe6\x95\xb0\n.path=/orva/usr/sys0000/config\n"
    "child.00\\.checked=false\nchild.00\\.name=axis\nchild.00\\.path=/orva/usr/sys0000/config/axis\n"
    "child.01\\.checked=true\nchild.01\\.name=io\n\n"
    "[1]\n.checked=false\n.name=ch1\n.path=/orva/usr/sys0001/prog\n.path1=/orva/usr/sys0001/macro\n\n"
    "[2]\n.checked=false\n.name=ch2\n.path=/orva/usr/sys0002/prog\n\n"
    "[3]\n.checked=false\n.name=plc\n.path=/orva/usr/plc\n";

// Finds an action by its visible text, so a changed caption breaks the tests that use it. A
// missing one aborts the whole run at once, and callers need no null check.
QAction* action(QWidget* window, const QString& text)
{
    for (QAction* a : window->findChildren<QAction*>()) {
        if (a->text() == text)
            return a;
    }
    qFatal("no action");
}

// The window's log text. Most tests judge the outcome by the messages found here.
QString info(QWidget* window)
{
    return testenv::widget<QPlainTextEdit>(window, "plainTextEdit")->toPlainText();
}

QStringList topNames(QWidget* window)
{
    QStringList names;
    auto* tree = testenv::widget<QTreeWidget>(window, "treeWidget");
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        names << tree->topLevelItem(i)->text(0);
    return names;
}

// The relative file name resolves to the scratch folder, because initTestCase changes the current
// directory first.
QString settingsValue(const QString& key)
{
    QSettings settings("dialogProtocol.ini", QSettings::IniFormat);
    settings.setIniCodec(QTextCodec::codecForName("UTF-8"));
    return settings.value(key).toString();
}

// Bytes of every value, zeros included.
QByteArray backupBytes()
{
    QByteArray bytes;
    // As 7 is odd, i * 7 modulo 256 takes each byte value once in every 256 steps: 0, 7, 14 and on
    // to 252, then 3. A transfer that stops at a zero or changes line ends would not give these
    // bytes back.
    for (int i = 0; i < 70000; ++i)
        bytes.append(char((i * 7) & 0xff));
    return bytes;
}

// Turns each byte into the one character of the same value, so binary data can travel as a string
// in a control message. The size is passed so that a zero does not cut it short.
QString latin1(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.constData(), bytes.size());
}

}  // namespace

// The simulator and the FTP server are started once and serve all tests, while the window is new
// for each. init puts the shared state back, so a test that leaves something changed on either
// server must have it covered there.
class TestVaultkeepWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void newWindowFieldsAndSettings();
    void checkStatesGoDown();
    void refreshShowsChannelsOfTheController();
    void backupFollowedAndFetched();
    void brokenBackupDownloadKeepsEarlierFile_data();
    void brokenBackupDownloadKeepsEarlierFile();
    void updatePackageInstalled();
    void refusedBackupCommand();
    void silentProgressService();
    void unsafeBackupNameIsNotFetched();
    void overlongHostIsRefused();
    void lostFtpServer();

private:
    // Dropped in cleanup after each test, so the window is gone before the servers it talks to are
    // destroyed.
    std::unique_ptr<Vaultkeep> m_window;
    std::unique_ptr<CncSim> m_sim;
    std::unique_ptr<FtpFixture> m_ftp;
    QString m_backups;
};

// The password goes into the environment and the current directory moves to the scratch folder
// before a window exists. The simulator starts ahead of the FTP server, which is told to leave
// "sync" to it.
void TestVaultkeepWindow::initTestCase()
{
    qputenv("CNC_LOGIN_PASSWORD", kPassword);
    QDir::setCurrent(testenv::scratchDir());
    m_sim = std::make_unique<CncSim>();
    QVERIFY(m_sim->start());
    // The simulator's command server answers the runner's "sync".
    m_ftp = std::make_unique<FtpFixture>();
    QVERIFY(m_ftp->start(FtpFixture::Sync::Absent));
    m_backups = testenv::scratchDir() + "/backups";
    QDir().mkpath(m_backups);
    QDir().mkpath(m_ftp->ftpHome() + "/updata");
}

void TestVaultkeepWindow::init()
{
    // Otherwise the window would start with the host and folder that an earlier test typed in.
    QFile::remove("dialogProtocol.ini");
    QVERIFY(m_ftp->clearGetFaults());
    // Uploaded again for each test, because starting a backup writes check states into the list on
    // the server.
    QVERIFY(m_ftp->putFile(kRemoteList, kList));
    QVERIFY(m_sim->clearFaults());
    QVERIFY(m_sim->control({{"cmd", "services_reset"}}).value("ok").toBool());
    // Tests read this variable to see how far a backup got: 0 means none was started, 1003 that
    // one was, and 1004 that the window saw it finish.
    QVERIFY(m_sim->setVar(120130, 0));
    // With this job the window shows ch1 but not ch2 until a test changes the channel count. The
    // step of 50 makes the progress go from 50 to 100.
    QVERIFY(m_sim->control({{"cmd", "backup_job"}, {"ftp_root", m_ftp->root()}, {"name", "bk_1214.tar"},
                            {"data", latin1(backupBytes())}, {"channels", 1}, {"step", 50},
                            {"updata", m_ftp->ftpHome() + "/updata"}, {"message", "同步完成!"}})
                .value("ok")
                .toBool());
    m_window = std::make_unique<Vaultkeep>();
    m_window->resize(700, 480);
    m_window->show();
}

// Runs after a failed test too. The window may be missing then, as init returns at its first
// failed check, before it creates one.
void TestVaultkeepWindow::cleanup()
{
    // The password is never shown.
    if (m_window)
        QVERIFY(!info(m_window.get()).contains(kPassword));
    m_window.reset();
}

void TestVaultkeepWindow::newWindowFieldsAndSettings()
{
    // The window from init is closed first, so the settings below are there when the new one is
    // built and can't be overwritten by the old one.
    m_window.reset();
    {
        // The inner block ends the life of this object, which writes the values to the file before
        // the window reads them.
        QSettings settings("dialogProtocol.ini", QSettings::IniFormat);
        settings.setIniCodec(QTextCodec::codecForName("UTF-8"));
        settings.setValue("/Protocol/IPAddress", "192.168.0.150");
        settings.setValue("/VaultkeepInf/deviceIp", "10.1.2.3");
        settings.setValue("/VaultkeepInf/kxBinFilePath", "/data/备份");
    }
    m_window = std::make_unique<Vaultkeep>();
    QVERIFY(m_window->findChild<QObject*>("Vaultkeep") || m_window->objectName() == "Vaultkeep");
    // The window's own deviceIp wins over the address in the Protocol group.
    QCOMPARE(testenv::widget<QLineEdit>(m_window.get(), "deviceip")->text(), QStringLiteral("10.1.2.3"));
    QCOMPARE(testenv::widget<QLineEdit>(m_window.get(), "kxbinPath")->text(), QStringLiteral("/data/备份"));
    QCOMPARE(testenv::widget<QTreeWidget>(m_window.get(), "treeWidget")->topLevelItemCount(), 0);
    QCOMPARE(testenv::widget<QProgressBar>(m_window.get(), "progressBar")->value(), 0);
    QVERIFY(!m_window->isWatching());

    QTest::keyClicks(testenv::widget<QLineEdit>(m_window.get(), "deviceip"), "9");
    QCOMPARE(settingsValue("/VaultkeepInf/deviceIp"), QStringLiteral("10.1.2.39"));
    testenv::widget<QLineEdit>(m_window.get(), "kxbinPath")->setText(m_backups);
    QCOMPARE(settingsValue("/VaultkeepInf/kxBinFilePath"), m_backups);
    // Editing the window's host must leave the address of the Protocol group alone.
    QCOMPARE(settingsValue("/Protocol/IPAddress"), QStringLiteral("192.168.0.150"));
}

// A change to a parent's check state goes down to its children, but a child's change does not go
// up. Filling the tree must not trigger this, or stored child states would be lost.
void TestVaultkeepWindow::checkStatesGoDown()
{
    m_window->selectAllTopTree(true);  // empty tree: nothing happens
    m_window->setCncIp(m_ftp->host());
    QCOMPARE(topNames(m_window.get()), (QStringList{"系统参数", "ch1", "plc"}));
    auto* tree = testenv::widget<QTreeWidget>(m_window.get(), "treeWidget");
    QTreeWidgetItem* top = tree->topLevelItem(0);
    QCOMPARE(top->childCount(), 2);
    QCOMPARE(top->child(1)->checkState(0), Qt::Checked);  // the stored state stands
    top->setCheckState(0, Qt::Checked);
    QCOMPARE(top->child(0)->checkState(0), Qt::Checked);
    QCOMPARE(top->child(1)->checkState(0), Qt::Checked);
    // Unchecking one child leaves the parent checked.
    top->child(0)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(top->checkState(0), Qt::Checked);
    // Acts on the top items; the children follow through the same downward rule.
    m_window->selectAllTopTree(false);
    QCOMPARE(top->child(1)->checkState(0), Qt::Unchecked);
}

void TestVaultkeepWindow::refreshShowsChannelsOfTheController()
{
    // The window takes the number of channels from this variable: with 2, ch2 appears, and with 0
    // further below ch1 goes as well.
    QVERIFY(m_sim->setVar(144202, 2));
    // The call returns only when the list is fetched and the tree filled, so the checks after it
    // need no waiting.
    m_window->setCncIp(m_ftp->host());
    QCOMPARE(topNames(m_window.get()), (QStringList{"系统参数", "ch1", "ch2", "plc"}));
    auto* tree = testenv::widget<QTreeWidget>(m_window.get(), "treeWidget");
    // Several paths of one item are joined by line feeds in the second column.
    QCOMPARE(tree->topLevelItem(1)->text(1), QStringLiteral("/orva/usr/sys0001/prog\n/orva/usr/sys0001/macro"));
    QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
    QCOMPARE(testenv::widget<QProgressBar>(m_window.get(), "progressBar")->value(), 100);
    QVERIFY(info(m_window.get()).contains("已经完成下载"));

    // The controller's list changed: the next showing fetches it again.
    QVERIFY(m_sim->setVar(144202, 0));
    m_window->setCncIp(m_ftp->host());
    QCOMPARE(topNames(m_window.get()), (QStringList{"系统参数", "plc"}));
    testenv::screenshot(m_window.get(), "vaultkeep_refreshed");
}

// Follows a backup from one click to the saved file. The test never calls setCncIp: this action
// fetches the list for the host in the field, checks every item, sends the list back and starts
// the backup before trigger returns.
void TestVaultkeepWindow::backupFollowedAndFetched()
{
    testenv::widget<QLineEdit>(m_window.get(), "kxbinPath")->setText(m_backups);
    testenv::widget<QLineEdit>(m_window.get(), "deviceip")->setText(m_ftp->host());
    // A copy left by an earlier run would let the final comparison pass without a download.
    QFile::remove(m_backups + "/bk_1214.tar");
    action(m_window.get(), "一键全部备份")->trigger();
    QVERIFY(m_window->isWatching());
    QCOMPARE(m_sim->var(120130), 1003);

    // Every item shown went back checked; the hidden channel-2 item kept its value.
    QSettings returned(m_ftp->localPath(kRemoteList), QSettings::IniFormat);
    for (const char* key : {"0/.checked", "0/child.00/.checked", "0/child.01/.checked", "1/.checked", "3/.checked"})
        QCOMPARE(returned.value(key).toString(), QStringLiteral("true"));
    QCOMPARE(returned.value("2/.checked").toString(), QStringLiteral("false"));
    QVERIFY(m_sim->received("command").contains(QByteArray("sync")));

    // This message comes last, after the download, so the state checked below is final.
    QTRY_VERIFY_WITH_TIMEOUT(info(m_window.get()).contains("备份已保存到"), kWait);
    QVERIFY(info(m_window.get()).contains("[bk_1214.tar]同步完成!"));
    QVERIFY(!m_window->isWatching());
    QCOMPARE(m_sim->var(120130), 1004);
    QCOMPARE(testenv::readFile(m_backups + "/bk_1214.tar"), backupBytes());
    QCOMPARE(testenv::widget<QProgressBar>(m_window.get(), "progressBar")->value(), 100);
    testenv::screenshot(m_window.get(), "vaultkeep_backup_fetched");
}

void TestVaultkeepWindow::brokenBackupDownloadKeepsEarlierFile_data()
{
    using Fault = FtpFixture::GetFault;
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("wait");
    // 226 is the FTP reply for a completed transfer. The server claims success after half the
    // file, so the window has to compare the bytes received with the expected size.
    QTest::newRow("half the bytes, then 226")
        << int(Fault::Reply226) << "下载出现错误：Downloading file failed: received 150000 of 300000 bytes" << kWait;
    // Given up once nothing has moved for the window's stall time.
    QTest::newRow("half the bytes, then silence") << int(Fault::Stall) << "传输无响应，已中止" << 2 * kWait;
}

void TestVaultkeepWindow::brokenBackupDownloadKeepsEarlierFile()
{
    QFETCH(int, end);
    QFETCH(QString, said);
    QFETCH(int, wait);
    const QString name = "short226-bk.tar";
    // Five copies make 350000 bytes, cut to 300000, so the fault at 150000 falls exactly halfway.
    const QByteArray backup = backupBytes().repeated(5).left(300000);
    QVERIFY(m_sim->control({{"cmd", "backup_job"}, {"name", name}, {"data", latin1(backup)}}).value("ok").toBool());
    // The fault is tied to the backup's path, so the list download before it still works.
    QVERIFY(m_ftp->setGetFault("/backup/" + name, {150000, FtpFixture::GetFault::End(end)}));
    testenv::widget<QLineEdit>(m_window.get(), "kxbinPath")->setText(m_backups);
    testenv::widget<QLineEdit>(m_window.get(), "deviceip")->setText(m_ftp->host());
    // A file of the same name is already there. A failed download must leave it as it was, so new
    // data can't be written straight over it.
    QVERIFY(testenv::writeFile(m_backups + "/" + name, "the user's earlier backup"));

    action(m_window.get(), "一键全部备份")->trigger();
    QVERIFY(m_window->isWatching());
    QTRY_VERIFY2_WITH_TIMEOUT(info(m_window.get()).contains("备份下载失败"), qPrintable(info(m_window.get())), wait);
    QVERIFY2(info(m_window.get()).contains(said), qPrintable(info(m_window.get())));
    QVERIFY(!info(m_window.get()).contains("备份已保存到"));
    QVERIFY(!info(m_window.get()).contains("已经完成下载"));
    QCOMPARE(testenv::readFile(m_backups + "/" + name), QByteArray("the user's earlier backup"));
    // The pattern also matches the name with a suffix, so a partial file left beside the old one
    // would be found.
    QCOMPARE(QDir(m_backups).entryList({name + "*"}, QDir::Files), QStringList{name});
    QCOMPARE(testenv::widget<QProgressBar>(m_window.get(), "progressBar")->value(), 50);
    QVERIFY(!m_window->isWatching());
    testenv::screenshot(m_window.get(), end == FtpFixture::GetFault::Stall ? "vaultkeep_backup_stalled"
                                                                             : "vaultkeep_backup_short");
}

void TestVaultkeepWindow::updatePackageInstalled()
{
    testenv::widget<QLineEdit>(m_window.get(), "deviceip")->setText(m_ftp->host());
    const QString package = testenv::scratchDir() + "/kx-2.1.kxBin";
    const QByteArray bytes = backupBytes().repeated(3);
    QVERIFY(testenv::writeFile(package, bytes));
    // Connected before the upload starts, so that the first installation message is not missed.
    QSignalSpy installs(m_window.get(), &Vaultkeep::updataInf);
    m_window->updataCncPackage(package);
    // The upload is over when updataCncPackage returns, which is why the file on the server can be
    // compared at once. Only the installation is followed afterwards.
    QVERIFY(m_window->isWatching());
    QCOMPARE(testenv::readFile(m_ftp->ftpHome() + "/updata/kx-2.1.kxBin"), bytes);

    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isWatching(), kWait);
    QVERIFY(installs.size() >= 2);
    // Every message reports the current percent; the last one ends the watch at 0.
    QCOMPARE(installs.first().at(0).toInt(), 50);
    QCOMPARE(installs.first().at(1).toString(), QStringLiteral("update state... 50%"));
    // The closing signal carries 0 as its number while its text says 100%, so a receiver must not
    // take the number as the final progress. The bar itself stays at 100.
    QCOMPARE(installs.last().at(0).toInt(), 0);
    QCOMPARE(installs.last().at(1).toString(), QStringLiteral("update state... 100%"));
    QCOMPARE(testenv::widget<QProgressBar>(m_window.get(), "progressBar")->value(), 100);
    testenv::screenshot(m_window.get(), "vaultkeep_installed");
    QFile::remove(m_ftp->ftpHome() + "/updata/kx-2.1.kxBin");
}

void TestVaultkeepWindow::refusedBackupCommand()
{
    m_window->setCncIp(m_ftp->host());
    // Set after the refresh, so the error meets the backup command and not the fetching of the
    // list.
    QVERIFY(m_sim->setFault("error", 0, {{"code", 0xC4}, {"service", "protocol"}}));
    // Must be armed before the trigger: the message box is modal, and trigger does not return
    // until it is answered.
    testenv::clickNextMessageBox(QMessageBox::Ok);
    action(m_window.get(), "开始备份")->trigger();
    QCOMPARE(testenv::lastModalText(), QStringLiteral("备份失败，启动mendWell备份失败！"));
    QVERIFY(!m_window->isWatching());
    // Still the value from init, so the refused command did not mark a backup as started.
    QCOMPARE(m_sim->var(120130), 0);
}

void TestVaultkeepWindow::silentProgressService()
{
    m_window->setCncIp(m_ftp->host());
    QVERIFY(m_sim->control({{"cmd", "progress"}, {"mode", "silent"}}).value("ok").toBool());
    action(m_window.get(), "开始备份")->trigger();
    QVERIFY(m_window->isWatching());
    // Nothing in the test ends the watch; the window has to give up by itself when no reply comes.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isWatching(), kWait);
    QVERIFY(info(m_window.get()).contains("进度服务无应答"));
    QVERIFY(!info(m_window.get()).contains("备份已保存到"));
    // Stays at 1003, because the window never saw the backup finish and must not mark it so.
    QCOMPARE(m_sim->var(120130), 1003);
}

void TestVaultkeepWindow::unsafeBackupNameIsNotFetched()
{
    // The target is a subfolder, so that "../escaped" would land in m_backups, where the last
    // check looks for it.
    testenv::widget<QLineEdit>(m_window.get(), "kxbinPath")->setText(m_backups + "/inner");
    QDir().mkpath(m_backups + "/inner");
    QVERIFY(m_sim->control({{"cmd", "backup_job"}, {"name", "../escaped"}}).value("ok").toBool());
    m_window->setCncIp(m_ftp->host());
    action(m_window.get(), "开始备份")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(info(m_window.get()).contains("备份名称无效"), kWait);
    QVERIFY(!m_window->isWatching());
    // The backup did finish on the controller, so it is marked as such although its name is
    // refused and nothing is fetched.
    QCOMPARE(m_sim->var(120130), 1004);
    QVERIFY(!QFile::exists(m_backups + "/escaped"));
}

void TestVaultkeepWindow::overlongHostIsRefused()
{
    // One character more than a connect record holds, so the connection is refused before a server
    // matters. The refresh then has to fail openly, with an empty tree and the bar below 100.
    m_window->setCncIp("controller-20-chars!");
    QVERIFY(info(m_window.get()).contains("过长"));
    QVERIFY(info(m_window.get()).contains("备份列表下载失败"));
    QVERIFY(testenv::widget<QProgressBar>(m_window.get(), "progressBar")->value() < 100);
    QCOMPARE(testenv::widget<QTreeWidget>(m_window.get(), "treeWidget")->topLevelItemCount(), 0);
}

// Must stay the last test: tests run in the order of their declaration, and init does not start
// the FTP server again.
void TestVaultkeepWindow::lostFtpServer()
{
    // A good refresh comes first, so there is a list that could wrongly remain after the server is
    // lost.
    m_window->setCncIp(m_ftp->host());
    QCOMPARE(topNames(m_window.get()).size(), 3);
    m_ftp->stop();

    // No stale list, no backup started from it.
    m_window->setCncIp(m_ftp->host());
    QVERIFY(info(m_window.get()).contains("连接服务器出现错误"));
    QVERIFY(info(m_window.get()).contains("备份列表下载失败"));
    QCOMPARE(testenv::widget<QTreeWidget>(m_window.get(), "treeWidget")->topLevelItemCount(), 0);
    QVERIFY(testenv::widget<QProgressBar>(m_window.get(), "progressBar")->value() < 100);
    // Without a refreshed list this action only writes to the log and leaves the variable at 0.
    action(m_window.get(), "开始备份")->trigger();
    QVERIFY(info(m_window.get()).contains("备份列表尚未刷新"));
    QCOMPARE(m_sim->var(120130), 0);

    const QString package = testenv::scratchDir() + "/p.kxBin";
    QVERIFY(testenv::writeFile(package, "pkg"));
    // A failed upload must not start the watch, as there would be no installation to follow.
    m_window->updataCncPackage(package);
    QVERIFY(info(m_window.get()).contains("更新文件上传失败"));
    QVERIFY(!m_window->isWatching());
    testenv::screenshot(m_window.get(), "vaultkeep_ftp_lost");
}

// Creates a QApplication, which the widgets need.
QTEST_MAIN(TestVaultkeepWindow)
#include "test_vaultkeep_window.moc"
