// Regbridge with the forms users' copies of its configuration take
// (comments, a byte order mark, CR LF, other programs' sections...): each
// loads as the plain file does with nothing said, and the window's own saves
// after an edit change only what the edit changed, every other byte kept.

#include "modalanswer.h"
#include "programdir.h"
#include "regbridge.h"
#include "settingsforms.h"
#include "testenv.h"

#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTreeWidget>
#include <QtTest>

namespace {

QByteArray golden(const char* name)
{
    return testenv::readFile(QStringLiteral(CNC_GOLDEN_DIR "/") + QLatin1String(name));
}

QTreeWidget* tree(Regbridge& window)
{
    return window.findChild<QTreeWidget*>("treeWidget");
}

QStringList deviceNames(Regbridge& window)
{
    QStringList names;
    for (int i = 0; i < tree(window)->topLevelItemCount(); ++i)
        names << tree(window)->topLevelItem(i)->text(0);
    return names;
}

QString message(Regbridge& window)
{
    return window.findChild<QLabel*>("messageLabel")->text();
}

}  // namespace

class TestRegbridgeForms : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void everyFormLoadsAndSavesOneEdit_data();
    void everyFormLoadsAndSavesOneEdit();
    void deletedDeviceGoesWithItsLinesAlone();
    void noConfigurationIsSavedInto_data();
    void noConfigurationIsSavedInto();

private:
    QString configPath() const { return m_dir + QStringLiteral("/stdMdbusClient.config"); }

    QString m_dir;
};

void TestRegbridgeForms::init()
{
    m_dir = testenv::scratchDir() + QStringLiteral("/") + QTest::currentTestFunction();
    QDir(m_dir).removeRecursively();
    QDir().mkpath(m_dir);
    cnc::setProgramDir(m_dir);
}

void TestRegbridgeForms::everyFormLoadsAndSavesOneEdit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArray>("lastHeader");
    const struct {
        const char* sample;
        QStringList names;
        QByteArray lastHeader;
    } samples[] = {{"default.config", {"Device0"}, "[Device00]"},
                   {"two_devices.config", {QStringLiteral("主轴设备"), ""}, "[Device01]"}};
    for (const auto& s : samples) {
        for (const settingsforms::Form& form : settingsforms::formsOf(golden(s.sample)))
            QTest::addRow("%s %s", s.sample, qPrintable(form.name)) << form.bytes << s.names << s.lastHeader;
    }
}

// The last device renamed, then the window closed: its save on closing
// writes the new name in the name's line, nothing else.
void TestRegbridgeForms::everyFormLoadsAndSavesOneEdit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, names);
    QFETCH(QByteArray, lastHeader);
    QVERIFY(testenv::writeFile(configPath(), bytes));
    QStringList asked;
    {
        Regbridge window;
        window.show();
        QCOMPARE(message(window), QString());
        QCOMPARE(deviceNames(window), names);
        tree(window)->setCurrentItem(tree(window)->topLevelItem(names.size() - 1));
        testenv::answerNextModal([](QWidget* w) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            QVERIFY(dialog);
            dialog->setTextValue(QStringLiteral("Spindle 2"));
            dialog->accept();
        });
        window.renameDevice();
        testenv::answerModalsDuring(
            [&asked](QWidget* w) {
                if (auto* box = qobject_cast<QMessageBox*>(w)) {
                    asked << box->text();
                    testenv::clickMessageBoxButton(box, QMessageBox::Cancel);
                }
            },
            [&window] { window.close(); });
    }
    QVERIFY2(asked.isEmpty(), qPrintable(asked.join('\n')));
    const QByteArray edited = settingsforms::withValue(bytes, lastHeader, "name", "Spindle 2");
    QVERIFY(!edited.isEmpty());
    QCOMPARE(testenv::readFile(configPath()), edited);
}

// A device deleted goes from the file with its section; the comments, the
// byte order mark, the line ends and another program's section stay.
void TestRegbridgeForms::deletedDeviceGoesWithItsLinesAlone()
{
    const QByteArray plain = golden("two_devices.config");
    const QByteArray bom("\xef\xbb\xbf");
    const QByteArray foreign = QStringLiteral("\n[其他程序]\n名称=数控一号\n").toUtf8();
    const auto windows = [](QByteArray text) { return text.replace("\n", "\r\n"); };
    QVERIFY(testenv::writeFile(configPath(), bom + windows("# pumps\n" + plain + foreign)));
    {
        Regbridge window;
        window.show();
        tree(window)->setCurrentItem(tree(window)->topLevelItem(1));
        window.deleteDevice();
        QCOMPARE(message(window), QString());
        QCOMPARE(deviceNames(window), QStringList{QStringLiteral("主轴设备")});
    }
    const QByteArray kept = plain.left(plain.indexOf("[Device01]")) + "[Head]\nDevCnt=1\n" + foreign;
    QCOMPARE(testenv::readFile(configPath()), bom + windows("# pumps\n" + kept));
}

void TestRegbridgeForms::noConfigurationIsSavedInto_data()
{
    QTest::addColumn<QByteArray>("bytes");
    for (const settingsforms::Form& form : settingsforms::foreignForms(golden("two_devices.config")))
        QTest::newRow(qPrintable(form.name)) << form.bytes;
}

// A file that is no configuration (the configuration in UTF-16, another
// program's file, an image) is said unreadable, naming it, and the window's
// save leaves every byte of it.
void TestRegbridgeForms::noConfigurationIsSavedInto()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(testenv::writeFile(configPath(), bytes));
    {
        Regbridge window;
        window.show();
        QVERIFY2(message(window).contains(configPath()), qPrintable(message(window)));
        QVERIFY(!window.saveConfigFile());
        QCOMPARE(testenv::readFile(configPath()), bytes);
    }
    QCOMPARE(testenv::readFile(configPath()), bytes);
}

QTEST_MAIN(TestRegbridgeForms)
#include "test_regbridge_forms.moc"
