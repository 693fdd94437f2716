// The console in English, with the translations installed as main() installs
// them: the side bar, the variable table's menu and dialogs, the column
// chooser, the goto and channel dialogs, the option dialog and the main
// window show no Chinese text. Screenshots of each are kept.

#include "consolerig.h"
#include "gotodialog.h"
#include "inputresult.h"
#include "infsidebar.h"
#include "optiondialog.h"
#include "setchanneldialog.h"
#include "visiblecolumnsettingdialog.h"

#include <QAbstractButton>
#include <QDockWidget>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTableWidget>
#include <QToolBar>
#include <QTranslator>
#include <QTreeWidget>

namespace {

bool chinese(const QString& text)
{
    static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    return han.match(text).hasMatch();
}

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
    QStringList found = {"<no dialog>"};
    testenv::answerNextModal([&found, shot](QWidget* w) {
        found = texts(w);
        testenv::screenshot(w, shot);
        w->close();
    });
    action();
    return found;
}

}  // namespace

#define VERIFY_ENGLISH(found)                                        \
    do {                                                             \
        const QStringList chineseTexts = (found);                   \
        QVERIFY2(chineseTexts.isEmpty(), qPrintable(chineseTexts.join(" | "))); \
    } while (0)

class TestConsoleEnglish : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        consolerig::prepareFolders("english");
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
        QCOMPARE(asked, asking);
        delete menu;
    }

    void standaloneDialogs()
    {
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
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // As the program's main() does in English mode.
    const QString folder = qEnvironmentVariable("CNC_PROGRAM_DIR");
    QTranslator console;
    QTranslator explorer;
    if (!console.load(folder + "/Relaydesk_English.qm") || !explorer.load(folder + "/NSftpExpolor_English.qm"))
        qFatal("no English translation in %s", qPrintable(folder));
    app.installTranslator(&explorer);
    app.installTranslator(&console);
    TestConsoleEnglish test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_console_english.moc"
