// The update-package page offscreen: settings and recent folders, the send
// question, a failed upload, following an installation on the simulator's
// progress service, and building system and application packages.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeView>
#include <QUuid>
#include <QtTest>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "cncsim.h"
#include "filemanagerhmi.h"
#include "modalanswer.h"
#include "packagetool.h"
#include "privatenet.h"
#include "programdir.h"
#include "sftpfileopreator.h"
#include "sftpfixture.h"
#include "silentport.h"
#include "testenv.h"
#include "ui_filemanagerhmi.h"
#include "writerrig.h"

namespace {

// Works FileManagerHMI through its form, its slots called by name and its operator's signals, then
// checks the widgets, the stored settings and the packages on disk. The page's dialogs block in
// their own event loop, so an answer is always queued before the action that opens the dialog;
// otherwise the test would hang there. init empties the work folder and the settings before each
// test, and a page is made afterwards. Network tests meet the simulator, an SFTP server or a
// deliberately bad peer inside the private network that main enters.
void writeFile(const QString& path, const QByteArray& data = "data")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
}

// Leaves out folder entries, whose names end in a slash, and sorts the rest, so comparisons do not
// depend on the order in the archive. A zip that cannot be opened gives an empty list.
QStringList zipNames(const QString& zipPath)
{
    QuaZip zip(zipPath);
    QStringList names;
    if (!zip.open(QuaZip::mdUnzip))
        return names;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile())
        if (!zip.getCurrentFileName().endsWith('/'))
            names << zip.getCurrentFileName();
    names.sort();
    return names;
}

// Follows the program folder, so it is right only after initTestCase has set that.
QString settingsFile()
{
    return cnc::programDir() + "/dialogProtocol.ini";
}

// A package whose description is the given object.
QString makePackage(const QString& folder, const QJsonObject& info)
{
    // The description goes where the page later looks for it. par.ini with the content "par" lets
    // applicationPackage recognise this file after a merge.
    writeFile(folder + "/orva/system/config/packageInf.json", QJsonDocument(info).toJson());
    writeFile(folder + "/orva/usr/hmi/ini/par.ini", "par");
    PackageTool tool;
    tool.autoSend = true;
    // The package lies beside its folder: work/app becomes work/app.kxBin. That path is returned
    // even when packing fails, after a warning.
    const QString zip = folder + ".kxBin";
    if (!tool.zipFolder(folder, zip))
        qWarning("makePackage failed");
    return zip;
}

// Keeps the event loop running while it waits, and asks the condition a last time after the limit.
bool waitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QTest::qWait(20);
    return done();
}

// Runs action, answering each message box with OK and any other dialog
// (the package notes) with its OK button: the boxes' texts.
QStringList boxTextsDuring(const std::function<void()>& action)
{
    QStringList texts;
    testenv::answerModalsDuring(
        [&texts](QWidget* w) {
            // Message boxes are tried first because their text is wanted. Other dialogs are known
            // by a child button named "OK" and add nothing to the list, so its size is the number
            // of message boxes.
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                texts << box->text();
                testenv::clickMessageBoxButton(box, QMessageBox::Ok);
            } else if (auto* ok = w->findChild<QPushButton*>("OK")) {
                ok->click();
            }
        },
        action);
    return texts;
}

// Answers the next modal box with a button of this text, remembering its text.
void clickButton(const QString& text, QString* boxText = nullptr)
{
    // The handler runs after this function has returned, so it captures by copy. boxText is a bare
    // pointer: its string must live until the box has been answered.
    testenv::answerNextModal([=](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && boxText)
            *boxText = box->text();
        // Button texts may carry a shortcut mark, so "&OK" has to match "OK". text() returns a
        // copy, and removing the mark leaves the button as it was.
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
            if (b->text().remove('&') == text) {
                b->click();
                return;
            }
        // Without a matching button the dialog is rejected, so the test fails on its checks
        // instead of waiting in the modal loop.
        qWarning("no button %s", qPrintable(text));
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
    });
}

}  // namespace

class TestUpdatePage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Kept apart from the work folder, which init deletes before each test.
        cnc::setProgramDir(testenv::scratchDir() + "/program");
        QDir().mkpath(cnc::programDir() + "/noteIni");
        work = testenv::scratchDir() + "/work";
    }

    // Resets the settings file and the work folder and nothing else. Whatever else a test puts in
    // the program folder it has to remove itself, as the fileUpdata.ini test does.
    void init()
    {
        QFile::remove(settingsFile());
        QDir(work).removeRecursively();
        QDir().mkpath(work);
    }

    void firstStartAndRecentFolders()
    {
        {
            FileManagerHMI page;
            page.show();
            Ui::FileManagerHMI* ui = page.form();
            QCOMPARE(ui->pathComboBox->count(), 0);
            QVERIFY(ui->IPAddress->text().isEmpty());
            QVERIFY(!ui->autoSend->isChecked());
            QCOMPARE(ui->tabWidget->currentIndex(), 0);
            QCOMPARE(ui->sendType->currentIndex(), 0);
            QVERIFY(ui->updateState->isHidden());
            QVERIFY(ui->updateProcess->isHidden());
            QCOMPARE(ui->channelCnt->value(), 2);
            QCOMPARE(ui->channelCnt->maximum(), 99);

            ui->IPAddress->setText("192.168.10.9");
            // The slot is called by name, as the combo box would, and the folders need not exist.
            // The list keeps five entries, newest first, so f1 to f6 leave f6, f5, f4, f3, f2.
            for (int i = 1; i <= 6; ++i)
                QMetaObject::invokeMethod(&page, "on_pathComboBox_activated", Q_ARG(QString, work + QString("/f%1").arg(i)));
            // A folder already listed moves to the front instead of appearing twice: f3, f6, f5,
            // f4, f2.
            QMetaObject::invokeMethod(&page, "on_pathComboBox_activated", Q_ARG(QString, work + "/f3"));
            QStringList shown;
            for (int i = 0; i < ui->pathComboBox->count(); ++i)
                shown << ui->pathComboBox->itemText(i).mid(work.size() + 1);
            QCOMPARE(shown, QStringList({"f3", "f6", "f5", "f4", "f2"}));
            QCOMPARE(ui->pathComboBox->currentIndex(), 0);
            // Read while the page is still open, so the values were stored when the folder was
            // chosen and not on closing.
            QSettings s(settingsFile(), QSettings::IniFormat);
            QCOMPARE(s.value("FileManage/LastOpenpath0").toString(), work + "/f3");
            QCOMPARE(s.value("FileManage/LastOpenpath4").toString(), work + "/f2");
            QCOMPARE(s.value("FileManage/IP").toString(), QString("192.168.10.9"));
        }
        // Only non-empty entries come back, and the switches from the file.
        QSettings s(settingsFile(), QSettings::IniFormat);
        // The first page is gone by now and can store nothing over these values. Blanking entry 1,
        // which is f6, leaves a gap: the later entries must still be read, which makes four.
        s.setValue("FileManage/LastOpenpath1", "");
        s.setValue("FileManage/AutoSend", true);
        s.setValue("FileManage/PackageType", 1);
        s.setValue("FileManage/sendType", 1);
        // Written out before the second page is made, since that page takes its settings without
        // being shown.
        s.sync();
        FileManagerHMI page;
        Ui::FileManagerHMI* ui = page.form();
        QCOMPARE(ui->pathComboBox->count(), 4);
        QCOMPARE(ui->pathComboBox->currentText(), work + "/f3");
        QCOMPARE(ui->IPAddress->text(), QString("192.168.10.9"));
        QVERIFY(ui->autoSend->isChecked());
        // Automatic sending makes the manual send button needless, so it is hidden. Switching it
        // off below brings the button back and stores the change at once.
        QVERIFY(ui->ftpSendBtn->isHidden());
        QVERIFY(ui->sendLabel->isHidden());
        QCOMPARE(ui->tabWidget->currentIndex(), 1);
        QCOMPARE(ui->sendType->currentIndex(), 1);
        ui->autoSend->setChecked(false);
        QVERIFY(!ui->ftpSendBtn->isHidden());
        QCOMPARE(QSettings(settingsFile(), QSettings::IniFormat).value("FileManage/AutoSend").toBool(), false);
    }

    void sendQuestionAndFailedUpload()
    {
        const QString zip = makePackage(work + "/app", {{"publisher", "Li"}, {"Co", "ORVA"},
                                                       {"datetime", "2026/12/14 9:5:3"}, {"notes", "one\ntwo"}});
        FileManagerHMI page;
        page.resize(777, 512);
        page.show();
        Ui::FileManagerHMI* ui = page.form();
        ui->IPAddress->setText(testenv::controllerAddress());
        QString question;
        // Queued first, because sendPackage does not return until its question is answered.
        clickButton("Cancel", &question);
        QMetaObject::invokeMethod(&page, "sendPackage", Q_ARG(QString, zip));
        // The package's own description fills the question. The date is shown as written, without
        // padding 9:5:3, and the line break in the notes is kept.
        const QString expected = QString::fromUtf8("确定发送更新包app.kxBin到控制器?\n=========================\n"
                                                   "发布人: Li\n公司: ORVA\n日期: 2026/12/14 9:5:3\n备注: one\ntwo");
        QCOMPARE(question, expected);
        // The log opens with the local file and its target, which is the fixed remote folder plus
        // the file name. Even a cancelled send fills it and hides the tree.
        QCOMPARE(ui->updateState->toPlainText(), zip + "\n/home/ftp/updata/app.kxBin");
        QCOMPARE(ui->updateProcess->value(), 0);
        QVERIFY(ui->treeView->isHidden());
        QVERIFY(!page.isFollowing());

        // No sshd answers: the error stays in the log and nothing is followed.
        clickButton("OK");
        QMetaObject::invokeMethod(&page, "sendPackage", Q_ARG(QString, zip));
        QVERIFY(waitFor([&] { return ui->updateState->toPlainText().contains("Connect error:"); }, 20000));
        // Leaves time for a following that should not start.
        QTest::qWait(300);
        QVERIFY(!page.isFollowing());
        QCOMPARE(ui->updateProcess->value(), 0);
        // The log begins anew: had the second send been appended, the two lines of the cancelled
        // one would come first.
        QVERIFY(ui->updateState->toPlainText().startsWith(zip + "\n/home/ftp/updata/app.kxBin\nresetConnect"));
        testenv::screenshot(&page, "update_page_failed_upload");
    }

    void sendUploadAndFollowEndToEnd()
    {
        // The real chain: the send question, the operator's SFTP upload as
        // "root" with the controller password, then following the
        // installation that the simulator plays once the package lies in
        // the update folder.
        qputenv("CNC_LOGIN_PASSWORD", QUuid::createUuid().toByteArray(QUuid::Id128));
        QFile::remove(cnc::programDir() + "/sshKnownHosts");
        SftpFixture sftp(testenv::controllerAddress());
        QVERIFY(sftp.start());
        CncSim sim(testenv::controllerAddress());
        QVERIFY(sim.start());
        // The server's update folder as a path on this disk. The simulator is told to watch it,
        // which is how an upload sets off the installation.
        const QString updata = sftp.localPath("/home/ftp/updata");
        QVERIFY(sim.control({{"cmd", "backup_job"}, {"updata", updata}, {"step", 25}}).value("ok").toBool());
        const QString zip = makePackage(work + "/app", {{"publisher", "Li"}, {"notes", "e2e"}});
        FileManagerHMI page;
        page.resize(777, 512);
        page.show();
        Ui::FileManagerHMI* ui = page.form();
        ui->IPAddress->setText(sftp.host());
        const QStringList normal{"resetConnect", "m_connection->connectToHost()", "out", "Connected!",
                                 "handleChannelInitialized()"};

        // No update folder: the upload fails, its error stays in the log and
        // no installation is followed.
        QString question;
        clickButton("OK", &question);
        QMetaObject::invokeMethod(&page, "sendPackage", Q_ARG(QString, zip));
        QVERIFY(question.contains(QString::fromUtf8("备注: e2e")));
        // Two path lines and the five normal steps make seven, so an eighth line is the error.
        QVERIFY2(waitFor([&] { return ui->updateState->toPlainText().split('\n').size() > 2 + normal.size(); }, 30000),
                 qPrintable(ui->updateState->toPlainText()));
        // Gives a false success or a wrongly started following time to appear before the checks.
        QTest::qWait(1500);
        QStringList lines = ui->updateState->toPlainText().split('\n');
        qInfo("failed upload: %s", qPrintable(lines.join(" | ")));
        QCOMPARE(lines.mid(0, 2 + normal.size()), QStringList({zip, "/home/ftp/updata/app.kxBin"}) + normal);
        QVERIFY(!lines.at(2 + normal.size()).isEmpty());
        QVERIFY(!lines.contains("Opreator Sucess!"));
        QVERIFY(!page.isFollowing());
        QVERIFY(ui->updateProcess->value() < 100);
        // No progress request reached the simulator, which confirms from the other side that
        // nothing was followed.
        QVERIFY(sim.received("progress").isEmpty());
        // The log is shown to the user, so the password must not turn up in it.
        QVERIFY(!ui->updateState->toPlainText().contains(qgetenv("CNC_LOGIN_PASSWORD")));
        testenv::screenshot(&page, "update_page_e2e_failed_upload");

        // With the folder: uploaded whole, then followed to 100 %.
        QVERIFY(QDir().mkpath(updata));
        clickButton("OK");
        QMetaObject::invokeMethod(&page, "sendPackage", Q_ARG(QString, zip));
        // Percentage and message come in separate replies, so either may arrive first; both are
        // awaited.
        QVERIFY2(waitFor([&] { return ui->updateState->toPlainText().contains("update state... 100%")
                                      && ui->updateProcess->value() == 100; }, 60000),
                 qPrintable(ui->updateState->toPlainText()));
        QVERIFY(page.isFollowing());
        QCOMPARE(testenv::readFile(updata + "/app.kxBin"), testenv::readFile(zip));
        lines = ui->updateState->toPlainText().split('\n');
        // The upload's lines are gone. After four messages the log still has two lines, a heading
        // and the latest message, so each message replaces the one before.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).contains(QString::fromUtf8("发送到控制器")));
        const QList<QByteArray> asked = sim.received("progress");
        // Four steps with one 'x' for the percentage and one 'y' for the message make eight
        // requests. The loop checks that the two strictly alternate, beginning with 'x'.
        QVERIFY(asked.size() >= 8);  // four steps of 25 %, each with its message
        for (int i = 0; i < asked.size(); ++i)
            QCOMPARE(asked.at(i), QByteArray(i % 2 ? "y" : "x"));
        testenv::screenshot(&page, "update_page_e2e_installed");
        // The environment is shared by the whole process, so the password is taken out for the
        // tests that follow.
        qunsetenv("CNC_LOGIN_PASSWORD");
    }

    void followInstallation()
    {
        CncSim sim(testenv::controllerAddress());
        QVERIFY(sim.start());
        // fromLatin1 over the UTF-8 bytes turns each byte into one character, so the JSON carries
        // the reply byte by byte.
        QVERIFY(sim.control({{"cmd", "progress"},
                             {"script", QJsonObject{{"x", QJsonArray{"57"}},
                                                    {"y", QJsonArray{QString::fromLatin1(QString::fromUtf8("正在安装 orva-cnc").toUtf8())}}}}})
                    .value("ok").toBool());
        FileManagerHMI page;
        page.resize(777, 512);
        page.show();
        Ui::FileManagerHMI* ui = page.form();
        ui->IPAddress->setText(sim.host());
        // The page as a send leaves it: tree hidden, log and bar shown.
        clickButton("Cancel");
        // The file does not exist, as init has emptied the folder. The page still switches to the
        // log, and Cancel ends the send.
        QMetaObject::invokeMethod(&page, "sendPackage", Q_ARG(QString, work + "/app.kxBin"));
        QVERIFY(ui->treeView->isHidden());
        // The two signals are emitted by hand in place of a real upload. Reaching 100 is what
        // starts the following.
        emit page.operatorObject()->opreatorInf("Opreator Sucess!");
        emit page.operatorObject()->opreatorProgress(100);
        QVERIFY(page.isFollowing());
        // No event loop has run since the signal, so this is the upload's 100. The 57 below can
        // come only from the progress service.
        QCOMPARE(ui->updateProcess->value(), 100);
        QVERIFY(waitFor([&] { return ui->updateProcess->value() == 57; }));
        QVERIFY(waitFor([&] { return ui->updateState->toPlainText().contains(QString::fromUtf8("正在安装")); }));
        const QStringList lines = ui->updateState->toPlainText().split('\n');
        QCOMPARE(lines.size(), 2);
        // The heading has fifteen stars on both sides; the last number of the date and of the time
        // may have one digit or two.
        QVERIFY2(QRegularExpression(QString::fromUtf8(
                     R"(^\*{15}\[ 发送到控制器: \d\d/\d\d/\d{1,2} \d\d:\d\d:\d{1,2} \]\*{15}$)"))
                     .match(lines.at(0)).hasMatch(), qPrintable(lines.at(0)));
        QCOMPARE(lines.at(1), QString::fromUtf8("正在安装 orva-cnc"));
        QVERIFY(!ui->updateState->toPlainText().contains("Opreator Sucess!"));
        testenv::screenshot(&page, "update_page_installing");
        QList<QByteArray> asked = sim.received("progress");
        QVERIFY(asked.size() >= 2);
        for (int i = 0; i < asked.size(); ++i)
            QCOMPARE(asked.at(i), QByteArray(i % 2 ? "y" : "x"));

        // A message cut at its zero byte; an unknown reply asks for 'x' again;
        // a percent outside 0..100 leaves the bar.
        QVERIFY(sim.control({{"cmd", "progress"}, {"raw", QJsonArray{"x101", QString::fromLatin1("ydone\0tail", 10), "z", "x88"}}})
                    .value("ok").toBool());
        // The replies are used in turn: 101 leaves the bar alone, the text is shown as "done", "z"
        // leads to another 'x', and 88 then sets the bar. The explicit length 10 above carries the
        // text past its zero byte.
        QVERIFY(waitFor([&] { return ui->updateProcess->value() == 88; }));
        QVERIFY(ui->updateState->toPlainText().endsWith("\ndone"));

        // Without replies no further request goes out.
        QVERIFY(sim.control({{"cmd", "progress"}, {"mode", "silent"}}).value("ok").toBool());
        // A request already on its way may still arrive, so the count is taken after a pause. It
        // must then stand still for a second, because the next request waits for a reply.
        QTest::qWait(500);
        const int before = sim.received("progress").size();
        QTest::qWait(1000);
        QCOMPARE(sim.received("progress").size(), before);

        // A new send stops the following before it asks.
        clickButton("Cancel");
        // The question is cancelled here, and the old following has ended all the same.
        QMetaObject::invokeMethod(&page, "sendPackage", Q_ARG(QString, work + "/none.kxBin"));
        QVERIFY(!page.isFollowing());
    }

    void progressServiceFailureIsReported_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::newRow("silent host") << "silent";
        QTest::newRow("nothing listens") << "absent";
        QTest::newRow("hangs up") << "hangs up";
        // An address from the range reserved for documentation, used as the host itself. The other
        // rows name how a peer at the controller's address behaves.
        QTest::newRow("no route") << "192.0.2.1";
    }
    void progressServiceFailureIsReported()
    {
        QFETCH(QString, peer);
        const QString host = peer.startsWith("192.") ? peer : testenv::controllerAddress();
        // Both peers are declared for the whole test, so whichever one is opened stays up until
        // the page has given up.
        testenv::SilentPort silent;
        QTcpServer hangUp;
        if (peer == "silent")
            QVERIFY(silent.open(host, FileManagerHMI::kProgressPort));
        if (peer == "hangs up") {
            QVERIFY(hangUp.listen(QHostAddress(host), FileManagerHMI::kProgressPort));
            // Closes as soon as the connection comes in, without waiting for a request.
            connect(&hangUp, &QTcpServer::newConnection, [&] { hangUp.nextPendingConnection()->close(); });
        }
        FileManagerHMI page;
        Ui::FileManagerHMI* ui = page.form();
        ui->IPAddress->setText(host);
        QElapsedTimer t;
        t.start();
        // Starts the following without any upload.
        emit page.operatorObject()->opreatorProgress(100);
        QVERIFY(t.elapsed() < 1000);  // the window never waits for the connect
        QVERIFY(page.isFollowing());
        QCOMPARE(ui->updateProcess->value(), 100);
        // Each connect has a bounded wait; then the log says why and the
        // following ends.
        QVERIFY2(waitFor([&] { return !page.isFollowing(); }, 10000), qPrintable(ui->updateState->toPlainText()));
        const QString log = ui->updateState->toPlainText();
        qInfo("%s", qPrintable(log));
        QVERIFY2(log.contains(QString::fromUtf8("连接进度服务失败,原因:")), qPrintable(log));
        // Something has to come after the word for "reason", not the bare prefix.
        QVERIFY(!log.endsWith(QString::fromUtf8("原因:")));
        // The upload did succeed, so the failed following leaves its 100 in place.
        QCOMPARE(ui->updateProcess->value(), 100);
    }

    void applicationPackage()
    {
        FileManagerHMI page;
        page.show();
        Ui::FileManagerHMI* ui = page.form();
        const QString src = work + "/app";
        QDir().mkpath(src);
        QMetaObject::invokeMethod(&page, "on_pathComboBox_activated", Q_ARG(QString, src));
        // Makes the folders to fill in: two for the default channel count of 2, plus the shared,
        // HMI and system package folders.
        ui->generateCncPath->click();
        QStringList made = QDir(src).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        made.sort();
        QStringList want = QString::fromUtf8("人机界面资料(hmi) 通道1用户资料(sys0001) 通道2用户资料(sys0002) "
                                             "通道公用(sys0000) 系统资料更新包(sys)").split(' ');
        // Both lists are sorted, since the order of a folder listing need not match the one
        // written here.
        want.sort();
        QCOMPARE(made, want);

        const QString hmi = src + QString::fromUtf8("/人机界面资料(hmi)/");
        // The suffix decides the place: the four program suffixes go to program, in capitals or
        // not, and .ini goes to ini. tool.bin and nosuffix have no place and are left out without
        // stopping the pack, as the list below shows.
        for (const char* name : {"O100.CNC", "main.NC", "a.dnc", "b.ncd", "par.ini", "tool.bin", "nosuffix"})
            writeFile(hmi + name, "staged");
        writeFile(src + QString::fromUtf8("/通道2用户资料(sys0002)/tool.TXT"));
        // A channel without a folder is passed over and is no error.
        ui->channelCnt->setValue(3);  // channel 3 has no folder
        // A system package whose par.ini replaces the staged one.
        const QString sysPackage = makePackage(work + "/syspkg", {{"publisher", "x"}});
        QFile::copy(sysPackage, src + QString::fromUtf8("/系统资料更新包(sys)/sys.kxBin"));

        QString done;
        clickButton("OK", &done);
        ui->packageCncPath->click();
        QCOMPARE(done, QString::fromUtf8("打包完成!"));
        QCOMPARE(zipNames(work + "/app.kxBin"),
                 QStringList({"orva/system/config/packageInf.json", "orva/usr/hmi/ini/par.ini",
                              "orva/usr/hmi/program/O100.CNC", "orva/usr/hmi/program/a.dnc", "orva/usr/hmi/program/b.ncd",
                              "orva/usr/hmi/program/main.NC", "orva/usr/sys0002/txt/tool.TXT"}));
        // The staging trees are removed after a good pack too, both in the source folder and in
        // the system package folder.
        QVERIFY(!QDir(src + "/orva").exists());
        QVERIFY(!QDir(src + QString::fromUtf8("/系统资料更新包(sys)/orva")).exists());
        QVERIFY(PackageTool::unzipPackage(work + "/app.kxBin", work + "/check"));
        QFile par(work + "/check/orva/usr/hmi/ini/par.ini");
        QVERIFY(par.open(QIODevice::ReadOnly));
        // "par" comes from the system package and "staged" from the HMI folder, so the system
        // package was merged over the staged files.
        QCOMPARE(par.readAll(), QByteArray("par"));

        // Two system packages: packing stops and leaves no staging tree.
        QFile::copy(sysPackage, src + QString::fromUtf8("/系统资料更新包(sys)/sys2.kxBin"));
        QString warning;
        clickButton("OK", &warning);
        ui->packageCncPath->click();
        QCOMPARE(warning, QString::fromUtf8("发现多个系统更新包，不知道应该选择哪一个，打包终止。"));
        QVERIFY(!QDir(src + "/orva").exists());

        // Emptying asks first, naming the folder.
        QString ask;
        clickButton("Cancel", &ask);
        ui->clearCncPath->click();
        QVERIFY(ask.contains(src));
        QVERIFY(QDir(src + QString::fromUtf8("/人机界面资料(hmi)")).exists());
        clickButton("OK");
        ui->clearCncPath->click();
        // Emptying keeps the folder itself and removes what is in it.
        QVERIFY(QDir(src).exists());
        QVERIFY(QDir(src).isEmpty());
    }

    void controllerTreeSourceIsPackedAndKept()
    {
        FileManagerHMI page;
        page.show();
        Ui::FileManagerHMI* ui = page.form();
        // A copy of a controller's tree, as the learning action reads it.
        const QString src = work + "/copy";
        // Each file gets its own path as content, so a swapped or altered file would be noticed
        // below. .keep does not go into the package.
        const QStringList own{"orva/system/config/gCode.ini", "orva/sys0001/program/O1.cnc",
                              "orva/usr/hmi/par.ini", "orva/.keep"};
        for (const QString& f : own)
            writeFile(src + "/" + f, f.toUtf8());
        // Gives par.ini its place in the package. The file lies outside what init resets, so it is
        // removed at the end.
        writeFile(cnc::programDir() + "/noteIni/fileUpdata.ini", "[General]\npar.ini=/orva/usr/hmi/\n");
        QMetaObject::invokeMethod(&page, "on_pathComboBox_activated", Q_ARG(QString, src));
        QString done;
        testenv::answerNextModal([&](QWidget* notes) {
            // The answer to the closing box is queued before the notes are accepted, because that
            // click lets packing go on to the box.
            clickButton("OK", &done);
            notes->findChild<QPushButton*>("OK")->click();
        });
        ui->zip->click();
        QCOMPARE(done, QString::fromUtf8("打包完成!"));
        // Staged under "orva/" alone; the user's tree is neither packed raw nor touched.
        QCOMPARE(zipNames(work + "/copy.kxBin"),
                 QStringList({"orva/sys0001/program/O1.cnc", "orva/system/config/gCode.ini",
                              "orva/system/config/packageInf.json", "orva/usr/hmi/par.ini"}));
        for (const QString& f : own)
            QCOMPARE(testenv::readFile(src + "/" + f), f.toUtf8());
        // The source has an orva folder of its own, so staging happens one level deeper, in
        // orva/orva. That level must be gone while the user's files remain.
        QVERIFY(!QDir(src + "/orva/orva").exists());
        QFile::remove(cnc::programDir() + "/noteIni/fileUpdata.ini");
    }

    void damagedSystemPackageStopsPacking_data()
    {
        QTest::addColumn<QByteArray>("package");
        // Starts with the signature of a zip entry and then breaks off into plain text, so a look
        // at the first bytes alone would take it for a zip.
        QTest::newRow("not a zip") << QByteArray("PK\x03\x04 this is no package");
        // "slip" and "flat" are no package contents but marks that tell the test which zip to
        // build.
        QTest::newRow("zip slip") << QByteArray("slip");
        QTest::newRow("no orva tree") << QByteArray("flat");
    }
    void damagedSystemPackageStopsPacking()
    {
        QFETCH(QByteArray, package);
        FileManagerHMI page;
        page.show();
        const QString src = work + "/app";
        const QString sys = src + QString::fromUtf8("/系统资料更新包(sys)");
        writeFile(src + QString::fromUtf8("/人机界面资料(hmi)/par.ini"), "par");
        QDir().mkpath(sys);
        if (package == "slip" || package == "flat") {
            QuaZip zip(sys + "/sys.kxBin");
            QVERIFY(zip.open(QuaZip::mdCreate));
            // "slip" gets the two orva entries and a name that climbs two folders. "flat" skips
            // the orva names and is left with other/b.ini.
            for (const char* name : {"orva/", "orva/a.ini", package == "slip" ? "../../evil.ini" : "other/b.ini"}) {
                if (package == "flat" && QByteArray(name).startsWith("orva"))
                    continue;
                QuaZipFile out(&zip);
                QVERIFY(out.open(QIODevice::WriteOnly, QuaZipNewInfo(name)));
                out.write("x");
                out.close();
            }
            zip.close();
        } else {
            writeFile(sys + "/sys.kxBin", package);
        }
        QMetaObject::invokeMethod(&page, "on_pathComboBox_activated", Q_ARG(QString, src));
        QString box;
        clickButton("OK", &box);
        page.form()->packageCncPath->click();
        QVERIFY2(box.startsWith(QString::fromUtf8("系统资料更新包 sys.kxBin 合并失败，打包终止")), qPrintable(box));
        // The prefix must be followed by a reason.
        QVERIFY(box.size() > QString::fromUtf8("系统资料更新包 sys.kxBin 合并失败，打包终止：").size());
        QVERIFY(!QFileInfo::exists(work + "/app.kxBin"));
        QVERIFY(!QDir(src + "/orva").exists());
        // From the system package folder, two levels up is the work folder; from a folder inside
        // it, two levels up is the source folder. Hence both places are looked at.
        QVERIFY(!QFileInfo::exists(work + "/evil.ini"));
        QVERIFY(!QFileInfo::exists(src + "/evil.ini"));
        // Hidden entries are listed too, so a leftover from unpacking cannot go unnoticed.
        QCOMPARE(QDir(sys).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"sys.kxBin"});
    }

    void fileNotStagedStopsPacking()
    {
        // A file the staging cannot copy (here its folder could not be made,
        // as on a full disk) would be missing from the package: packing
        // stops and says which, and the package from before stays.
        FileManagerHMI page;
        page.show();
        Ui::FileManagerHMI* ui = page.form();
        const QString src = work + "/unstaged";
        writeFile(src + "/error.ini");
        QMetaObject::invokeMethod(&page, "on_pathComboBox_activated", Q_ARG(QString, src));
        QStringList said;
        // Passed on as a function because failingCall does the running. Each run overwrites the
        // texts, so those checked below belong to the last one.
        const auto pack = [&] { said = boxTextsDuring([&] { ui->zip->click(); }); };
        QByteArray before;
        // Watched below what the page's file view lists, so that only the
        // staging's own calls count.
        QVERIFY(writerrig::failingCall(src + "/orva/orva/system", "mkdir", writerrig::Which::First, ENOSPC, pack,
                                       [&] { before = testenv::readFile(work + "/unstaged.kxBin"); }));
        // One box alone: the error, with no "done" message after it.
        QVERIFY2(said.size() == 1, qPrintable(said.join(" / ")));
        QVERIFY2(said.first().startsWith(QString::fromUtf8("打包终止：") + src + "/")
                     && said.first().contains(" cannot be copied to " + src + "/orva/"),
                 qPrintable(said.first()));
        // Shows that there really was an earlier package, without which the next comparison would
        // prove little.
        QVERIFY(!before.isEmpty());
        QCOMPARE(testenv::readFile(work + "/unstaged.kxBin"), before);
        QVERIFY(!QDir(src + "/orva").exists());
        QVERIFY(!QFileInfo::exists(src + "/packageInf.json"));
        // The button has to be usable again after a stopped pack, so the user can retry.
        QVERIFY(ui->zip->isEnabled());
    }

    void applicationFileNotStagedStopsPacking()
    {
        // The same for the application data: a file of the HMI folder whose
        // kind folder could not be made stops the packing, named.
        FileManagerHMI page;
        page.show();
        Ui::FileManagerHMI* ui = page.form();
        const QString src = work + "/appunstaged";
        const QString hmi = src + QString::fromUtf8("/人机界面资料(hmi)");
        writeFile(hmi + "/par.ini", "staged");
        QMetaObject::invokeMethod(&page, "on_pathComboBox_activated", Q_ARG(QString, src));
        QStringList said;
        QVERIFY(writerrig::failingCall(src + "/orva/orva/usr/hmi/ini", "mkdir", writerrig::Which::First, ENOSPC, [&] {
            said = boxTextsDuring([&] { ui->packageCncPath->click(); });
        }));
        // Source and target are named in full: the staging folder, then the package path, with ini
        // as the folder for this suffix. The system's reason follows the last colon.
        QVERIFY2(said.size() == 1
                     && said.first().startsWith(QString::fromUtf8("打包终止：") + hmi + "/par.ini cannot be copied to "
                                                + src + "/orva/orva/usr/hmi/ini/par.ini: "),
                 qPrintable(said.join(" / ")));
        QVERIFY(!QDir(src + "/orva").exists());
        QCOMPARE(testenv::readFile(hmi + "/par.ini"), QByteArray("staged"));
    }

    void autoSendOnlyAfterGoodPack()
    {
        FileManagerHMI page;
        page.show();
        Ui::FileManagerHMI* ui = page.form();
        ui->autoSend->setChecked(true);
        const QString src = work + "/sys";
        // error.ini has a known place, orva/system/config, while mystery.xyz has none.
        writeFile(src + "/error.ini");
        writeFile(src + "/mystery.xyz");
        QMetaObject::invokeMethod(&page, "on_pathComboBox_activated", Q_ARG(QString, src));

        // An unplaceable file stops packing: the list shows, nothing is sent.
        int modals = 0;
        // The handlers are nested because each dialog's answer must be queued before the one ahead
        // of it closes. The third is there to catch a send question that should not come, and
        // waits 1500 ms at most.
        testenv::answerNextModal([&](QWidget* notes) {
            ++modals;
            testenv::answerNextModal([&](QWidget* unknown) {
                ++modals;
                testenv::answerNextModal([&](QWidget* w) { ++modals; qobject_cast<QDialog*>(w)->reject(); }, 1500);
                qobject_cast<QDialog*>(unknown)->reject();
            });
            notes->findChild<QPushButton*>("OK")->click();
        });
        ui->zip->click();
        // Longer than the third handler's 1500 ms, so it has expired and cannot take a dialog of
        // the second pack.
        QTest::qWait(1700);
        // The notes and the list of unplaced files; a third would be the send question.
        QCOMPARE(modals, 2);
        QVERIFY(!QFileInfo::exists(work + "/sys.kxBin"));
        QVERIFY(ui->updateState->isHidden());
        QVERIFY(!QFileInfo::exists(src + "/packageInf.json"));

        // A good pack goes straight to the send question.
        QFile::remove(src + "/mystery.xyz");
        QString question;
        testenv::answerNextModal([&](QWidget* notes) {
            // The box right after the notes must already be the send question, so with automatic
            // sending no "done" box comes between. Cancel keeps the test off the network.
            clickButton("Cancel", &question);
            notes->findChild<QPushButton*>("OK")->click();
        });
        ui->zip->click();
        QVERIFY(question.startsWith(QString::fromUtf8("确定发送更新包sys.kxBin到控制器?")));
        QVERIFY(zipNames(work + "/sys.kxBin").contains("orva/system/config/error.ini"));
        QVERIFY(!QDir(src + "/orva").exists());
        QVERIFY(ui->zip->isEnabled());
    }

private:
    // Folder for sources and finished packages, new and empty for each test.
    QString work;
};

// The private network comes first, because sockets stay in the namespace they were made in and the
// tests listen on the controller's address. Without it the program returns 1 and runs no test.
int main(int argc, char** argv)
{
    if (!testenv::enterPrivateNetwork(testenv::controllerAddress()))
        return 1;
    QApplication app(argc, argv);
    TestUpdatePage test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_update_page.moc"
