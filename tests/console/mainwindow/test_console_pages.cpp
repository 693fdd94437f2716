// The central page switch: every side-bar page chosen in turn, with the
// order in which the pages were shown and hidden and what the hosted pages
// were told, as one timeline.
#include "browser.h"
#include "consolerig.h"
#include "globalfunction.h"
#include "infsidebar.h"
#include "loginpassword.h"
#include "mdidockwidget.h"
#include "tracewave.h"
#include "tunebook.h"
#include "vaultkeep.h"

#include <QLoggingCategory>
#include <QMenuBar>
#include <QToolBar>
#include <QTreeWidget>

namespace {

// Records the Show and Hide events of the central widget's pages, by class,
// and between them the calls the page switch makes into the hosted windows
// (its "relaydesk.pages" debug lines), as "call:..." entries. Every other
// message goes on to the test's own handler, and none may hold the login
// password.
class PageTimeline : public QObject
{
public:
    explicit PageTimeline(QWidget* central) : m_central(central)
    {
        s_current = this;
        QLoggingCategory::setFilterRules(QStringLiteral("relaydesk.pages.debug=true"));
        m_previous = qInstallMessageHandler(&PageTimeline::handler);
        qApp->installEventFilter(this);
    }
    ~PageTimeline() override
    {
        qApp->removeEventFilter(this);
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        s_current = nullptr;
    }

    QStringList take()
    {
        QStringList events = m_events;
        m_events.clear();
        return events;
    }
    QStringList allMessages() const { return m_messages; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The hosted windows' controller clients put Qt's default message
        // handling back for the whole process when they are made; the pages
        // are reparented (an event) before they are called.
        qInstallMessageHandler(&PageTimeline::handler);
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->parentWidget() != m_central)
            return false;
        m_events << (event->type() == QEvent::Show ? "show:" : "hide:") + QString(widget->metaObject()->className());
        return false;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        PageTimeline* self = s_current;
        self->m_messages << text;
        if (context.category && qstrcmp(context.category, "relaydesk.pages") == 0)
            self->m_events << "call:" + text;
        else
            self->m_previous(type, context, text);
    }

    static inline PageTimeline* s_current = nullptr;
    QWidget* m_central;
    QtMessageHandler m_previous = nullptr;
    QStringList m_events;
    QStringList m_messages;
};

void chooseSideBarItem(Relaydesk& window, const QString& text)
{
    auto* tree = window.sideBarDock()->findChild<QTreeWidget*>("treeWidget");
    const QList<QTreeWidgetItem*> items = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    QVERIFY2(items.size() == 1, qPrintable(text));
    emit tree->itemClicked(items.first(), 0);
}

}  // namespace

class TestConsolePages : public QObject
{
    Q_OBJECT
private slots:
    void everySideBarPage();
    void explorerKeepsTheDocksAsTheyWere();
};

void TestConsolePages::everySideBarPage()
{
    qputenv("CNC_LOGIN_PASSWORD", "Pages-secret-13");
    consolerig::prepareFolders("pages");
    // The scope keeps its options beside the program: start from its defaults.
    QFile::remove(QCoreApplication::applicationDirPath() + "/tracewave.ini");
    Relaydesk window;
    window.resize(1200, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Nothing listens there: the connect fails and the address is still kept
    // for the pages, which then fail to reach it on their own.
    const QString host = testenv::host();
    consolerig::answerConnect(host);
    window.form()->actionConnect->trigger();
    QCOMPARE(window.address(), host);
    const QString port = QString::number(window.port());

    PageTimeline timeline(window.form()->centralWidget);
    const QString stopScope = "call:Tracewave::stopReplotTimer()";
    const QString connectScope = "call:Tracewave::connectToCnc(" + host + ", " + port + ")";
    const QString tunebookOn = "call:Tunebook::setUpdataStart(true)";
    const QString tunebookOff = "call:Tunebook::setUpdataStart(false)";
    struct Step
    {
        QString item;
        QStringList events;
        const char* pageClass;
        int pageType;
    };
    const QList<Step> steps = {
        {"Scope", {"show:Tracewave", connectScope, "hide:VarDisplayTable"}, "Tracewave", 6},
        {"Tunebook", {"hide:Tracewave", "show:Tunebook", tunebookOn, stopScope}, "Tunebook", 9},
        // The same page again is hidden, shown and told to poll again.
        {"Tunebook", {"hide:Tunebook", "show:Tunebook", tunebookOn, stopScope}, "Tunebook", 9},
        {"VNC",
         {"hide:Tunebook", tunebookOff, "call:browser::Show_Function(" + host + ")", "show:browser", stopScope},
         "browser", 7},
        {"Backup CNC",
         {"hide:browser", "show:Vaultkeep", "call:Vaultkeep::setCncIp(" + host + ")", tunebookOff, stopScope},
         "Vaultkeep", 10},
        {"Package Files", {"hide:Vaultkeep", tunebookOff, stopScope, "show:FileManagerHMI"}, "FileManagerHMI", 2},
        {"FTP",
         {"hide:FileManagerHMI", tunebookOff, stopScope, "show:SftpExpolorWindow",
          "call:SftpExpolorWindow::connect2Host(" + host + ", root, 22)"},
         "SftpExpolorWindow", 1},
        {"3D", {}, "SftpExpolorWindow", 4},
        {"USR", {"hide:SftpExpolorWindow", tunebookOff, stopScope, "show:VarDisplayTable"}, "VarDisplayTable", 0},
        {"SYS", {}, "VarDisplayTable", 0},
        // Still offline: shown again, the scope connects again.
        {"Scope", {"hide:VarDisplayTable", tunebookOff, "show:Tracewave", connectScope}, "Tracewave", 6},
        {"RTCP", {}, "Tracewave", 8},
        {"VNC",
         {"hide:Tracewave", tunebookOff, "call:browser::Show_Function(" + host + ")", "show:browser", stopScope},
         "browser", 7},
        {"REG", {"hide:browser", tunebookOff, stopScope, "show:VarDisplayTable"}, "VarDisplayTable", 0},
    };
    for (const Step& step : steps) {
        // "3D" has no side-bar item.
        if (step.item == "3D")
            window.onVarTypeChannged(Relaydesk::ThreeDPage, VarDisplayTable::VarType(0));
        else
            chooseSideBarItem(window, step.item);
        QCOMPARE(window.pageType(), step.pageType);
        QCOMPARE(timeline.take().join(" | "), step.events.join(" | "));
        QVERIFY(window.page());
        QCOMPARE(window.page()->metaObject()->className(), step.pageClass);
        QVERIFY2(window.page()->isVisible(), qPrintable(step.item));
        int visiblePages = 0;
        for (QWidget* page : window.form()->centralWidget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            visiblePages += page->isVisible() ? 1 : 0;
        QCOMPARE(visiblePages, 1);
        const bool explorer = step.pageClass == QByteArray("SftpExpolorWindow");
        QCOMPARE(window.form()->menuBar->isHidden(), explorer);
        QCOMPARE(window.form()->toolBar->isHidden(), explorer);
        // A page that needs more room than the docks leave scrolls: the
        // user's window keeps its size.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(window.size(), QSize(1200, 800));
        QVERIFY2(window.page()->width() >= window.page()->minimumSizeHint().width(), qPrintable(step.item));
        if (step.item == "Package Files")
            testenv::screenshot(&window, "console_wide_page");
        if (step.item == "VNC")
            testenv::screenshot(&window, "console_browser_page");
    }
    QCOMPARE(window.table()->varType(), VarDisplayTable::REG);
    // The calls reached the real windows.
    QCOMPARE(window.findChild<browser*>()->address(), host);
    QCOMPARE(window.findChild<Vaultkeep*>()->findChild<QLineEdit*>("deviceip")->text(), host);
    QCOMPARE(QString::fromLatin1(window.findChild<Tracewave*>()->address()), host);
    QCOMPARE(window.findChild<Tracewave*>()->port(), window.port());

    // A scope that keeps tracing while hidden is not stopped.
    window.findChild<Tracewave*>()->settings()->setKeepTracing(true);
    chooseSideBarItem(window, "Scope");
    chooseSideBarItem(window, "USR");
    QVERIFY(!timeline.take().contains(stopScope));
    window.findChild<Tracewave*>()->settings()->setKeepTracing(false);

    // Pages made on first choice exist once and live in the central widget.
    for (QWidget* page : QList<QWidget*>{window.findChild<Tracewave*>(), window.findChild<browser*>(),
                                         window.findChild<Tunebook*>(), window.findChild<Vaultkeep*>()}) {
        QVERIFY(page);
        QCOMPARE(page->parentWidget(), window.form()->centralWidget);
    }
    QCOMPARE(window.findChildren<Tracewave*>().size(), 1);
    QCOMPARE(window.findChildren<Tunebook*>().size(), 1);
    // The login password went to the explorer only, never into a message.
    for (const QString& message : timeline.allMessages())
        QVERIFY2(!message.contains(cnc::loginPassword()), qPrintable(message));
}

void TestConsolePages::explorerKeepsTheDocksAsTheyWere()
{
    consolerig::prepareFolders("pagesDocks");
    Relaydesk window;
    window.show();
    for (const bool viewOn : {false, true}) {
        window.form()->actionCoordinate_view->setChecked(viewOn);
        chooseSideBarItem(window, "FTP");
        QVERIFY(window.coordinates()->isHidden());
        QVERIFY(window.mdi()->isHidden());
        chooseSideBarItem(window, "USR");
        QCOMPARE(window.form()->actionCoordinate_view->isChecked(), viewOn);
        QCOMPARE(window.coordinates()->isHidden(), !viewOn);
        QCOMPARE(window.mdi()->isHidden(), !viewOn);
    }
}

QTEST_MAIN(TestConsolePages)

#include "test_console_pages.moc"
