// The central page switch: every side-bar page chosen in turn, with the
// order in which the pages were shown and hidden and what the hosted pages
// were told before they showed.
#include "browser.h"
#include "consolerig.h"
#include "infsidebar.h"
#include "mdidockwidget.h"
#include "tracewave.h"

#include <QMenuBar>
#include <QToolBar>
#include <QTreeWidget>

namespace {

// Records the Show and Hide events of the central widget's pages, by class;
// the browser page with the address it held when it showed.
class PageEventRecorder : public QObject
{
public:
    explicit PageEventRecorder(QWidget* central) : m_central(central) { qApp->installEventFilter(this); }
    ~PageEventRecorder() override { qApp->removeEventFilter(this); }

    QStringList take()
    {
        QStringList events = m_events;
        m_events.clear();
        return events;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->parentWidget() != m_central)
            return false;
        QString entry = (event->type() == QEvent::Show ? "show:" : "hide:") + QString(widget->metaObject()->className());
        if (auto* page = qobject_cast<browser*>(widget); page && event->type() == QEvent::Show)
            entry += '@' + page->address();
        m_events << entry;
        return false;
    }

private:
    QWidget* m_central;
    QStringList m_events;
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
    consolerig::prepareFolders("pages");
    Relaydesk window;
    window.resize(1200, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Nothing listens there: the connect fails and the address is still kept
    // for the pages.
    const QString host = testenv::host();
    consolerig::answerConnect(host);
    window.form()->actionConnect->trigger();
    QCOMPARE(window.address(), host);

    PageEventRecorder recorder(window.form()->centralWidget);
    struct Step
    {
        QString item;
        QStringList events;
        const char* pageClass;
        int pageType;
    };
    const QList<Step> steps = {
        {"Scope", {"show:Tracewave", "hide:VarDisplayTable"}, "Tracewave", 6},
        {"VNC", {"hide:Tracewave", "show:browser@" + host}, "browser", 7},
        {"Package Files", {"hide:browser", "show:FileManagerHMI"}, "FileManagerHMI", 2},
        {"FTP", {"hide:FileManagerHMI", "show:SftpExpolorWindow"}, "SftpExpolorWindow", 1},
        {"3D", {}, "SftpExpolorWindow", 4},
        {"USR", {"hide:SftpExpolorWindow", "show:VarDisplayTable"}, "VarDisplayTable", 0},
        {"SYS", {}, "VarDisplayTable", 0},
        {"Scope", {"hide:VarDisplayTable", "show:Tracewave"}, "Tracewave", 6},
        {"RTCP", {}, "Tracewave", 8},
        {"VNC", {"hide:Tracewave", "show:browser@" + host}, "browser", 7},
        {"REG", {"hide:browser", "show:VarDisplayTable"}, "VarDisplayTable", 0},
    };
    for (const Step& step : steps) {
        // "3D" has no side-bar item.
        if (step.item == "3D")
            window.onVarTypeChannged(Relaydesk::ThreeDPage, VarDisplayTable::VarType(0));
        else
            chooseSideBarItem(window, step.item);
        QCOMPARE(window.pageType(), step.pageType);
        QCOMPARE(recorder.take(), step.events);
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
        if (step.item == "VNC")
            testenv::screenshot(&window, "console_browser_page");
    }
    // Pages made on first choice exist once and live in the central widget.
    QCOMPARE(window.findChildren<Tracewave*>().size(), 1);
    QCOMPARE(window.findChildren<browser*>().size(), 1);
    QCOMPARE(window.findChild<browser*>()->parentWidget(), window.form()->centralWidget);
    QCOMPARE(window.table()->varType(), VarDisplayTable::REG);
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
