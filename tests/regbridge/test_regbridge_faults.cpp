// Regbridge when things go wrong: a save onto a read-only file, a read-only
// mount or a full disk (the program folder on a small tmpfs of a mount
// namespace of this process's own), and a 32-bit test write the libmodbus
// slave takes only half of.

#include "devicerig.h"
#include "ftpfixture.h"
#include "masterrig.h"
#include "modalanswer.h"
#include "modbuspeer.h"
#include "programdir.h"
#include "readfails.h"
#include "regbridge.h"
#include "testenv.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStorageInfo>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

#include <sched.h>
#include <sys/mount.h>

namespace {

const char* const RemoteConfig = "/orva/usr/sys0000/config/stdMdbusClient.config";
// The file before the user's edits: one device.
const QByteArray OldFile = "[Device00]\nname=Old\n\n[Head]\nDevCnt=1\n";
constexpr int AddedDevices = 20;
constexpr int UploadWaitMs = 15000;
// Free bytes on the nearly full disk: two pages.
constexpr int NearlyFullRoom = 8192;

bool g_ownMounts = false;

QStringList labelTexts(QWidget* parent)
{
    QStringList texts;
    for (QLabel* label : parent->findChildren<QLabel*>()) {
        if (label->isVisible())
            texts << label->text();
    }
    return texts;
}

// Answers the next modal widget: a message box with `button` (its text is
// kept in *text), or, when it is the transfer dialog, an upload that is
// awaited before the dialog closes.
void answerBoxOrUpload(int button, QString* text, bool* uploaded, int timeoutMs = 5000)
{
    testenv::answerNextModal([=](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            *text = box->text() + QLatin1Char('\n') + box->informativeText();
            testenv::clickMessageBoxButton(box, button);
            return;
        }
        if (w->objectName() == QLatin1String("uploadDialog")) {
            *uploaded = true;
            QTest::mouseClick(w->findChild<QPushButton*>("upload"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!w->findChild<QLabel*>("state")->text().isEmpty()
                                         && w->findChild<QPushButton*>("upload")->isEnabled(),
                                     UploadWaitMs);
            w->close();
        }
    }, timeoutMs);
}

QString message(QWidget& window)
{
    return window.findChild<QLabel*>("messageLabel")->text();
}

// Whether the status text has the room it needs, wrapped as it is.
bool showsWholeMessage(QWidget& window)
{
    auto* label = window.findChild<QLabel*>("messageLabel");
    return label->contentsRect().height() >= label->heightForWidth(label->contentsRect().width());
}

void answerFile(const QString& path)
{
    testenv::answerNextModal([path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY(dialog);
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
    });
}

}  // namespace

class TestRegbridgeFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void failedLoadIsNotSavedOver_data();
    void failedLoadIsNotSavedOver();
    void failedSaveIsSaidAndKeepsTheEdits_data();
    void failedSaveIsSaidAndKeepsTheEdits();
    void discardAtCloseWritesNothing();
    void otherActionsAfterAFailedSave();
    void goodSaveKeepsItsForm();
    void tornThirtyTwoBitWriteIsSaid();

private:
    QString configPath() const { return m_dir + QStringLiteral("/stdMdbusClient.config"); }
    QTreeWidget* tree(Regbridge& w) { return w.findChild<QTreeWidget*>("treeWidget"); }
    QStackedWidget* pages(Regbridge& w) { return w.findChild<QStackedWidget*>("stackedWidget"); }
    // The program folder on a tmpfs of `size` holding the old file.
    bool mountSmallDisk(const char* size);
    void addDevices(Regbridge& window);

    QString m_dir;
    bool m_mounted = false;
};

void TestRegbridgeFaults::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("regbridge.modbus.debug=false"));
    qputenv("CNC_LOGIN_PASSWORD", "regbridge-test-pw");
}

void TestRegbridgeFaults::init()
{
    m_dir = testenv::scratchDir() + QStringLiteral("/") + QTest::currentTestFunction();
    QDir(m_dir).removeRecursively();
    QDir().mkpath(m_dir);
    cnc::setProgramDir(m_dir);
}

void TestRegbridgeFaults::cleanup()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir).constData(), MNT_DETACH);
    m_mounted = false;
}

bool TestRegbridgeFaults::mountSmallDisk(const char* size)
{
    if (!g_ownMounts)
        return false;
    m_mounted = ::mount("tmpfs", QFile::encodeName(m_dir).constData(), "tmpfs", 0, size) == 0;
    return m_mounted;
}

void TestRegbridgeFaults::addDevices(Regbridge& window)
{
    devicerig::addDevices(window, AddedDevices);
    QCOMPARE(tree(window)->topLevelItemCount(), 1 + AddedDevices);
}

void TestRegbridgeFaults::failedLoadIsNotSavedOver_data()
{
    readfails::addRows();
}

// A file the window could not read is kept from every save that follows
// by itself (a device deleted, closing): the window holds none of it.
void TestRegbridgeFaults::failedLoadIsNotSavedOver()
{
    QFETCH(int, fault);
    const QByteArray golden = testenv::readFile(QStringLiteral(CNC_GOLDEN_DIR "/two_devices.config"));
    std::unique_ptr<Regbridge> window;
    const QString wrong = readfails::run(
        fault, configPath(), golden, [&] { window.reset(new Regbridge); },
        [&] {
            tree(*window)->setCurrentItem(tree(*window)->topLevelItem(0));
            window->deleteDevice();
            window.reset();
        },
        {}, [&] { window.reset(); });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// Each fault: the save is said (status text), the old file stays
// as it was also for QSettings in this process, the edits stay in the
// window, the transfer uploads nothing, and closing asks again.
void TestRegbridgeFaults::failedSaveIsSaidAndKeepsTheEdits_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("read-only file") << "file";
    QTest::newRow("read-only mount") << "mount";
    QTest::newRow("full disk") << "full";
    // Room for a file of a few devices, not for all of them.
    QTest::newRow("nearly full disk") << "nearly";
}

void TestRegbridgeFaults::failedSaveIsSaidAndKeepsTheEdits()
{
    QFETCH(QString, fault);
    FtpFixture ftp;
    QVERIFY(ftp.start());
    QVERIFY(ftp.putFile(RemoteConfig, "remote"));

    const QByteArray dir = QFile::encodeName(m_dir);
    if (fault != "file" && !mountSmallDisk("size=64k"))
        QSKIP("no mount namespace here (needs root)");
    QVERIFY(testenv::writeFile(configPath(), OldFile));
    QSettings(m_dir + "/dialogProtocol.ini", QSettings::IniFormat).setValue("Protocol/IPAddress", ftp.host());
    testenv::Immutable readOnly(fault == "file" ? configPath() : QString());
    if (!readOnly.ok())
        QSKIP("the immutable flag cannot be set here (needs root)");
    if (fault == "mount")
        QCOMPARE(::mount("tmpfs", dir.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    if (fault == "full" || fault == "nearly") {
        // Fill the rest of the disk.
        QFile filler(m_dir + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        if (fault == "nearly")
            QVERIFY(QFile::resize(filler.fileName(), filler.size() - NearlyFullRoom));
        QCOMPARE(QStorageInfo(m_dir).bytesAvailable(), fault == "nearly" ? NearlyFullRoom : 0);
    }

    auto window = std::make_unique<Regbridge>();
    window->show();
    addDevices(*window);

    window->findChild<QAction*>("actionSaveFile")->trigger();
    const QString status = message(*window);
    QVERIFY2(status.contains("未保存") && status.contains(configPath()) && status.contains("修改仍保留"),
             qPrintable(status));
    QTRY_VERIFY(showsWholeMessage(*window));
    testenv::screenshot(window.get(), QStringLiteral("regbridge_save_failed_window_%1").arg(fault));
    QCOMPARE(testenv::readFile(configPath()), OldFile);
    QCOMPARE(QSettings(configPath(), QSettings::IniFormat).value("Head/DevCnt").toInt(), 1);
    QCOMPARE(tree(*window)->topLevelItemCount(), 1 + AddedDevices);

    // The transfer would upload the old file as the user's: it says the
    // save failed instead.
    window->findChild<QLabel*>("messageLabel")->clear();
    QString asked;
    bool uploaded = false;
    // A dialog would open inside the trigger: the answer's first look finds it.
    answerBoxOrUpload(QMessageBox::Cancel, &asked, &uploaded, 0);
    window->findChild<QAction*>("actionTransmission")->trigger();
    QTest::qWait(50);
    QVERIFY(!uploaded);
    QVERIFY(asked.isEmpty());
    QVERIFY2(message(*window).contains("未保存"), qPrintable(message(*window)));
    QCOMPARE(ftp.fileBytes(RemoteConfig), QByteArray("remote"));
    QCOMPARE(tree(*window)->topLevelItemCount(), 1 + AddedDevices);

    // Closing asks: cancel keeps the window; saving elsewhere closes it.
    answerBoxOrUpload(QMessageBox::Cancel, &asked, &uploaded);
    QVERIFY(!window->close());
    QVERIFY2(asked.contains("未保存") && asked.contains(configPath()), qPrintable(asked));
    QVERIFY(window->isVisible());

    const QString elsewhere = testenv::scratchDir() + QStringLiteral("/elsewhere-%1.config").arg(fault);
    QFile::remove(elsewhere);
    testenv::answerNextModal([elsewhere](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        answerFile(elsewhere);
        testenv::clickMessageBoxButton(box, QMessageBox::Save);
    });
    QVERIFY(window->close());
    window.reset();
    QSettings saved(elsewhere, QSettings::IniFormat);
    QCOMPARE(saved.value("Head/DevCnt").toInt(), 1 + AddedDevices);
    QCOMPARE(saved.value("Device20/name").toString(), QStringLiteral("泵19"));
    QCOMPARE(testenv::readFile(configPath()), OldFile);
}

// At close, a save elsewhere that fails too is asked about again with its
// reason; discarding then closes without writing, also once the file could
// be written again.
void TestRegbridgeFaults::discardAtCloseWritesNothing()
{
    QVERIFY(testenv::writeFile(configPath(), OldFile));
    const QString closed = m_dir + "/closed";
    QVERIFY(QDir().mkpath(closed));
    testenv::Immutable closedDir(closed);
    testenv::Immutable readOnly(configPath());
    if (!closedDir.ok() || !readOnly.ok())
        QSKIP("the immutable flag cannot be set here (needs root)");
    {
        Regbridge window;
        window.show();
        addDevices(window);
        QString first;
        testenv::answerNextModal([&first, closed](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            first = box->text();
            testenv::answerNextModal([closed](QWidget* w) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                QVERIFY(dialog);
                testenv::clickNextMessageBox(QMessageBox::Discard, "regbridge_close_asks");
                dialog->selectFile(closed + "/elsewhere.config");
                static_cast<QDialog*>(dialog)->accept();
            });
            testenv::clickMessageBoxButton(box, QMessageBox::Save);
        });
        QVERIFY(window.close());
        QVERIFY2(first.contains(configPath()), qPrintable(first));
        QVERIFY2(testenv::lastModalText().contains(closed + "/elsewhere.config"), qPrintable(testenv::lastModalText()));
        QCOMPARE(window.windowTitle(), configPath());
        readOnly.lift();
    }
    QCOMPARE(testenv::readFile(configPath()), OldFile);
    QVERIFY(!QFile::exists(closed + "/elsewhere.config"));
}

// Save as into a folder that takes no file keeps the current file; New and
// deleting a device after a failed save say so and keep the devices.
void TestRegbridgeFaults::otherActionsAfterAFailedSave()
{
    QVERIFY(testenv::writeFile(configPath(), OldFile));
    const QString closed = m_dir + "/closed";
    QVERIFY(QDir().mkpath(closed));
    testenv::Immutable closedDir(closed);
    testenv::Immutable readOnly(configPath());
    if (!closedDir.ok() || !readOnly.ok())
        QSKIP("the immutable flag cannot be set here (needs root)");
    Regbridge window;
    window.show();
    addDevices(window);

    answerFile(closed + "/new.config");
    window.findChild<QAction*>("actionSave_as")->trigger();
    QVERIFY2(message(window).contains(closed + "/new.config"), qPrintable(message(window)));
    QCOMPARE(window.windowTitle(), configPath());
    QVERIFY(!QFile::exists(closed + "/new.config"));

    // New asks first; cancel keeps the devices.
    answerFile(m_dir + "/other.config");
    testenv::clickNextMessageBox(QMessageBox::Cancel);
    window.findChild<QAction*>("actionNewfile")->trigger();
    QVERIFY(testenv::lastModalText().contains(configPath()));
    QCOMPARE(window.windowTitle(), configPath());
    QCOMPARE(tree(window)->topLevelItemCount(), 1 + AddedDevices);

    tree(window)->setCurrentItem(tree(window)->topLevelItem(0));
    window.findChild<QLabel*>("messageLabel")->clear();
    window.deleteDevice();
    QVERIFY(message(window).contains("未保存"));
    QCOMPARE(tree(window)->topLevelItemCount(), AddedDevices);
    QCOMPARE(testenv::readFile(configPath()), OldFile);

    // Once the file can be written, a change that saves holds the window's
    // devices, and the bar no longer says that they were not saved.
    readOnly.lift();
    tree(window)->setCurrentItem(tree(window)->topLevelItem(0));
    window.deleteDevice();
    QCOMPARE(QSettings(configPath(), QSettings::IniFormat).value("Head/DevCnt").toInt(), AddedDevices - 1);
    QVERIFY2(!message(window).contains("未保存"), qPrintable(message(window)));
    window.findChild<QAction*>("actionSaveFile")->trigger();
    QCOMPARE(QSettings(configPath(), QSettings::IniFormat).value("Head/DevCnt").toInt(), AddedDevices - 1);
    QVERIFY(window.findChild<QLabel*>("messageLabel")->text().isEmpty());
    QVERIFY(window.close());
}

// Saves that succeed: the file's form is as before, its mode kept, a link
// followed, and closing asks nothing.
void TestRegbridgeFaults::goodSaveKeepsItsForm()
{
    const QByteArray golden = testenv::readFile(QStringLiteral(CNC_GOLDEN_DIR "/two_devices.config"));
    const QString target = m_dir + "/target.config";
    QVERIFY(testenv::writeFile(target, golden));
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QFile::Permissions mode = QFile::permissions(target);
    QVERIFY(QFile::link(target, configPath()));
    {
        Regbridge window;
        window.show();
        QCOMPARE(tree(window)->topLevelItemCount(), 2);
        window.findChild<QAction*>("actionSaveFile")->trigger();
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(window.findChild<QLabel*>("messageLabel")->text().isEmpty());
        QVERIFY(QFileInfo(configPath()).isSymLink());
        QCOMPARE(testenv::readFile(target), golden);
        QCOMPARE(QFile::permissions(target), mode);
        QVERIFY(window.close());
    }
    QCOMPARE(testenv::readFile(target), golden);
    // No draft or temporary file is left behind.
    QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
             QStringList({"stdMdbusClient.config", "target.config"}));
}

// Register 5 takes the low half of 74565 (9029), register 6 refuses the
// high half with exception 3: the page says so, names the exception and
// shows what the device holds, and polling goes on.
void TestRegbridgeFaults::tornThirtyTwoBitWriteIsSaid()
{
    ModbusPeer peer;
    QVERIFY(peer.startTcp(testenv::host(), masterrig::TcpPort));
    QVERIFY(peer.setRegister(5, 11));
    QVERIFY(peer.setRegister(6, 0));
    QVERIFY(peer.refuseWrites(6, 3));
    {
        QSettings file(configPath(), QSettings::IniFormat);
        file.setValue("Head/DevCnt", 1);
        file.setValue("Device00/name", "Device0");
        const QVariantMap com = masterrig::tcpLink(testenv::host(), masterrig::TcpPort, 10);
        for (auto it = com.cbegin(); it != com.cend(); ++it)
            file.setValue("Device00/COM/" + it.key(), it.value());
        file.setValue("Device00/RegMap/Gernal/maxRow", 1);
        const QString r = QStringLiteral("Device00/RegMap/Row0/");
        file.setValue(r + "Channel", "1");
        file.setValue(r + "VarAddress", "300");
        file.setValue(r + "Length", "32");
        file.setValue(r + "StationNo", "1");
        file.setValue(r + "MdRegAddress", "R5 R6");
        file.setValue(r + "AccessFlag", "RW");
    }
    Regbridge window;
    window.resize(1100, 500);
    window.show();
    pages(window)->setCurrentIndex(1);
    QWidget* page = pages(window)->currentWidget();
    auto* table = page->findChild<QTableWidget*>("tableWidget");
    QTest::mouseClick(page->findChild<QPushButton*>("testVar"), Qt::LeftButton);
    QTRY_COMPARE(table->item(0, 7)->text(), QStringLiteral("11"));

    testenv::answerNextModal([](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        QVERIFY(dialog);
        dialog->setIntValue(74565);
        dialog->accept();
    });
    emit table->cellDoubleClicked(0, 0);
    QTRY_COMPARE(peer.registerValue(5), 9029);
    QCOMPARE(peer.registerValue(6), 0);

    const auto said = [page] { return labelTexts(page).join(QLatin1Char('\n')); };
    QTRY_VERIFY2(said().contains("设备现存："), qPrintable(said()));
    const QString text = said();
    for (const char* part : {"写入不完整", "74565", "R5", "拒绝了寄存器R6", "异常码3", "非法数据值", "R5=9029 R6=0"})
        QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(part + QStringLiteral(" not in: ") + text));
    QVERIFY2(!text.contains("校验错误"), qPrintable(text));
    QCOMPARE(table->item(0, 7)->text(), QStringLiteral("9029"));
    QCOMPARE(page->findChild<QLabel*>("comState")->text(), QStringLiteral("已连接"));
    testenv::screenshot(&window, "regbridge_torn_write");

    // Polling goes on, and the refused half is not sent again.
    QVERIFY(peer.setRegister(5, 12));
    QTRY_COMPARE(table->item(0, 7)->text(), QStringLiteral("12"));
    QCOMPARE(peer.registerValue(6), 0);
    QTest::mouseClick(page->findChild<QPushButton*>("testVar"), Qt::LeftButton);
}

int main(int argc, char** argv)
{
    // Before any thread: mounts of this process's own, which reach nothing
    // outside it.
    g_ownMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QApplication app(argc, argv);
    TestRegbridgeFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_regbridge_faults.moc"
