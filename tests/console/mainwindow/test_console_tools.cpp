// The console's launch actions with stand-in programs in a scratch program
// folder, its plug-in menu with the version viewer plug-in and a broken
// file, and the update check.
#include "consolerig.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>

namespace {

struct Tool
{
    const char* action;
    const char* program;
};
const Tool tools[] = {{"actionTcp_Server", "quayhost"},      {"actionTcp_Client", "quaycall"},
                      {"actionRs232", "serialnook"},         {"actionEditor", "millscript"},
                      {"actionTcpLog_2", "rampprobe"},       {"actionRegbridge", "regbridge"},
                      {"actionNewModbusConfig", "regrunner"}, {"actionIOTConfig", "cloudtune"},
                      {"actionFileEncryption", "shroudkit"}, {"actionCncOperationRecord", "datasluice"}};

// A stand-in program that records its arguments in "ran-NAME" beside it and,
// when hold is set, runs until the file "release" appears (10 s at most).
void writeStandIn(const QString& dir, const QString& program, bool hold = false)
{
    QFile file(dir + '/' + program);
    // QVERIFY returns from this helper only, so after a failure here the calling test still runs
    // on, already marked as failed.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    // The script finds its own folder through $0, so the record lands beside it whatever working
    // directory it is started in.
    file.write("d=$(dirname \"$0\")\n");
    // The wait is bounded at 200 rounds of 0.05 s, so a test that fails before it creates
    // "release" leaves no endless process behind.
    if (hold)
        file.write("i=0; while [ ! -e \"$d/release\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n");
    // printf repeats its format for each argument, starting with the count: no arguments give
    // "0|", a single argument x would give "1|x|". QString::arg replaces %1 alone and leaves %s to
    // the shell.
    file.write(QString("printf '%s|' \"$#\" \"$@\" > \"$d/ran-%1\"\n").arg(program).toUtf8());
    file.close();
    // A file made by QFile is not executable by itself; without the owner's execute bit the script
    // could not be started as a program.
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

QByteArray ranWith(const QString& dir, const QString& program)
{
    QFile file(dir + "/ran-" + program);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The environment variable must name the folder whose plugin subfolder holds the built library,
// because pluginMenu copies the file from there into its scratch folder.
QString pluginFile()
{
    return qEnvironmentVariable("CNC_PROGRAM_DIR") + "/plugin/libquillnest.so";
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. Each one prepares a scratch
// folder under its own name before it makes its window, so programs, plug-ins and records of one
// test do not show up in another.
class TestConsoleTools : public QObject
{
    Q_OBJECT
private slots:
    void everyLaunchActionPresentAndAbsent()
    {
        const QString dir = consolerig::prepareFolders("tools");
        Relaydesk window;
        // One window serves all the tools, so each round has to leave it idle before the next
        // begins.
        for (const Tool& tool : tools) {
            auto* action = window.findChild<QAction*>(tool.action);
            QVERIFY2(action, tool.action);
            writeStandIn(dir, tool.program);
            action->trigger();
            // The program runs in a separate process, hence the polling; "0|" also shows that it
            // was started without arguments.
            QTRY_COMPARE_WITH_TIMEOUT(ranWith(dir, tool.program), QByteArray("0|"), 10000);
            // The record can appear shortly before the script exits. Without this wait the next
            // trigger could meet a running process and report that instead of the missing program.
            QTRY_COMPARE_WITH_TIMEOUT(window.tool().state(), QProcess::NotRunning, 10000);
            QCOMPARE(window.tool().program(), dir + '/' + tool.program);

            // With the script gone, the same action in the same window has to report the missing
            // program by its bare name.
            QFile::remove(dir + '/' + tool.program);
            action->trigger();
            QCOMPARE(window.toolMessageText(), QString("%1 is not installed").arg(tool.program));
        }
    }

    void oneProgramAtATime()
    {
        const QString dir = consolerig::prepareFolders("toolsOneAtATime");
        // Only quayhost is held, which keeps it running while the second action is triggered.
        writeStandIn(dir, "quayhost", true);
        writeStandIn(dir, "quaycall");
        Relaydesk window;
        window.form()->actionTcp_Server->trigger();
        window.form()->actionTcp_Client->trigger();
        QCOMPARE(window.toolMessageText(), QString("quayhost is still running"));
        // Opening for writing creates the file and the temporary closes it at once. The script
        // tests only that "release" exists, so it stays empty.
        QFile(dir + "/release").open(QIODevice::WriteOnly);
        QTRY_COMPARE_WITH_TIMEOUT(ranWith(dir, "quayhost"), QByteArray("0|"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(window.tool().state(), QProcess::NotRunning, 10000);
        // Checked after quayhost has ended: the refused launch must not have been queued and
        // started later.
        QVERIFY(ranWith(dir, "quaycall").isEmpty());
        // Takes quaycall away so that the next trigger yields the "is not installed" message for
        // the picture and the width check.
        QFile::remove(dir + "/quaycall");
        window.resize(1200, 700);
        window.show();
        window.form()->actionTcp_Client->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);
        testenv::screenshot(window.statusBar(), "console_tool_missing");
        // In a narrow window the status labels give the message its room.
        auto* message = window.findChild<QLabel*>("toolMessage");
        QVERIFY(message);
        QCOMPARE(window.width(), 1200);
        // The label's inner width must hold the full text at its own font, or the message would be
        // clipped. The line above makes sure the room was not gained by widening the window.
        QVERIFY2(message->contentsRect().width() >= message->fontMetrics().horizontalAdvance(message->text()),
                 qPrintable(QString::number(message->contentsRect().width())));
        // Putting the program back is enough for the next trigger to start it, so its earlier
        // absence must not be remembered by the window.
        writeStandIn(dir, "quaycall");
        window.form()->actionTcp_Client->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(ranWith(dir, "quaycall"), QByteArray("0|"), 10000);
    }

    void pluginMenu()
    {
        const QString dir = consolerig::prepareFolders("plugins");
        // The subfolder lies among the plug-in files on purpose. The message compared below names
        // broken.so alone, so a folder must not be reported as a skipped plug-in.
        QDir(dir).mkpath("plugin/sub");
        QVERIFY(QFile::copy(pluginFile(), dir + "/plugin/libquillnest.so"));
        QFile broken(dir + "/plugin/broken.so");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a plug-in");
        broken.close();

        // Has to come before the window is made, since the warning is issued during construction.
        // Qt Test also fails the test if the announced warning never arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^plug-ins skipped: broken\\.so: .+"));
        Relaydesk window;
        window.resize(1600, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.toolMessageText(), QString("Plug-ins skipped: broken.so"));
        QVERIFY2(window.toolMessageDetail().startsWith("broken.so: "), qPrintable(window.toolMessageDetail()));
        // The long message does not widen the window.
        QCOMPARE(window.width(), 1600);
        auto* menu = window.findChild<QMenu*>("menuPlugins");
        QVERIFY(menu);
        QCOMPARE(menu->title(), QString("插件"));
        // The plug-in menu must be the last one on the bar, and its single entry shows that the
        // broken file got none.
        QCOMPARE(window.form()->menuBar->actions().last(), menu->menuAction());
        QCOMPARE(menu->actions().size(), 1);
        QAction* entry = menu->actions().first();
        QCOMPARE(entry->text(), QString("VersionViewer"));
        QCOMPARE(entry->toolTip(), QString("版本查看"));
        QCOMPARE(entry->whatsThis(), QString("查看CNC各个软件模块详细版本信息"));
        QVERIFY(!entry->icon().isNull());

        QCOMPARE(window.plugins().size(), 1);
        QWidget* viewer = window.plugins().first();
        // The plug-in's widget exists from the start as a separate top-level window, but stays
        // hidden until its menu entry is triggered.
        QVERIFY(viewer->isWindow() && viewer->isHidden());
        QCOMPARE(viewer->metaObject()->className(), "VersionViewer");
        // The menu open under its title, drawn into the window's picture
        // (a pop-up is a window of its own).
        QMenuBar* bar = window.form()->menuBar;
        // popup takes a global position while actionGeometry is relative to the bar, hence the
        // mapping. Unlike exec, popup returns at once, so the test can go on with the menu open.
        menu->popup(bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).bottomLeft()));
        QVERIFY(menu->isVisible());
        const QString path = testenv::screenshot(&window, "console_plugin_menu_open");
        QImage shot(path);
        QPainter painter(&shot);
        // The menu's global position is mapped back into window coordinates, so it is pasted where
        // it stands on screen.
        painter.drawPixmap(window.mapFromGlobal(menu->pos()), menu->grab());
        // Painting is ended before the image is saved over the screenshot.
        painter.end();
        QVERIFY(shot.save(path));
        menu->hide();

        entry->trigger();
        QVERIFY(viewer->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(viewer));
        testenv::screenshot(viewer, "console_plugin_widget");
    }

    void noPluginsNoMenu()
    {
        const QString dir = consolerig::prepareFolders("noPlugins");
        QDir(dir).mkpath("plugin/sub");
        // A file without a library's ending is still tried and named in the warning; with no
        // plug-in loaded, the menu must be missing altogether rather than empty.
        QFile text(dir + "/plugin/readme.txt");
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("text");
        text.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^plug-ins skipped: readme\\.txt: .+"));
        Relaydesk window;
        QVERIFY(!window.findChild<QMenu*>("menuPlugins"));
        QVERIFY(window.plugins().isEmpty());
    }

    // Plug-ins skipped as the window is made, named before it first shows on
    // a small panel: the line is cut with "…" to the room the bar gives it,
    // not by the bar's edge.
    void skippedPluginsOnASmallPanel()
    {
        const QString dir = consolerig::prepareFolders("pluginsSmallPanel");
        // The panel size is set before the window is made, so that construction already sees it.
        consolerig::useSmallPanel();
        QDir(dir).mkpath("plugin");
        for (const char* name : {"libdesigner-widgets-of-the-second-milling-line.so",
                                 "libdesigner-widgets-of-the-third-milling-line.so",
                                 "libdesigner-widgets-of-the-fourth-milling-line.so"})
            QVERIFY(testenv::writeFile(dir + "/plugin/" + name, "not a plug-in"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^plug-ins skipped: .+"));
        Relaydesk window;
        QVERIFY(consolerig::placeOnScreen(window, QSize(1024, 600)));
        consolerig::settle();
        testenv::screenshot(window.statusBar(), "console_plugins_skipped_small_panel");
        const auto* message = window.findChild<QLabel*>("toolMessage");
        const QString shown = message->text();
        // The expected start stops just before the three names differ, so the order in which the
        // files are tried does not matter. 0x2026 is the ellipsis character.
        QVERIFY2(shown.startsWith("Plug-ins skipped: libdesigner-widgets-of-the-") && shown.endsWith(QChar(0x2026)),
                 qPrintable(shown));
        QVERIFY2(message->contentsRect().width() >= consolerig::lineWidth(message, shown),
                 qPrintable(QString("%1 px for %2").arg(message->contentsRect().width())
                                .arg(consolerig::lineWidth(message, shown))));
        // Cut, it has all the room the shown labels leave.
        int spare = 0;
        // Adds up how much wider each visible neighbour is than its minimum size hint: a label 80
        // px wide with a hint of 72 px adds 8. The message itself and the size grip are left out.
        for (const QWidget* w : window.statusBar()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (w != message && w->isVisible() && !w->inherits("QSizeGrip"))
                spare += w->width() - w->minimumSizeHint().width();
        }
        // The neighbours together may keep less than the width of one ellipsis, otherwise the text
        // was cut earlier than it had to be.
        QVERIFY2(spare < consolerig::lineWidth(message, QString(QChar(0x2026))), qPrintable(QString::number(spare)));
        QCOMPARE(window.size(), QSize(1024, 600));
    }

    void versionShowsNothing()
    {
        const QString dir = consolerig::prepareFolders("version");
        Relaydesk window;
        window.show();
        window.form()->actionVersion->trigger();
        // The temporary QSettings writes the file when it is destroyed at the end of the
        // statement, so the second trigger runs with it in place.
        QSettings(dir + "/latestVersion.ini", QSettings::IniFormat).setValue("Relaydesk/version", "1.2.0");
        window.form()->actionVersion->trigger();
        // Covers both triggers: neither may leave a modal dialog open or a text in the message
        // label.
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(window.toolMessageText(), QString());
    }
};

QTEST_MAIN(TestConsoleTools)

#include "test_console_tools.moc"
