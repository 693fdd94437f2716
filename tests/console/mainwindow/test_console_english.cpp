// The console in English, with the translations installed as main() installs
// them: the side bar, the variable table's menu and dialogs, the column
// chooser, the goto and channel dialogs, the option dialog and the main
// window show no Chinese text, nor do the DNC dock's status texts and the
// error banner's field labels. Screenshots of each are kept.

#include "consolerig.h"
#include "dnctranswidget.h"
#include "gotodialog.h"
#include "inputresult.h"
#include "nerrordisplay.h"
#include "infsidebar.h"
#include "optiondialog.h"
#include "setchanneldialog.h"
#include "visiblecolumnsettingdialog.h"

#include <QAbstractButton>
#include <QDockWidget>
#include <QGroupBox>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTableWidget>
#include <QToolBar>
#include <QTranslator>
#include <QTreeWidget>

namespace {

// True when at least one character lies in U+4E00 to U+9FFF. An empty string, Latin text or a lone
// full-width punctuation mark gives false, so mixed text counts as Chinese as soon as it holds one
// such character.
bool chinese(const QString& text)
{
    static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    return han.match(text).hasMatch();
}

// Appends every text unfiltered, unlike texts(), so a caller can also look for an expected English
// entry. A submenu's title is added by the recursive call, on top of the text of the action that
// opens it.
void collectMenu(QMenu* menu, QStringList& texts)
{
    texts << menu->title();
    for (QAction* action : menu->actions()) {
        texts << action->text() << action->iconText() << action->toolTip();
        if (action->menu())
            collectMenu(action->menu(), texts);
    }
}

// The texts a user reads in the widget and its children (not the values
// of table cells, which come from the controller or from note files).
QStringList texts(QWidget* root)
{
    QStringList all;
    // findChildren() searches the whole tree below root but leaves root out, so root is put in
    // front to have its own title and tool tip read too.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        all << w->windowTitle() << w->toolTip();
        if (auto* label = qobject_cast<QLabel*>(w))
            all << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            all << button->text();
        if (auto* box = qobject_cast<QGroupBox*>(w))
            all << box->title();
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                all << tabs->tabText(i) << tabs->tabToolTip(i);
        }
        if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                all << (*it)->text(0);
            all << tree->headerItem()->text(0);
        }
        if (auto* table = qobject_cast<QTableWidget*>(w)) {
            for (int c = 0; c < table->columnCount(); ++c) {
                // A column whose header item was never set gives a null pointer here.
                if (QTableWidgetItem* item = table->horizontalHeaderItem(c))
                    all << item->text();
            }
        }
        if (auto* menu = qobject_cast<QMenu*>(w))
            collectMenu(menu, all);
        if (auto* bar = qobject_cast<QToolBar*>(w)) {
            for (QAction* action : bar->actions())
                all << action->text() << action->iconText();
        }
    }
    // Only the Chinese texts are returned, each once, so an empty list means the widget passed.
    // Duplicates are common: a menu can be reached as a child widget and again through the menu
    // that contains it.
    QStringList found;
    for (const QString& t : all) {
        if (chinese(t) && !found.contains(t))
            found << t;
    }
    return found;
}

// Runs action; the modal widget it opens is checked and shot, then closed.
QStringList textsOfModal(const std::function<void()>& action, const QString& shot)
{
    // The placeholder is not Chinese, but it makes the list non-empty. If no modal widget appears,
    // the caller's check for an empty list fails instead of passing without having looked at
    // anything.
    QStringList found = {"<no dialog>"};
    // Armed before action() runs, because a modal dialog holds action() in its own event loop
    // until the dialog is closed. The close() at the end of the handler is what lets action()
    // return.
    testenv::answerNextModal([&found, shot](QWidget* w) {
        found = texts(w);
        testenv::screenshot(w, shot);
        w->close();
    });
    action();
    return found;
}

}  // namespace

// The argument is stored first because QVERIFY2 needs the list twice and evaluating it may open a
// dialog. On failure QVERIFY2 returns from the function the macro stands in, so use it directly in
// a test method, where that ends the test.
#define VERIFY_ENGLISH(found)                                        \
    do {                                                             \
        const QStringList chineseTexts = (found);                   \
        QVERIFY2(chineseTexts.isEmpty(), qPrintable(chineseTexts.join(" | "))); \
    } while (0)

// The tests share one pattern: build a widget, gather its Chinese texts and require that there are
// none. They depend on the translators that main() installs before the run and on the settings
// that initTestCase() writes, so a widget must not be created before both are in place.
class TestConsoleEnglish : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        consolerig::prepareFolders("english");
        // The temporary QSettings writes its file when it is destroyed at the end of this
        // statement, so the setting is on disk before the first test creates a window. The folders
        // have to be prepared first.
        QSettings(cnc::programDir() + "/OptionSettingIni/displaySettings.ini", QSettings::IniFormat)
            .setValue("/Language/", true);
    }

    void mainWindowAndSideBar()
    {
        Relaydesk window;
        window.resize(1500, 950);
        window.show();
        QTRY_VERIFY(!window.table()->pageAddresses().isEmpty());
        VERIFY_ENGLISH(texts(&window));
        QStringList menus;
        collectMenu(window.menuBar()->findChild<QMenu*>("menuOpreat"), menus);
        // Finding no Chinese would also hold for an empty menu. This entry shows that the menu was
        // found, filled and given its English words.
        QVERIFY(menus.contains("PageUp"));
        testenv::screenshot(&window, "console_english");
        testenv::screenshot(window.sideBarDock(), "console_english_sidebar");
    }

    void tableMenuAndItsDialogs()
    {
        Relaydesk window;
        window.show();
        QTRY_VERIFY(!window.table()->pageAddresses().isEmpty());
        QMenu* menu = window.table()->buildSettingsMenu();
        // popup() returns at once, where exec() would block, so the test can take the screenshot
        // and read the texts while the menu is open.
        menu->popup(window.table()->mapToGlobal(QPoint(40, 40)));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        testenv::screenshot(menu, "console_english_table_menu");
        VERIFY_ENGLISH(texts(menu));
        menu->hide();
        // The entries that ask something first.
        const QStringList asking = {"Set Row Count", "Set Font Size", "Set This Page's Variables To", "Clear All",
                                    "Set Column Count"};
        QStringList asked;
        for (QAction* action : menu->actions()) {
            if (!asking.contains(action->text()))
                continue;
            asked << action->text();
            const QString shot = QString("console_english_dialog%1").arg(asked.size());
            VERIFY_ENGLISH(textsOfModal([action] { action->trigger(); }, shot));
        }
        // Requires all five entries, in menu order. An entry that is missing, renamed or left
        // untranslated is skipped by the loop above and so shows up here as a difference between
        // the lists.
        QCOMPARE(asked, asking);
        delete menu;
    }

    void standaloneDialogs()
    {
        // These dialogs are built but never run: their texts are read from the child widgets as
        // the constructors leave them. The result objects are declared before the dialogs that
        // point to them and so outlive them.
        VisibleColumnSettingDialog columns(0xFF, nullptr);
        testenv::screenshot(&columns, "console_english_columns");
        VERIFY_ENGLISH(texts(&columns));
        InputResult result;
        GotoDialog goTo(&result, nullptr);
        VERIFY_ENGLISH(texts(&goTo));
        SetChannelDialog channel(&result, nullptr);
        VERIFY_ENGLISH(texts(&channel));
        ConnectRequest request;
        DialogProtocol connection(&request, nullptr);
        testenv::screenshot(&connection, "console_english_connection");
        VERIFY_ENGLISH(texts(&connection));
        bool accepted = false;
        OptionDialog options(&accepted);
        testenv::screenshot(&options, "console_english_options");
        VERIFY_ENGLISH(texts(&options));
    }

    void dncDockStatusTexts()
    {
        CncSim sim;
        QVERIFY(sim.start());
        QVERIFY(sim.control({{"cmd", "drain"}, {"rate", 0}}).value("ok").toBool());
        QStringList titles;  // outlives the dock, which sets a title as it goes
        // Docked, so its title bar (the status) is drawn in the screenshot.
        QMainWindow host;
        host.setCentralWidget(new QWidget);
        host.resize(700, 760);
        // Declared after host on purpose: addDockWidget() makes host its parent, and locals are
        // destroyed in reverse order. The dock goes first and detaches itself; the other way
        // round, host would delete an object on the stack.
        DncTransWidget dock;
        host.addDockWidget(Qt::LeftDockWidgetArea, &dock);
        host.show();
        dock.setIp(sim.host());
        dock.on_connect_clicked();
        QCOMPARE(dock.windowTitle(), QStringLiteral("connect success!"));
        // Records each title from here on, including ones too short-lived for the waits below to
        // see. The connect title was set earlier and is compared on its own above.
        connect(&dock, &QWidget::windowTitleChanged, [&titles](const QString& t) { titles << t; });
        auto* send = dock.findChild<QPushButton*>("send2Cnc");
        QVERIFY(send);
        auto sendProgram = [&](int size) {
            QByteArray text;
            for (int i = 1; text.size() < size; ++i)
                text += "N" + QByteArray::number(i) + " G01 X1.5 Y-2 F800\n";
            const QString path = testenv::scratchDir() + "/english_dnc.cnc";
            QFile::remove(path);
            QVERIFY(testenv::writeFile(path, text.left(size)));
            dock.setFilePath(path);
            QTest::mouseClick(send, Qt::LeftButton);
        };
        const QString done = "Command: FileTranEnd  Status: Transfer complete ";
        // A transfer, then one the running program refuses.
        sendProgram(300);
        // The first transfer has to be complete before the second starts. The comparison is exact,
        // so the double space before "Status" and the space at the end count.
        QTRY_COMPARE_WITH_TIMEOUT(dock.windowTitle(), done, 15000);
        sendProgram(300);
        QTRY_COMPARE_WITH_TIMEOUT(dock.windowTitle(), QStringLiteral("Command: SetFileInf  Status: Running, transfer not allowed "),
                                  15000);
        QStringList chineseTitles;
        for (const QString& t : titles) {
            if (chinese(t))
                chineseTitles << t;
        }
        VERIFY_ENGLISH(chineseTitles);
        VERIFY_ENGLISH(texts(&dock));
        testenv::screenshot(&host, "console_english_dnc");
    }

    // Every status text of the dock's protocol object (most only show when
    // a transfer ends on them), every banner label and the explorer's service
    // failure have an English form.
    void everyStatusAndLabelTranslated_data()
    {
        QTest::addColumn<QString>("file");
        // The context must be the one under which the file's tr() texts are catalogued; with
        // another one the lookup finds nothing and hands back the Chinese source text.
        QTest::addColumn<QString>("context");
        QTest::newRow("DNC status") << "console/dnc/myprotocol.cpp" << "MyProtocol";
        QTest::newRow("MDI dock") << "console/mainwindow/mdidockwidget.cpp" << "MDIDockWidget";
        QTest::newRow("error banner") << "console/displays/nerrordisplay.cpp" << "NErrorDisplay";
        QTest::newRow("explorer services") << "fernwalk/sftp/nsftpservices.cpp" << "NSftp";
    }

    void everyStatusAndLabelTranslated()
    {
        QFETCH(QString, file);
        QFETCH(QString, context);
        const QString source = QString::fromUtf8(testenv::readFile(qEnvironmentVariable("CNC_SOURCE_DIR") + '/' + file));
        // Matches a tr() call whose only argument is one string literal without a quote inside it.
        // Calls with further arguments are not picked up.
        static const QRegularExpression literal(QStringLiteral("tr\\(\"([^\"]*)\"\\)"));
        QStringList untranslated;
        int count = 0;
        for (auto it = literal.globalMatch(source); it.hasNext();) {
            const QString text = it.next().captured(1);
            if (!chinese(text))
                continue;
            ++count;
            // translate() returns its source text when no translator has an entry, so a result
            // that is still Chinese marks a missing translation.
            const QString english = QCoreApplication::translate(qPrintable(context), text.toUtf8().constData());
            if (chinese(english))
                untranslated << text;
        }
        // Without this, a wrong path or an expression that matches nothing would leave the list
        // empty and the test would pass.
        QVERIFY(count >= 1);
        VERIFY_ENGLISH(untranslated);
    }

    void errorBannerLabels()
    {
        // English catalogue texts, so any Chinese left is the banner's own.
        const QString dir = testenv::scratchDir() + "/english_banner";
        QDir().mkpath(dir);
        QVERIFY(testenv::writeFile(dir + "/error.ini", "[Type02]\nName=PLC\n0005/000001=Door open\n"
                                                       "[Type03]\n0012/000007=Following error\n"));
        const QString previous = QDir::currentPath();
        // The current directory is the scratch folder only while the banner is constructed, and is
        // put back at once so that nothing later resolves relative paths there.
        QDir::setCurrent(dir);
        QWidget frame;
        frame.resize(1100, 40);
        auto* banner = new NErrorDisplay(&frame);
        banner->setGeometry(0, 5, 1100, 30);
        QDir::setCurrent(previous);
        frame.show();
        // Two errors of three numbers each: type, main number, sub number. 2, 5, 1 selects section
        // Type02 and key 0005/000001, "Door open"; 3, 12, 7 selects Type03 and 0012/000007,
        // "Following error". The comparisons stop at "Time: " because what follows varies.
        QList<int> values = {2, 5, 1, 3, 12, 7};
        banner->updateValues(values);
        const QString text = banner->bannerText();
        QVERIFY2(!chinese(text), qPrintable(text));
        QVERIFY2(text.startsWith(" Type: PLC Main No.: 0005 Sub No.: 000001 Detail: Door open Time: "), qPrintable(text));
        QVERIFY2(text.contains(" Type: MOTION Main No.: 0012 Sub No.: 000007 Detail: Following error Time: "), qPrintable(text));
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        // Scrolled in from the right edge until the text starts near the left.
        const int charWidth = banner->fontMetrics().horizontalAdvance(QLatin1Char('a'));
        // With a character width of 8 the limit is 1100 - 16 = 1084 pixels: step 135 (1080) goes
        // on, step 136 (1088) stops.
        while (banner->step() * charWidth < banner->width() - 2 * charWidth)
            banner->updateIndex();
        testenv::screenshot(&frame, "console_english_error_banner");
    }
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // As the program's main() does in English mode.
    const QString folder = qEnvironmentVariable("CNC_PROGRAM_DIR");
    // installTranslator() does not take ownership, so both translators are locals that live until
    // qExec() returns.
    QTranslator console;
    QTranslator explorer;
    if (!console.load(folder + "/Relaydesk_English.qm") || !explorer.load(folder + "/NSftpExpolor_English.qm"))
        qFatal("no English translation in %s", qPrintable(folder));
    // Qt asks the translator installed last first, so the console's texts win over the explorer's
    // where both have an entry.
    app.installTranslator(&explorer);
    app.installTranslator(&console);
    TestConsoleEnglish test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_console_english.moc"
