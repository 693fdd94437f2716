// The channel-switch test panel: locked until the configured access code is
// entered, then stepping the channel from start to end, over and over.
#include "ncontestframe.h"
#include "programdir.h"
#include "modalanswer.h"
#include "testenv.h"

#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

namespace {

// Works NConTestFrame the way a user does: a code is put in the settings, a panel is made, text is
// entered, buttons are clicked, and the widgets' state and the chChanged signals are compared.
// useAccessCode has to run before the panel under test is made, and the program folder it sets
// stays in force for later tests. Widgets are found by object name, so renaming one in the form
// breaks these tests at run time, not at compile time. The stepping tests enter no code, because
// click() needs an enabled button, not a visible one.
void useAccessCode(const QString& code)
{
    // The old folder goes first, so a null code really leaves the setting absent instead of
    // keeping the one from an earlier call. The temporary QSettings writes its file when it is
    // destroyed, before this function returns.
    const QString dir = testenv::scratchDir() + "/testpanel";
    QDir(dir).removeRecursively();
    QDir().mkpath(dir + "/OptionSettingIni");
    cnc::setProgramDir(dir);
    if (!code.isNull())
        QSettings(NConTestFrame::settingsFile(), QSettings::IniFormat).setValue("TestAssistant/accessCode", code);
}

void enter(NConTestFrame& panel, const QString& text)
{
    auto* password = panel.findChild<QLineEdit*>("password");
    // setText replaces what an earlier try left in the field; the Return key then submits it.
    password->setText(text);
    QTest::keyClick(password, Qt::Key_Return);
}

// Each spy entry holds one signal's arguments, and the channel is the first of them.
QList<int> channels(const QSignalSpy& spy)
{
    QList<int> list;
    for (const QList<QVariant>& args : spy)
        list << args.first().toInt();
    return list;
}

}  // namespace

class TestChannelTestPanel : public QObject
{
    Q_OBJECT
private slots:
    void unlocksWithTheConfiguredCodeOnly()
    {
        useAccessCode("KVOD264");
        NConTestFrame panel;
        panel.show();
        auto* box = panel.findChild<QGroupBox*>("groupBox");
        auto* tabs = panel.findChild<QTabWidget*>("tabWidget");
        QCOMPARE(panel.findChild<QLineEdit*>("password")->echoMode(), QLineEdit::Password);
        // isVisible() needs the whole parent chain shown, hence show() above; isHidden() reads the
        // widget's own flag.
        QVERIFY(box->isVisible() && tabs->isHidden());
        testenv::screenshot(&panel, "channel_test_panel_locked");
        // The right letters in the wrong case must fail, and the rejected text stays in the field
        // for the user to correct.
        enter(panel, "kvod264");
        QVERIFY(box->isVisible() && tabs->isHidden());
        QCOMPARE(panel.findChild<QLineEdit*>("password")->text(), QString("kvod264"));
        enter(panel, "KVOD264");
        QVERIFY(box->isHidden() && tabs->isVisible());
        QCOMPARE(tabs->currentIndex(), 0);
        testenv::screenshot(&panel, "channel_test_panel");

        // A code changed in the setting is the one asked for.
        useAccessCode("Other12");
        NConTestFrame other;
        other.show();
        enter(other, "KVOD264");
        QVERIFY(other.findChild<QTabWidget*>("tabWidget")->isHidden());
        enter(other, "Other12");
        QVERIFY(other.findChild<QTabWidget*>("tabWidget")->isVisible());
    }

    void noConfiguredCodeStaysLocked()
    {
        useAccessCode(QString());
        NConTestFrame panel;
        panel.show();
        // A missing setting read as a string is empty, so a plain comparison would accept an empty
        // entry. That case is tried before a code from another test.
        enter(panel, "");
        enter(panel, "KVOD264");
        QVERIFY(panel.findChild<QTabWidget*>("tabWidget")->isHidden());
    }

    void stepsFromStartToEnd()
    {
        NConTestFrame panel;
        panel.show();
        panel.findChild<QSpinBox*>("startCh")->setValue(3);
        panel.findChild<QSpinBox*>("endCh")->setValue(5);
        panel.findChild<QSpinBox*>("interval")->setValue(10);
        QSignalSpy spy(&panel, &NConTestFrame::chChanged);
        panel.findChild<QPushButton*>("startChTest")->click();
        QVERIFY(panel.isRunning());
        // The period is 1000 / rate, here 1000 / 10 = 100.
        QCOMPARE(panel.period(), 100);
        // The range is taken at Start.
        panel.findChild<QSpinBox*>("endCh")->setValue(9);
        QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 7, 10000);
        // Start first announces the channel before the range, 3 - 1 = 2, then steps 3, 4, 5 and
        // wraps to 3. With the later end value of 9, a 6 would follow the 5.
        QCOMPARE(channels(spy).mid(0, 7), QList<int>({2, 3, 4, 5, 3, 4, 5}));
        QCOMPARE(panel.findChild<QSpinBox*>("currentCh")->value(), channels(spy).last());

        // Cleared so that the list below holds just what Stop announces: channel 1, once.
        spy.clear();
        panel.findChild<QPushButton*>("stopChTest")->click();
        QVERIFY(!panel.isRunning());
        QCOMPARE(channels(spy), QList<int>({1}));
        QCOMPARE(panel.findChild<QSpinBox*>("currentCh")->value(), 1);
    }

    void startNeedsARange_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("period");  // 0: not started
        QTest::newRow("equal") << 4 << 4 << 10 << 0;
        QTest::newRow("start after end") << 6 << 2 << 10 << 0;
        // 1000 / 3 is cut to 333, as in integer division.
        QTest::newRow("rate 3") << 1 << 2 << 3 << 333;
        QTest::newRow("rate 100") << 1 << 2 << 100 << 10;
    }

    void startNeedsARange()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, rate);
        QFETCH(int, period);
        NConTestFrame panel;
        panel.findChild<QSpinBox*>("startCh")->setValue(start);
        panel.findChild<QSpinBox*>("endCh")->setValue(end);
        panel.findChild<QSpinBox*>("interval")->setValue(rate);
        panel.findChild<QPushButton*>("startChTest")->click();
        // A refused start leaves the panel idle, so the period is compared for the started rows
        // alone.
        QCOMPARE(panel.isRunning(), period != 0);
        if (period)
            QCOMPARE(panel.period(), period);
    }

    void hidingStopsAndAnnouncesOne()
    {
        NConTestFrame panel;
        panel.show();
        QSignalSpy spy(&panel, &NConTestFrame::chChanged);
        panel.findChild<QPushButton*>("startChTest")->click();
        QVERIFY(panel.isRunning());
        panel.hide();
        QVERIFY(!panel.isRunning());
        // Steps may come before the hide, so only the last channel is fixed here. The exact list
        // further down shows that hiding an idle panel announces 1 as well, and that showing it
        // announces nothing.
        QCOMPARE(channels(spy).last(), 1);
        spy.clear();
        panel.show();
        panel.hide();
        QCOMPARE(channels(spy), QList<int>({1}));
    }
};

QTEST_MAIN(TestChannelTestPanel)

#include "test_channel_test_panel.moc"
