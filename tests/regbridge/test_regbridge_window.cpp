// Regbridge offscreen: the configuration file against golden files, devices
// added, renamed and deleted, a register map edited and tried in test mode
// against the libmodbus slave, the file moved through the FTP server
// fixture, and a corrupt file left untouched.

#include "ftpfixture.h"
#include "masterrig.h"
#include "modalanswer.h"
#include "modbusclient_k4.h"
#include "modbuspeer.h"
#include "programdir.h"
#include "regbridge.h"
#include "testenv.h"
#include "uploaddialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// The server path the dialog has to write on upload and read on download. The transfer tests seed
// it with putFile and read it back with fileBytes, so a different path in the dialog shows up as a
// failed comparison.
const char* const RemoteConfig = "/orva/usr/sys0000/config/stdMdbusClient.config";

// A file that cannot be opened reads as empty bytes, so a missing file fails the comparison with
// non-empty golden bytes instead of stopping the run. Without the Text flag line ends are kept as
// stored.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and took every byte. Callers wrap it in QVERIFY, so a test does
// not go on with a half-prepared folder.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// CNC_GOLDEN_DIR has to be a string literal given by the build, because it is joined to the slash
// at compile time.
QByteArray golden(const char* name)
{
    return readFile(QStringLiteral(CNC_GOLDEN_DIR "/") + QLatin1String(name));
}

// Reads column 0 of the device items in tree order. The child items of a device are left out, so
// one entry stands for one device.
QStringList topLevelNames(QTreeWidget* tree)
{
    QStringList names;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        names << tree->topLevelItem(i)->text(0);
    return names;
}

// Types `text` into the next input dialog and accepts it, or cancels it.
void answerNextText(const QString& text, bool accept = true)
{
    // Has to be armed before the call that opens the dialog, since that call does not return until
    // the dialog is answered. The text is captured by value because the lambda runs after this
    // function has returned.
    testenv::answerNextModal([text, accept](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        QVERIFY(dialog);
        // The text is set even when the dialog is then rejected, so the cancel cases prove that
        // typed text is dropped.
        dialog->setTextValue(text);
        accept ? dialog->accept() : dialog->reject();
    });
}

}  // namespace

// Each test prepares a configuration file, or leaves it out, in a folder of its own, then builds a
// Regbridge, which loads that file in its constructor. The window writes the file on an explicit
// save, on deleting a device and on destruction. That is why many tests keep the window in an
// inner block and check the file after it.
class TestRegbridgeWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void defaultFileOnFirstStart();
    void goldenRoundTrip();
    void headCountBeyondGroups();
    void devicesAddedRenamedDeleted();
    void hundredAndFirstDeviceRefused();
    void hugeRowCountBounded();
    void registerMapEditedAndTested();
    void testModeSpeaksAsTheClient_data();
    void testModeSpeaksAsTheClient();
    void uploadAndDownload();
    void failedDownloadKeepsFile();
    void transferReloadsDownloadedFile();
    void corruptFileIsNotOverwritten();

private:
    // Must match the path the window itself derives from the program folder;
    // defaultFileOnFirstStart compares it with the window title.
    QString configPath() const { return m_dir + QStringLiteral("/stdMdbusClient.config"); }
    // Widgets are looked up by object name, so renaming one in the form makes findChild return
    // null here.
    QTreeWidget* tree(Regbridge& w) { return w.findChild<QTreeWidget*>("treeWidget"); }
    // Every device owns two neighbouring pages: device n has its link page at index 2n and its
    // register map at 2n + 1. For the second device that is 2 and 3.
    QStackedWidget* pages(Regbridge& w) { return w.findChild<QStackedWidget*>("stackedWidget"); }

    // Set by init() before each test function and each data row; configPath() depends on it.
    QString m_dir;
};

void TestRegbridgeWindow::initTestCase()
{
    // Silences only the debug level of this category; its warnings still reach the test log.
    QLoggingCategory::setFilterRules(QStringLiteral("regbridge.modbus.debug=false"));
    qputenv("CNC_LOGIN_PASSWORD", "regbridge-test-pw");
}

void TestRegbridgeWindow::init()
{
    // Inside init() this is already the name of the test about to run. The rows of a data-driven
    // test share the name and so the folder.
    m_dir = testenv::scratchDir() + QStringLiteral("/") + QTest::currentTestFunction();
    // Without the removal a window would load the file left by an earlier run or data row, and
    // tests that expect a first start would fail.
    QDir(m_dir).removeRecursively();
    QDir().mkpath(m_dir);
    // Must come before any window is built, because the constructor already reads from the program
    // folder.
    cnc::setProgramDir(m_dir);
}

void TestRegbridgeWindow::defaultFileOnFirstStart()
{
    {
        Regbridge window;
        QCOMPARE(topLevelNames(tree(window)), QStringList{"Device0"});
        QCOMPARE(pages(window)->currentIndex(), 0);
        QCOMPARE(window.windowTitle(), configPath());
        window.show();
        testenv::screenshot(&window, "regbridge_default");
        // Opening and showing the window must not create the file. It appears only when the block
        // ends and the window is destroyed, which the comparison below relies on.
        QVERIFY(!QFile::exists(configPath()));
    }
    // Both sides are decoded from UTF-8 so that a mismatch prints readable text instead of escaped
    // bytes.
    QCOMPARE(QString::fromUtf8(readFile(configPath())), QString::fromUtf8(golden("default.config")));
}

void TestRegbridgeWindow::goldenRoundTrip()
{
    QVERIFY(writeFile(configPath(), golden("two_devices.config")));
    {
        Regbridge window;
        // The second device has an empty name in the file. It has to stay empty and not be
        // replaced by a made-up name such as Device1.
        QCOMPARE(topLevelNames(tree(window)), QStringList({"主轴设备", ""}));
        auto* table = pages(window)->widget(1)->findChild<QTableWidget*>("tableWidget");
        QCOMPARE(table->rowCount(), 3);
        // Column 5 holds the register list; both registers of a 32-bit variable stand in one cell,
        // separated by a space.
        QCOMPARE(table->item(1, 5)->text(), QStringLiteral("R10 R11"));
        QCOMPARE(pages(window)->widget(0)->findChild<QComboBox*>("stopBitsBox")->currentText(), QStringLiteral("2"));
        QCOMPARE(pages(window)->widget(0)->findChild<QComboBox*>("serialType")->currentText(), QStringLiteral("RS232"));
        QCOMPARE(pages(window)->widget(0)->findChild<QLineEdit*>("port_rs")->text(), QStringLiteral("/dev/ttyS3"));
        // Another program's section stays after the next save.
        QSettings(configPath(), QSettings::IniFormat).setValue("Other/key", 1);
        // This save happens after the foreign key was written behind the window's back, so it
        // shows that saving merges into the file and does not replace it.
        window.saveConfigFile();
    }
    // Expects the golden bytes unchanged plus the foreign section, so a reordered, added or lost
    // key of the window's own also fails.
    QCOMPARE(QString::fromUtf8(readFile(configPath())),
             QString::fromUtf8(golden("two_devices.config") + "\n[Other]\nkey=1\n"));
}

void TestRegbridgeWindow::headCountBeyondGroups()
{
    // The doubled backslash is one backslash in the file, which QSettings reads as the separator
    // of nested keys: COM\TcpPar\port becomes COM/TcpPar/port. The head claims three devices while
    // only one has a group.
    QVERIFY(writeFile(configPath(), "[Device00]\nname=A\nCOM\\TcpPar\\port=70000\n\n[Head]\nDevCnt=3\n"));
    Regbridge window;
    // Devices without a group still appear, named after their index counted from 0.
    QCOMPARE(topLevelNames(tree(window)), QStringList({"A", "Device1", "Device2"}));
    // The stored 70000 is above the highest TCP port, so the spin box holds it at its upper limit.
    QCOMPARE(pages(window)->widget(0)->findChild<QSpinBox*>("portBox_tcp")->value(), 65535);
    // Three devices with two pages each give six.
    QCOMPARE(pages(window)->count(), 6);
}

void TestRegbridgeWindow::devicesAddedRenamedDeleted()
{
    Regbridge window;
    window.show();
    QTreeWidget* devices = tree(window);

    answerNextText("Pump");
    window.addDevice();
    answerNextText("Ignored", false);
    window.addDevice();
    QCOMPARE(topLevelNames(devices), QStringList({"Device0", "Pump"}));
    // The cancelled dialog added neither an item nor pages: two devices, four pages.
    QCOMPARE(pages(window)->count(), 4);

    // The selection is a child item on purpose: renaming has to reach the device above it and
    // leave the child's own text alone, as the checks below show.
    devices->setCurrentItem(devices->topLevelItem(1)->child(1));
    answerNextText("Spindle");
    window.renameDevice();
    answerNextText("Ignored", false);
    window.renameDevice();
    QCOMPARE(topLevelNames(devices), QStringList({"Device0", "Spindle"}));
    QCOMPARE(devices->topLevelItem(1)->child(0)->text(0), QStringLiteral("通讯设定"));

    // Clicking a child shows its page; the device item itself changes nothing.
    QTreeWidgetItem* regMapItem = devices->topLevelItem(1)->child(1);
    devices->scrollToItem(regMapItem);
    // The click goes to the viewport because visualItemRect gives viewport coordinates. The item
    // was scrolled into view first, otherwise its rectangle could lie outside the visible area.
    QTest::mouseClick(devices->viewport(), Qt::LeftButton, {}, devices->visualItemRect(regMapItem).center());
    // The second child of the second device leads to page 2 * 1 + 1 = 3.
    QCOMPARE(pages(window)->currentIndex(), 3);
    QTest::mouseClick(devices->viewport(), Qt::LeftButton, {},
                      devices->visualItemRect(devices->topLevelItem(0)).center());
    QCOMPARE(pages(window)->currentIndex(), 3);
    testenv::screenshot(&window, "regbridge_two_devices");

    // Deleting the first saves the second under Device00 at once.
    devices->setCurrentItem(devices->topLevelItem(0));
    window.deleteDevice();
    QCOMPARE(topLevelNames(devices), QStringList{"Spindle"});
    // Read while the window is still open, so the values come from the save made by deleteDevice()
    // and not from the one on destruction.
    QSettings saved(configPath(), QSettings::IniFormat);
    QCOMPARE(saved.value("Head/DevCnt").toInt(), 1);
    QCOMPARE(saved.value("Device00/name").toString(), QStringLiteral("Spindle"));
    // The group of the old second position has to be removed, not just left out of the count.
    QVERIFY(!saved.contains("Device01/name"));
    // A device added by the user shows the page's own defaults.
    QCOMPARE(saved.value("Device00/COM/TcpPar/enable").toBool(), true);
    QCOMPARE(saved.value("Device00/COM/SerialPar/port").toString(), QStringLiteral("/dev/ttyO1"));
}

void TestRegbridgeWindow::hundredAndFirstDeviceRefused()
{
    // There are no device groups at all, so the hundred devices come from the count alone.
    QByteArray file = "[Head]\nDevCnt=100\n";
    QVERIFY(writeFile(configPath(), file));
    Regbridge window;
    QCOMPARE(tree(window)->topLevelItemCount(), 100);
    // No answer is armed here: the refusal must come before the name is asked for, since an open
    // input dialog would hold the test up.
    window.addDevice();
    QCOMPARE(tree(window)->topLevelItemCount(), 100);
    QVERIFY(window.findChild<QLabel*>("messageLabel")->text().contains("100"));
    QVERIFY(!QApplication::activeModalWidget());
    window.saveConfigFile();
    QSettings saved(configPath(), QSettings::IniFormat);
    QCOMPARE(saved.value("Device00/name").toString(), QStringLiteral("Device0"));
    // Group numbers have two digits, 00 to 99, which is just enough for a hundred devices.
    QCOMPARE(saved.value("Device99/name").toString(), QStringLiteral("Device99"));
}

// Row counts from a file (perhaps fetched from the controller) are read up to
// a bound for the whole file, and the window says so; a device named like the link
// child still shows its link page when its item is clicked.
void TestRegbridgeWindow::hugeRowCountBounded()
{
    // The escaped name is how QSettings stores non-ASCII text; it reads back as the text of the
    // link child compared below. Row9999 is the last row inside the bound of 10000, so it shows
    // that rows are read right up to it.
    QVERIFY(writeFile(configPath(), "[Device00]\nname=\\x901a\\x8baf\\x8bbe\\x5b9a\n"
                                    "RegMap\\Gernal\\maxRow=1000000\nRegMap\\Row9999\\Channel=3\n\n"
                                    "[Device01]\nRegMap\\Gernal\\maxRow=1000000\n\n"
                                    "[Head]\nDevCnt=2\n"));
    Regbridge window;
    window.show();
    auto* table = pages(window)->widget(1)->findChild<QTableWidget*>("tableWidget");
    QCOMPARE(table->rowCount(), 10000);
    QCOMPARE(table->item(9999, 0)->text(), QStringLiteral("3"));
    // The bound holds for the file, not for each device.
    QCOMPARE(pages(window)->widget(3)->findChild<QTableWidget*>("tableWidget")->rowCount(), 0);
    const QString message = window.findChild<QLabel*>("messageLabel")->text();
    QVERIFY2(message.contains("1000000") && message.contains("10000"), qPrintable(message));

    QTreeWidgetItem* device = tree(window)->topLevelItem(0);
    QCOMPARE(device->text(0), QStringLiteral("通讯设定"));
    // Moves away from the link page first; otherwise the check after the click would hold even if
    // the click did nothing.
    pages(window)->setCurrentIndex(1);
    QTest::mouseClick(tree(window)->viewport(), Qt::LeftButton, {}, tree(window)->visualItemRect(device).center());
    QCOMPARE(pages(window)->currentIndex(), 0);
}

void TestRegbridgeWindow::registerMapEditedAndTested()
{
    ModbusPeer peer;
    QVERIFY(peer.startTcp(testenv::host(), masterrig::TcpPort));
    // Register 10 carries the low word and register 11 the high word, so the pair reads as 1 *
    // 65536 + 5 = 65541, or 0x10005.
    QVERIFY(peer.setRegister(10, 0x0005));
    QVERIFY(peer.setRegister(11, 0x0001));
    // Test mode polls the device as its link page shows it; no settings
    // file of the master's own exists.
    QVERIFY(!QFile::exists(masterrig::iniPath()));
    Regbridge window;
    window.show();
    QWidget* link = pages(window)->widget(0);
    link->findChild<QCheckBox*>("tcptEnable")->setChecked(true);
    link->findChild<QLineEdit*>("ipAddress")->setText(testenv::host());
    link->findChild<QSpinBox*>("portBox_tcp")->setValue(masterrig::TcpPort);
    link->findChild<QSpinBox*>("waitTime")->setValue(10);
    // "2-1": the high byte first, as the slave speaks.
    link->findChild<QComboBox*>("decodeOrder")->setCurrentIndex(1);
    link->findChild<QComboBox*>("comState_channel")->setCurrentIndex(1);
    link->findChild<QSpinBox*>("comState_address")->setValue(500);
    pages(window)->setCurrentIndex(1);
    QWidget* page = pages(window)->currentWidget();
    auto* table = page->findChild<QTableWidget*>("tableWidget");
    QCOMPARE(table->rowCount(), 0);
    // The button adds an empty row at once, without a dialog; the row is filled in by
    // double-clicking it.
    QTest::mouseClick(page->findChild<QPushButton*>("addRow"), Qt::LeftButton);
    QCOMPARE(table->rowCount(), 1);

    // Armed before the signal is emitted, because the slot opens the dialog and waits for it. A
    // failing check in the lambda leaves only the lambda, not the test function.
    testenv::answerNextModal([](QWidget* w) {
        QCOMPARE(w->objectName(), QStringLiteral("RegMapSetDlg"));
        QCOMPARE(w->findChild<QComboBox*>("channel")->currentIndex(), -1);
        // The second register field appears only once the 32-bit length is chosen, which the check
        // after the length change confirms.
        QVERIFY(!w->findChild<QSpinBox*>("reg2")->isVisible());
        w->findChild<QComboBox*>("channel")->setCurrentIndex(1);
        w->findChild<QSpinBox*>("address")->setValue(300);
        w->findChild<QComboBox*>("length")->setCurrentIndex(1);
        QVERIFY(w->findChild<QSpinBox*>("reg2")->isVisible());
        w->findChild<QComboBox*>("accessOption")->setCurrentIndex(2);
        w->findChild<QSpinBox*>("stationNo")->setValue(1);
        w->findChild<QSpinBox*>("reg1")->setValue(10);
        w->findChild<QSpinBox*>("reg2")->setValue(11);
        testenv::screenshot(w, "regbridge_row_dialog");
        QTest::mouseClick(w->findChild<QPushButton*>("OK"), Qt::LeftButton);
    });
    // The signal is emitted directly, which avoids depending on the cell's position and on
    // double-click timing.
    emit table->cellDoubleClicked(0, 0);
    QStringList cells;
    // Columns 0 to 6 hold the stored settings. Column 7 is the live value of test mode and is
    // checked separately.
    for (int c = 0; c < 7; ++c)
        cells << table->item(0, c)->text();
    QCOMPARE(cells, QStringList({"2", "300", "32", "<->", "1", "R10 R11", "RW"}));

    // A cancelled dialog leaves the row as it was.
    testenv::answerNextModal([](QWidget* w) {
        w->findChild<QSpinBox*>("address")->setValue(999);
        QTest::mouseClick(w->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    });
    emit table->cellDoubleClicked(0, 1);
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("300"));

    // Test mode polls the slave and writes a value typed for the row.
    QTest::mouseClick(page->findChild<QPushButton*>("testVar"), Qt::LeftButton);
    QVERIFY(page->findChild<QFrame*>("testStateFrame")->isVisible());
    // Polling runs through the event loop, so the state and the value are waited for and not read
    // straight after the click.
    QTRY_COMPARE(page->findChild<QLabel*>("comState")->text(), QStringLiteral("已连接"));
    QTRY_COMPARE(table->item(0, 7)->text(), QString::number(0x10005));
    testenv::answerNextModal([](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        QVERIFY(dialog);
        // The dialog opens with the last polled value, not with 0.
        QCOMPARE(dialog->intValue(), 0x10005);
        // 0x20007 splits into the low word 7 for register 10 and the high word 2 for register 11,
        // so swapped words would be noticed at the slave.
        dialog->setIntValue(0x20007);
        dialog->accept();
    });
    // The same double-click that opened the row dialog before now asks for a value, because test
    // mode is on.
    emit table->cellDoubleClicked(0, 0);
    QTRY_COMPARE(peer.registerValue(10), 7);
    QTRY_COMPARE(peer.registerValue(11), 2);
    QTRY_COMPARE(table->item(0, 7)->text(), QString::number(0x20007));
    QTRY_VERIFY(page->findChild<QLabel*>("comFps")->text().toInt() > 0);
    testenv::screenshot(&window, "regbridge_register_map_test_mode");
    QTest::mouseClick(page->findChild<QPushButton*>("testVar"), Qt::LeftButton);
    QVERIFY(!page->findChild<QFrame*>("testStateFrame")->isVisible());
    // Checked again after polling and writing: test mode must not leave a settings file for the
    // master behind.
    QVERIFY(!QFile::exists(masterrig::iniPath()));

    // A device that does not answer reads as not connected.
    peer.stop();
    QTest::mouseClick(page->findChild<QPushButton*>("testVar"), Qt::LeftButton);
    QTRY_COMPARE(page->findChild<QLabel*>("comState")->text(), QStringLiteral("未连接"));
    // The label may already read as not connected when the wait above starts, so the test gives
    // the client 300 ms more and makes sure the state does not change.
    QTest::qWait(300);
    QCOMPARE(page->findChild<QLabel*>("comState")->text(), QStringLiteral("未连接"));
    QTest::mouseClick(page->findChild<QPushButton*>("testVar"), Qt::LeftButton);

    window.saveConfigFile();
    QSettings saved(configPath(), QSettings::IniFormat);
    QCOMPARE(saved.value("Device00/RegMap/Row0/MdRegAddress").toString(), QStringLiteral("R10 R11"));
    QCOMPARE(saved.value("Device00/RegMap/Gernal/maxRow").toInt(), 1);
}

// The test mode and the Modbus master started with the same stored byte
// order reach the libmodbus slave alike: high byte first by default, and low
// byte first, which a standard slave refuses with an exception reply, for 0.
void TestRegbridgeWindow::testModeSpeaksAsTheClient_data()
{
    QTest::addColumn<QVariant>("stored");  // none: the key absent
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("value");
    // With the key absent the slave's register value 5 must arrive, the number set on the peer
    // below.
    QTest::newRow("default") << QVariant() << int(ModbusClient_K4::Polling) << 5;
    QTest::newRow("other order") << QVariant(0) << int(ModbusClient_K4::ExceptionReply) << 0;
}

// Runs the same link and the same row twice, first through the window's test mode and then through
// a ModbusClient_K4 reading its own ini file. The window's block ends before the master starts.
void TestRegbridgeWindow::testModeSpeaksAsTheClient()
{
    QFETCH(QVariant, stored);
    QFETCH(int, state);
    QFETCH(int, value);
    ModbusPeer peer;
    QVERIFY(peer.startTcp(testenv::host(), masterrig::TcpPort));
    QVERIFY(peer.setRegister(10, 5));
    QVariantMap com = masterrig::tcpLink(testenv::host(), masterrig::TcpPort, 10);
    if (stored.isValid())
        com["CtrlPar/decodeOrder"] = stored;
    const masterrig::Row row{1, 300, 16, "R10", "R"};
    {
        // The block ends the QSettings object, which writes the file to disk before the window
        // loads it.
        QSettings file(configPath(), QSettings::IniFormat);
        file.setValue("Head/DevCnt", 1);
        file.setValue("Device00/name", "Device0");
        for (auto it = com.cbegin(); it != com.cend(); ++it)
            file.setValue("Device00/COM/" + it.key(), it.value());
        file.setValue("Device00/RegMap/Gernal/maxRow", 1);
        const QString r = QStringLiteral("Device00/RegMap/Row0/");
        file.setValue(r + "Channel", "1");
        file.setValue(r + "VarAddress", "300");
        file.setValue(r + "Length", "16");
        file.setValue(r + "StationNo", "1");
        file.setValue(r + "MdRegAddress", row.regs);
        file.setValue(r + "AccessFlag", row.access);
    }
    // Indexed by the client's state number, so the order of the texts has to follow the state
    // values.
    static const char* const stateTexts[] = {"未连接", "已连接", "接受数据长度出错，连接断开",
                                             "接受数据校验错误，连接断开", "设备返回异常，停止轮询"};
    {
        Regbridge window;
        window.show();
        pages(window)->setCurrentIndex(1);
        QWidget* page = pages(window)->currentWidget();
        auto* table = page->findChild<QTableWidget*>("tableWidget");
        QTest::mouseClick(page->findChild<QPushButton*>("testVar"), Qt::LeftButton);
        // Once polling stops, the cell shows nothing of the device.
        QTRY_COMPARE(table->item(0, 7)->text(), state == ModbusClient_K4::Polling ? QString::number(value) : QString());
        QTRY_COMPARE(page->findChild<QLabel*>("comState")->text(), QString::fromUtf8(stateTexts[state]));
        testenv::screenshot(&window, QStringLiteral("regbridge_test_mode_%1").arg(state));
        QTest::mouseClick(page->findChild<QPushButton*>("testVar"), Qt::LeftButton);
        window.saveConfigFile();
    }
    // The file keeps the value it held.
    QCOMPARE(QSettings(configPath(), QSettings::IniFormat).value("Device00/COM/CtrlPar/decodeOrder").toInt(),
             stored.isValid() ? stored.toInt() : 1);

    // Writes the same settings map, including a missing decodeOrder, as the master's own file, so
    // both sides start from equal input.
    masterrig::writeIni(com, {row});
    ModbusClient_K4 master;
    QVERIFY(master.start());
    QTRY_COMPARE(master.varValue(masterrig::keyOf(row)), value);
    QTRY_COMPARE(master.varValue(master.linkStateKey()), state);
}

void TestRegbridgeWindow::uploadAndDownload()
{
    FtpFixture ftp;
    QVERIFY(ftp.start());
    // Older content is put in place first, so the upload has to replace an existing file.
    QVERIFY(ftp.putFile(RemoteConfig, "old"));
    QVERIFY(writeFile(configPath(), golden("default.config")));
    {
        uploadDialog dialog;
        QCOMPARE(dialog.findChild<QLineEdit*>("ipInput")->text(), QStringLiteral("192.168.0.146"));
        QCOMPARE(dialog.findChild<QProgressBar*>("progressBar")->value(), 0);
        // The dialog works on the path given here, so it must be set before either button is
        // clicked.
        dialog.localFilePath = configPath();
        dialog.findChild<QLineEdit*>("ipInput")->setText(ftp.host());
        dialog.show();
        auto* state = dialog.findChild<QLabel*>("state");
        QTest::mouseClick(dialog.findChild<QPushButton*>("upload"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("上传文件已同步完成"), 15000);
        QCOMPARE(ftp.fileBytes(RemoteConfig), golden("default.config"));
        QCOMPARE(dialog.findChild<QProgressBar*>("progressBar")->value(), 100);
        testenv::screenshot(&dialog, "regbridge_upload_dialog");

        // The server file is changed to differ from the local one, so the comparison after the
        // download cannot pass on the bytes just uploaded.
        QVERIFY(ftp.putFile(RemoteConfig, golden("two_devices.config")));
        QTest::mouseClick(dialog.findChild<QPushButton*>("download"), Qt::LeftButton);
        QVERIFY(dialog.findChild<QPushButton*>("download")->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("已经完成下载"), 15000);
        QVERIFY(dialog.downloadCompleted());
    }
    QCOMPARE(readFile(configPath()), golden("two_devices.config"));
    // The address typed into the dialog is kept in the program folder for the next time.
    QCOMPARE(QSettings(m_dir + "/dialogProtocol.ini", QSettings::IniFormat).value("Protocol/IPAddress").toString(),
             ftp.host());
    // No temporary file is left beside the file.
    QCOMPARE(QDir(m_dir).entryList({".*", "*.download"}, QDir::Files | QDir::Hidden), QStringList());
}

void TestRegbridgeWindow::failedDownloadKeepsFile()
{
    FtpFixture ftp;
    QVERIFY(ftp.start());
    QVERIFY(writeFile(configPath(), golden("default.config")));
    uploadDialog dialog;
    dialog.localFilePath = configPath();
    dialog.findChild<QLineEdit*>("ipInput")->setText(ftp.host());
    // No controller file: the get fails.
    QTest::mouseClick(dialog.findChild<QPushButton*>("download"), Qt::LeftButton);
    // Only the beginning of the message is compared, because the error detail after it can vary.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.findChild<QLabel*>("state")->text().startsWith("下载出现错误"), 15000);
    QVERIFY(!dialog.downloadCompleted());
    QCOMPARE(readFile(configPath()), golden("default.config"));
    // No temporary file is left beside the file.
    QCOMPARE(QDir(m_dir).entryList({".*", "*.download"}, QDir::Files | QDir::Hidden), QStringList());
}

void TestRegbridgeWindow::transferReloadsDownloadedFile()
{
    FtpFixture ftp;
    QVERIFY(ftp.start());
    QVERIFY(ftp.putFile(RemoteConfig, golden("two_devices.config")));
    // Stored beforehand so the dialog opens with the fixture's address; the lambda below types
    // none.
    QSettings(m_dir + "/dialogProtocol.ini", QSettings::IniFormat).setValue("Protocol/IPAddress", ftp.host());
    Regbridge window;
    QCOMPARE(topLevelNames(tree(window)), QStringList{"Device0"});
    testenv::answerNextModal([](QWidget* w) {
        QCOMPARE(w->objectName(), QStringLiteral("uploadDialog"));
        QTest::mouseClick(w->findChild<QPushButton*>("download"), Qt::LeftButton);
        // The wait runs the event loop inside the open dialog, so the transfer can go on while the
        // main window is blocked.
        QTRY_COMPARE_WITH_TIMEOUT(w->findChild<QLabel*>("state")->text(), QStringLiteral("已经完成下载"), 15000);
        w->close();
    });
    // Returns only after the dialog has been closed, so the reloaded device names can be checked
    // directly afterwards.
    window.findChild<QAction*>("actionTransmission")->trigger();
    QCOMPARE(topLevelNames(tree(window)), QStringList({"主轴设备", ""}));
}

void TestRegbridgeWindow::corruptFileIsNotOverwritten()
{
    // The length is given because the data contains NUL bytes, at which the constructor would
    // otherwise stop. The 45 bytes include the literal's closing NUL.
    QByteArray garbage("\x89PNG\r\n\x1a\n\0\0\0\rIHDR binary, not a configuration", 45);
    QVERIFY(writeFile(configPath(), garbage));
    {
        Regbridge window;
        window.show();
        QCOMPARE(tree(window)->topLevelItemCount(), 1);
        QVERIFY(window.findChild<QLabel*>("messageLabel")->text().contains(configPath()));
        testenv::screenshot(&window, "regbridge_corrupt_file");
        tree(window)->setCurrentItem(tree(window)->topLevelItem(0));
        // Deleting normally saves at once, as devicesAddedRenamedDeleted() shows; after a failed
        // load it must leave the file alone.
        window.deleteDevice();
        QCOMPARE(readFile(configPath()), garbage);
    }
    // Repeated after the window is gone, because destruction is the other moment at which the file
    // is normally written.
    QCOMPARE(readFile(configPath()), garbage);
}

QTEST_MAIN(TestRegbridgeWindow)
#include "test_regbridge_window.moc"
