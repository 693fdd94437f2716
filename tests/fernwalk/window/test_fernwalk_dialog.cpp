// The connection dialog: what each way of leaving it puts into the record
// and into "sftpConfig.ini", the cloud logins from their settings, and the
// address selection on opening. No password ever reaches the INI file.
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QtTest>

#include "connectionpardlg.h"
#include "loginpassword.h"
#include "modalanswer.h"
#include "programdir.h"
#include "testenv.h"

namespace {

// Reaches the dialog through the environment and differs from the other passwords used here, so a
// comparison shows which source filled the field.
const char* const kLoginPassword = "Ctl-login-7";

QString iniFile()
{
    return cnc::programDir() + "/sftpConfig.ini";
}

// A missing key gives an invalid QVariant, which turns into an empty string; leaving() counts on
// that for the rows that write nothing.
QVariant iniValue(const QString& key)
{
    return QSettings(iniFile(), QSettings::IniFormat).value(key);
}

// The name must be the object name of a QLineEdit in the dialog, as the result of findChild is
// used without a check.
void setField(QDialog* dialog, const char* name, const QString& text)
{
    dialog->findChild<QLineEdit*>(name)->setText(text);
}

}  // namespace

// Every case starts from the folder and settings that init() lays out, builds the dialog on a
// Parameters record and compares fields, record and INI file with what is expected. The dialog
// reads its sources while it is constructed, so stored values have to be in place before that.
class TestFernwalkDialog : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void defaultsAndSelection_data();
    void defaultsAndSelection();
    void leaving_data();
    void leaving();
    void clearPasswordInIniIsRemoved();
};

void TestFernwalkDialog::init()
{
    // A new folder for every case: nothing read from the last one's file.
    static int run = 0;
    // Qt Test calls init() before each data row too, so the rows get "program1", "program2" and so
    // on. The count starts again with each run of the program, hence the removal of a folder left
    // from before.
    const QString dir = testenv::scratchDir() + QString("/program%1").arg(++run);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    cnc::setProgramDir(dir);
    qputenv("CNC_LOGIN_PASSWORD", kLoginPassword);
    QFile::remove(cnc::loginPasswordFile());
    QDir().mkpath(QFileInfo(cnc::loginPasswordFile()).path());
    // Written out at the latest when this object goes at the end of init(), before the case builds
    // its dialog. The file then holds the three cloud keys and no login password.
    QSettings cloud(cnc::loginPasswordFile(), QSettings::IniFormat);
    cloud.setValue("Cloud/host", "cloud.example.test");
    cloud.setValue("Cloud/guestUser", "guest");
    cloud.setValue("Cloud/guestPassword", "guest-pw");
}

void TestFernwalkDialog::defaultsAndSelection_data()
{
    QTest::addColumn<QString>("stored");     // "-": no file
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("selected");
    QTest::newRow("no file: defaults") << "-" << "192.168.0.168" << "168";
    QTest::newRow("stored address") << "192.168.3.21" << "192.168.3.21" << "21";
    QTest::newRow("no dot: whole text") << "ctrl-a" << "ctrl-a" << "ctrl-a";
    // An address stored as empty is kept as it is; the default stands in only when nothing is
    // stored.
    QTest::newRow("empty: nothing") << "" << "" << "";
}

void TestFernwalkDialog::defaultsAndSelection()
{
    QFETCH(QString, stored);
    // The temporary QSettings ends with the statement, which saves the value before the dialog is
    // built.
    if (stored != "-")
        QSettings(iniFile(), QSettings::IniFormat).setValue("connectCnc/IpAddress", stored);
    ConnectionParDlg::Parameters p;
    // Set to false so that the check after construction proves something: the dialog marks the
    // record as cancelled from the start, and only a way out that accepts it may clear that.
    p.cancelled = false;
    ConnectionParDlg dialog(&p, nullptr);
    QVERIFY(p.cancelled);
    auto* address = dialog.findChild<QLineEdit*>("IpAddress");
    QTEST(address->text(), "address");
    QTEST(address->selectedText(), "selected");
    QCOMPARE(dialog.findChild<QLineEdit*>("port")->text(), QString("22"));
    QCOMPARE(dialog.findChild<QLineEdit*>("userName")->text(), QString("root"));
    QCOMPARE(dialog.findChild<QLineEdit*>("timeout")->text(), QString("5"));
    auto* password = dialog.findChild<QLineEdit*>("password");
    QCOMPARE(password->text(), QString(kLoginPassword));
    QCOMPARE(password->echoMode(), QLineEdit::PasswordEchoOnEdit);
    QCOMPARE(password->maxLength(), 30);
    QVERIFY(dialog.findChild<QRadioButton*>("connect2Cnc")->isChecked());
    if (stored == "-")
        testenv::screenshot(&dialog, "fernwalk_connection_dialog");
}

void TestFernwalkDialog::leaving_data()
{
    QTest::addColumn<QString>("mode");    // radio button checked
    QTest::addColumn<QString>("leave");   // ok, cancel, escape
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<int>("modeValue");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // Compared only in rows that are not cancelled; in the others the number just fills the
    // column.
    QTest::addColumn<int>("portValue");
    QTest::addColumn<bool>("iniWritten");

    QTest::newRow("controller OK") << "connect2Cnc" << "ok" << "2222" << false << 0 << "192.168.7.9" << "ops"
                                   << "typed-pw" << 2222 << true;
    // Cancel leaves the record's login empty, yet the typed address, user and time-out still go
    // into the INI file.
    QTest::newRow("controller Cancel still writes") << "connect2Cnc" << "cancel" << "22" << true << 0 << ""
                                                    << "" << "" << 22 << true;
    QTest::newRow("controller Escape") << "connect2Cnc" << "escape" << "22" << true << 0 << "" << "" << ""
                                       << 22 << true;
    // Text that is no number does not keep the dialog open: it is accepted, with port 0.
    QTest::newRow("port not a number") << "connect2Cnc" << "ok" << "abc" << false << 0 << "192.168.7.9"
                                       << "ops" << "typed-pw" << 0 << true;
    // The typed address and login are ignored here; all three values come from the Cloud keys set
    // in init().
    QTest::newRow("guest: login from settings") << "connect2CloudAnonymous" << "ok" << "22" << false << 1
                                                << "cloud.example.test" << "guest" << "guest-pw" << 22 << false;
    QTest::newRow("administrator: typed login") << "connect2CloudAdmin" << "ok" << "22" << false << 2
                                                << "cloud.example.test" << "ops" << "typed-pw" << 22 << false;
    // The administrator button is checked, yet mode stays 0: a cancelled dialog does not pass its
    // choice on.
    QTest::newRow("cloud Cancel writes nothing") << "connect2CloudAdmin" << "cancel" << "22" << true << 0
                                                 << "" << "" << "" << 22 << false;
}

void TestFernwalkDialog::leaving()
{
    QFETCH(QString, mode);
    QFETCH(QString, leave);
    QFETCH(QString, port);
    ConnectionParDlg::Parameters p;
    p.port = 22;
    {
        // The inner block destroys the dialog before the record and the file are checked, so
        // anything it does on its way out is included.
        ConnectionParDlg dialog(&p, nullptr);
        setField(&dialog, "IpAddress", "192.168.7.9");
        setField(&dialog, "port", port);
        setField(&dialog, "userName", "ops");
        setField(&dialog, "password", "typed-pw");
        setField(&dialog, "timeout", "7");
        dialog.findChild<QRadioButton*>(mode)->setChecked(true);
        // Set up before exec(), which returns only once the dialog is closed. For "ok" and
        // "cancel" the value of leave is also the button's object name.
        testenv::answerNextModal([leave](QWidget* w) {
            if (leave == "escape")
                QTest::keyClick(w, Qt::Key_Escape);
            else
                w->findChild<QPushButton*>(leave)->click();
        });
        dialog.exec();
    }
    QTEST(p.cancelled, "cancelled");
    QTEST(p.mode, "modeValue");
    QTEST(p.host, "host");
    QTEST(p.userName, "user");
    QTEST(p.password, "password");
    if (!p.cancelled) {
        // QTEST needs the type of the column, which is int, hence the cast.
        QTEST(int(p.port), "portValue");
        QCOMPARE(p.timeout, 7);
        QCOMPARE(p.authenticationType, QSsh::AuthenticationTypePassword);
    }
    QFETCH(bool, iniWritten);
    QCOMPARE(iniValue("connectCnc/IpAddress").toString(), iniWritten ? QString("192.168.7.9") : QString());
    QCOMPARE(iniValue("connectCnc/userName").toString(), iniWritten ? QString("ops") : QString());
    QCOMPARE(iniValue("connectCnc/timeout").toString(), iniWritten ? QString("7") : QString());
    // The raw file is searched, not a single key, so the password would be found under whatever
    // name it was stored; the next check rules out the key name too.
    QVERIFY(!testenv::readFile(iniFile()).contains("typed-pw"));
    QVERIFY(!testenv::readFile(iniFile()).contains("password"));
}

// A clear password in the INI file is used once: the first dialog takes it into its field and
// removes it from the file, so the second falls back to the login password.
void TestFernwalkDialog::clearPasswordInIniIsRemoved()
{
    QSettings(iniFile(), QSettings::IniFormat).setValue("connectCnc/password", "old-clear-pw");
    ConnectionParDlg::Parameters p;
    {
        ConnectionParDlg dialog(&p, nullptr);
        QCOMPARE(dialog.findChild<QLineEdit*>("password")->text(), QString("old-clear-pw"));
        // Gone at once, whatever mode the dialog ends in.
        QVERIFY(!testenv::readFile(iniFile()).contains("old-clear-pw"));
        // A cloud mode writes no connection values, so the removal cannot depend on such a write.
        // The dialog is never run, only destroyed.
        dialog.findChild<QRadioButton*>("connect2CloudAnonymous")->setChecked(true);
    }
    QVERIFY(!testenv::readFile(iniFile()).contains("old-clear-pw"));
    ConnectionParDlg again(&p, nullptr);
    QCOMPARE(again.findChild<QLineEdit*>("password")->text(), QString(kLoginPassword));
}

QTEST_MAIN(TestFernwalkDialog)
#include "test_fernwalk_dialog.moc"
