// The connection dialog: its settings, the controller list from discovery,
// the request it fills and the address-setting guard.

#include "cncsim.h"
#include "dialogprotocol.h"
#include "discoveryrig.h"
#include "modalanswer.h"
#include "programdir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <cstring>

namespace {

// Finds a widget below w by type and object name, so tests reach the dialog's controls without
// access to its members. findChild gives null when either the name or the type differs. qFatal
// then ends the whole program, because QVERIFY can't be used in a function that returns a value.
template <typename T>
T* child(QWidget* w, const char* name)
{
    T* c = w->findChild<T*>(name);
    if (!c)
        qFatal("no child %s", name);
    return c;
}

// The path follows cnc::programDir(), which init() changes for each test, so it is worked out anew
// at each call rather than kept.
QString settingsFile()
{
    return cnc::programDir() + "/dialogProtocol.ini";
}

}  // namespace

// One simulator serves all the tests, while each test gets an emptied program directory. Saved
// settings therefore never pass from one test to the next, but the simulator's log of received
// datagrams does, so a test that reads the log clears it first.
class TestConnectionDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void firstStartDefaultsAndAllKeysSaved();
    void savedIndexesComeBack();
    void escapeLeavesNothingToDo();
    void listsTheSimulatorAndConnectsToTheClickedRow();
    void serialConnectTakesPortAndBaud();
    void nameOrIpHoldsItsField_data();
    void nameOrIpHoldsItsField();
    void commonRangeAsksFirst_data();
    void commonRangeAsksFirst();
    void setAddressAfterOneAnswer();
    void rememberedMacFollowsANewAddress();

private:
    CncSim m_sim;
};

// The network override comes first so that dialogs built later search on loopback. The fixed MAC
// lets the tests compare table cells and the saved MAC with a literal.
void TestConnectionDialog::initTestCase()
{
    discoveryrig::keepOnLoopback();
    QVERIFY(m_sim.start({"--mac", "02:00:00:00:00:07"}));
}

// Qt Test runs this before each test function and before each data row. Rows of one function share
// a directory name, so the directory is removed and made again to start each row without an ini
// file.
void TestConnectionDialog::init()
{
    const QString dir = testenv::scratchDir() + "/" + QTest::currentTestFunction();
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    cnc::setProgramDir(dir);
}

void TestConnectionDialog::firstStartDefaultsAndAllKeysSaved()
{
    // The dialog writes its result through this pointer, so the request is declared first and
    // outlives it. The inner block destroys the dialog before the ini file is read, which means a
    // save as late as its destructor still counts.
    ConnectRequest request;
    {
        DialogProtocol dialog(&request);
        QCOMPARE(child<QTabWidget>(&dialog, "tabWidget")->currentIndex(), 0);
        QCOMPARE(child<QLineEdit>(&dialog, "portBox")->text(), QString("0"));
        QCOMPARE(child<QComboBox>(&dialog, "baudRateBox")->currentText(), QString("115200"));
        QCOMPARE(child<QComboBox>(&dialog, "dataBitsBox")->currentText(), QString("8"));
        QCOMPARE(child<QSpinBox>(&dialog, "portBox_tcp")->value(), 60000);
        QCOMPARE(child<QSpinBox>(&dialog, "fps")->value(), 50);
        QComboBox* ip = child<QComboBox>(&dialog, "IPcomboBox");
        QCOMPARE(ip->count(), 1);
        QCOMPARE(ip->currentText(), QString());
        QCOMPARE(child<QLineEdit>(&dialog, "cncIP")->text(), QString(DialogProtocol::kDefaultCncIp));
        QCOMPARE(child<QLineEdit>(&dialog, "FreeLEdit")->text(), QString("1024~65535"));
        // The dialog is not shown here, so isVisible() would be false for every child. isHidden()
        // tells whether this box itself was hidden.
        QVERIFY(child<QCheckBox>(&dialog, "isConnectDirect")->isHidden());
    }
    QCOMPARE(request.action, int(ConnectRequest::Nothing));
    QSettings s(settingsFile(), QSettings::IniFormat);
    s.beginGroup("Protocol");
    // All 13 keys are expected although nothing was changed by hand. The baud rate is kept as a
    // list position (5 is 115200 above), the TCP port as the number itself.
    QCOMPARE(s.childKeys().size(), 13);
    QCOMPARE(s.value("baudrate").toInt(), 5);
    QCOMPARE(s.value("tcpPortBox").toInt(), 60000);
}

// The ini file is written before the dialog is built, since the dialog reads it while being
// constructed. Leaving the block destroys the QSettings object, which flushes its changes. Parity
// and mode are list positions: parity 1 comes back as "Even", mode 1 as the second tab.
void TestConnectionDialog::savedIndexesComeBack()
{
    {
        QSettings s(settingsFile(), QSettings::IniFormat);
        s.setValue("Protocol/stopbits", 2);
        s.setValue("Protocol/parity", 1);
        s.setValue("Protocol/modeSel", 1);
        s.setValue("Protocol/IPAddress", "10.1.2.3");
    }
    ConnectRequest request;
    DialogProtocol dialog(&request);
    QCOMPARE(child<QComboBox>(&dialog, "stopBitsBox")->currentText(), QString("2"));
    QCOMPARE(child<QComboBox>(&dialog, "parityBox")->currentText(), QString("Even"));
    QCOMPARE(child<QTabWidget>(&dialog, "tabWidget")->currentIndex(), 1);
    QCOMPARE(child<QComboBox>(&dialog, "IPcomboBox")->currentText(), QString("10.1.2.3"));
}

void TestConnectionDialog::escapeLeavesNothingToDo()
{
    ConnectRequest request;
    DialogProtocol dialog(&request);
    // The key press is arranged before exec(), which doesn't return until the dialog closes.
    testenv::answerNextModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    dialog.exec();
    QCOMPARE(request.action, int(ConnectRequest::Nothing));
}

void TestConnectionDialog::listsTheSimulatorAndConnectsToTheClickedRow()
{
    {
        QSettings s(settingsFile(), QSettings::IniFormat);
        s.setValue("Protocol/modeSel", 1);
    }
    ConnectRequest request;
    DialogProtocol dialog(&request);
    QTableWidget* table = child<QTableWidget>(&dialog, "availableTCP");
    dialog.show();
    // Other tests' simulators on loopback may answer too: the row of this
    // test's simulator is the one looked at.
    const auto simRow = [&] {
        // The table is scanned again at each poll because rows arrive while the event loop runs. A
        // cell without an item gives null, hence the check before its text is read.
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 2) && table->item(r, 2)->text() == m_sim.host())
                return r;
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(simRow() >= 0, 5000);
    const int row = simRow();
    QCOMPARE(table->horizontalHeaderItem(2)->text(), QString("IP Address"));
    QCOMPARE(table->item(row, 0)->text(), QString("cncsim"));
    QCOMPARE(table->item(row, 3)->text(), QString("02:00:00:00:00:07"));
    // This box is hidden on first start and appears once a controller has answered.
    QVERIFY(!child<QCheckBox>(&dialog, "isConnectDirect")->isHidden());
    testenv::screenshot(&dialog, "connection_dialog_found");

    // The click lands in column 1, not on the address, to show that any place in the row picks its
    // controller. Item views take mouse events on their viewport, and visualItemRect() uses its
    // coordinates.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(row, 1)).center());
    QCOMPARE(child<QComboBox>(&dialog, "IPcomboBox")->currentText(), m_sim.host());
    // 80 differs from the default of 50, so the check of maxFps below proves that the value came
    // from this box.
    child<QSpinBox>(&dialog, "fps")->setValue(80);
    QTest::mouseClick(child<QPushButton>(&dialog, "pushButtonConnect"), Qt::LeftButton);
    QCOMPARE(request.action, int(ConnectRequest::Connect));
    QCOMPARE(request.mode, int(ConnectRequest::Tcp));
    QCOMPARE(request.baudOrPort, 60000);
    QCOMPARE(request.maxFps, 80);
    QCOMPARE(request.nameOrIpText(), m_sim.host());
    QCOMPARE(request.displayName, QString("cncsim"));
    QCOMPARE(dialog.rememberedMac(), QString("02:00:00:00:00:07"));
}

// Without an ini file the dialog opens on tab 0, the serial one, so no mode has to be set. List
// position 1 must reach the request as the rate 9600, and nameOrIp carries the device path instead
// of an address.
void TestConnectionDialog::serialConnectTakesPortAndBaud()
{
    ConnectRequest request;
    DialogProtocol dialog(&request);
    child<QLineEdit>(&dialog, "portBox")->setText("/dev/ttyS3");
    child<QComboBox>(&dialog, "baudRateBox")->setCurrentIndex(1);
    QTest::mouseClick(child<QPushButton>(&dialog, "pushButtonConnect"), Qt::LeftButton);
    QCOMPARE(request.action, int(ConnectRequest::Connect));
    QCOMPARE(request.mode, int(ConnectRequest::Serial));
    QCOMPARE(request.baudOrPort, 9600);
    QCOMPARE(request.nameOrIpText(), QString("/dev/ttyS3"));

    // A fresh request keeps the Connect stored above from influencing the Disconnect check.
    ConnectRequest off;
    DialogProtocol again(&off);
    QTest::mouseClick(child<QPushButton>(&again, "pushButtonDisconnect"), Qt::LeftButton);
    QCOMPARE(off.action, int(ConnectRequest::Disconnect));
}

// The field holds 19 characters and a terminating NUL. "/dev/ttyUSB12345678" is exactly 19 and
// stays whole; the longer path keeps its first 19, ending in "by-id/u".
void TestConnectionDialog::nameOrIpHoldsItsField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("short") << "10.0.0.1" << "10.0.0.1";
    QTest::newRow("19 characters") << "/dev/ttyUSB12345678" << "/dev/ttyUSB12345678";
    QTest::newRow("longer: cut to 19") << "/dev/serial/by-id/usb-0001" << "/dev/serial/by-id/u";
}

void TestConnectionDialog::nameOrIpHoldsItsField()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    ConnectRequest request;
    std::memset(request.nameOrIp, 'x', sizeof request.nameOrIp);
    DialogProtocol dialog(&request);
    QLineEdit* port = child<QLineEdit>(&dialog, "portBox");
    // The box starts with "0", which would otherwise stand before the typed text.
    port->clear();
    QTest::keyClicks(port, typed);
    QCOMPARE(port->text(), stored);
    QTest::mouseClick(child<QPushButton>(&dialog, "pushButtonConnect"), Qt::LeftButton);
    QCOMPARE(request.nameOrIpText(), stored);
    QCOMPARE(request.nameOrIp[stored.size()], '\0');
    // The uncut text goes straight to the setter, showing that the request shortens it without
    // help from the edit box.
    request.setNameOrIp(typed);
    QCOMPARE(request.nameOrIpText(), stored);
}

// The rows mark the edge of the range that asks: a third part of 20 does, 21 doesn't. An address
// with only three parts is let through without a question.
void TestConnectionDialog::commonRangeAsksFirst_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("asks");
    QTest::newRow("192.168.0.50") << "192.168.0.50" << true;
    QTest::newRow("192.168.20.1") << "192.168.20.1" << true;
    QTest::newRow("192.168.21.5") << "192.168.21.5" << false;
    QTest::newRow("10.0.0.9") << "10.0.0.9" << false;
    QTest::newRow("three parts") << "192.168.0" << false;
}

void TestConnectionDialog::commonRangeAsksFirst()
{
    QFETCH(QString, address);
    QFETCH(bool, asks);
    if (!asks) {
        QVERIFY(DialogProtocol::confirmCncIp(address));
        return;
    }
    // The answer is arranged before the call, because confirmCncIp() returns only after the box is
    // closed. Cancel must give false and Ok true for the same address.
    testenv::clickNextMessageBox(QMessageBox::Cancel);
    QVERIFY(!DialogProtocol::confirmCncIp(address));
    QVERIFY(testenv::lastModalText().contains(QString::fromUtf8("可能引起多台控制器被设定")));
    testenv::clickNextMessageBox(QMessageBox::Ok);
    QVERIFY(DialogProtocol::confirmCncIp(address));
}

void TestConnectionDialog::setAddressAfterOneAnswer()
{
    {
        QSettings s(settingsFile(), QSettings::IniFormat);
        s.setValue("Protocol/modeSel", 1);
        s.setValue("Protocol/cncIP", "192.168.0.50");
    }
    ConnectRequest request;
    DialogProtocol dialog(&request);
    dialog.show();
    QCheckBox* direct = child<QCheckBox>(&dialog, "isConnectDirect");
    // The box appears only after discovery has found a controller; ticking it then reveals the
    // frame with the address button.
    QTRY_VERIFY_WITH_TIMEOUT(!direct->isHidden(), 5000);
    direct->setChecked(true);
    QVERIFY(!child<QWidget>(&dialog, "setCncIpframe")->isHidden());
    QPushButton* set = child<QPushButton>(&dialog, "setCncIp");

    // Cancel goes first on the same dialog, so the Ok pass also shows that a refusal leaves the
    // button usable. The log is cleared in each pass to keep their datagrams apart.
    for (int answer : {QMessageBox::Cancel, QMessageBox::Ok}) {
        QVERIFY(m_sim.clearReceived());
        testenv::clickNextMessageBox(answer);
        QTest::mouseClick(set, Qt::LeftButton);
        QVERIFY(!set->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(set->isEnabled(), 5000);
        // Leaves a datagram time to arrive. Without the wait, the Cancel pass could succeed just
        // by looking too early.
        QTest::qWait(200);
        bool sent = false;
        // The whole log is searched, as search datagrams are recorded under the same name.
        for (const QByteArray& d : m_sim.received("discovery"))
            sent = sent || d == testenv::hex("68 01") + "192.168.0.50";
        QCOMPARE(sent, answer == QMessageBox::Ok);
    }
}

void TestConnectionDialog::rememberedMacFollowsANewAddress()
{
    {
        QSettings s(settingsFile(), QSettings::IniFormat);
        s.setValue("Protocol/modeSel", 1);
        s.setValue("Protocol/IPAddress", "10.9.9.9");
        s.setValue("Protocol/MAC", "02:00:00:00:00:07");
    }
    ConnectRequest request;
    DialogProtocol dialog(&request);
    QTRY_COMPARE_WITH_TIMEOUT(child<QComboBox>(&dialog, "IPcomboBox")->currentText(), m_sim.host(), 5000);
}

QTEST_MAIN(TestConnectionDialog)
#include "test_connection_dialog.moc"
