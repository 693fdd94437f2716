// The editor's main window: stored geometry, opening files once, the
// Window menu, action states, the cursor position message, closing with a
// refusing document, and two highlighted documents side by side.

#include "editorfixture.h"
#include "mainwindow.h"
#include "mdichild.h"

#include <QAbstractButton>
#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTextBlock>
#include <QtTest>

#include <memory>

namespace {

// Finds the action by its object name, so the names used below must match those set in the window.
// An unknown name gives null, which the callers dereference at once.
QAction* action(MainWindow& w, const char* name)
{
    return w.findChild<QAction*>(name);
}

QMdiArea* area(MainWindow& w)
{
    return w.findChild<QMdiArea*>("mdiArea");
}

// The answer is set up before the trigger, because the dialog is modal and nothing after the
// trigger would run to answer it.
void open(MainWindow& w, const QString& path)
{
    editorfixture::answerFileDialog(path);
    action(w, "actionOpen")->trigger();
}

// Emits aboutToShow by hand, so whatever fills the list on that signal runs without the menu
// popping up. The texts come back in menu order; *checked is left as it was when no entry is
// checked.
QStringList windowMenuEntries(MainWindow& w, QString* checked = nullptr)
{
    auto* menu = w.findChild<QMenu*>("menuW");
    emit menu->aboutToShow();
    QStringList entries;
    for (QAction* a : menu->actions()) {
        // Being checkable is what marks an entry as a document here. windowMenu expects an empty
        // list with nothing open, so a fixed command in this menu must stay uncheckable.
        if (a->isSeparator() || !a->isCheckable())
            continue;
        entries << a->text();
        if (checked && a->isChecked())
            *checked = a->text();
    }
    return entries;
}

// Settings that a test wants the window to start from must be written before this call, as
// damagedSettings does.
std::unique_ptr<MainWindow> makeWindow()
{
    std::unique_ptr<MainWindow> w(new MainWindow);
    w->show();
    return w;
}

}  // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before each test function. The tests of the default geometry, and
    // exitRefused with its check that no "pos" is stored, would fail on values left by an earlier
    // test; a leftover link.cnc would keep QFile::link from making a new one.
    void init()
    {
        editorfixture::isolateSettings();
        QDir(editorfixture::folder()).removeRecursively();
    }

    void construction();
    void geometryStored();
    void damagedSettings();
    void openOnce();
    void openFailure();
    void windowMenu();
    void actionStates();
    void cursorPosition();
    void exitRefused();
    void twoHighlightedDocuments();
    void eightBitProgramsReadAsTheirBytes();
};

void TestWindow::construction()
{
    auto w = makeWindow();
    QCOMPARE(w->windowTitle(), QString("ORVA文件编辑器"));
    QCOMPARE(w->statusBar()->currentMessage(), QString("欢迎使用ORVA文件编辑器"));
    QCOMPARE(action(*w, "actionOpen")->statusTip(), QString("打开一个已经存在的文件"));
    QCOMPARE(action(*w, "actionPrevious")->shortcut(), QKeySequence("Ctrl+Shift+Backtab"));
    QVERIFY(!action(*w, "actionSave")->icon().isNull());
    QVERIFY(action(*w, "actionClose")->icon().isNull());
    QCOMPARE(w->findChildren<QMdiSubWindow*>().size(), 0);
}

// The first window is closed and destroyed at the end of the inner block, so the second can get
// its position and size only from the settings.
void TestWindow::geometryStored()
{
    {
        auto w = makeWindow();
        QCOMPARE(w->pos(), QPoint(200, 200));
        QCOMPARE(w->size(), QSize(400, 400));
        w->move(120, 90);
        w->resize(640, 480);
        // True only if the window accepts the close. An accepted close stores the geometry;
        // exitRefused checks that a refused one does not.
        QVERIFY(w->close());
    }
    auto again = makeWindow();
    QCOMPARE(again->pos(), QPoint(120, 90));
    QCOMPARE(again->size(), QSize(640, 480));
}

// Neither value converts to its type: QVariant would make a null point of "here" and an invalid
// size of 12. The window must notice this and fall back to 200,200 and 400 by 400 instead of using
// those results.
void TestWindow::damagedSettings()
{
    {
        // The block ends this object before the window is made, and its destructor writes out
        // pending changes.
        QSettings s(MainWindow::Organization, MainWindow::Application);
        s.setValue("pos", "here");
        s.setValue("size", 12);
    }
    auto w = makeWindow();
    QCOMPARE(w->pos(), QPoint(200, 200));
    QCOMPARE(w->size(), QSize(400, 400));
}

void TestWindow::openOnce()
{
    const QString path = editorfixture::writeFile("part.cnc", "G01 X1\n");
    QFile::link(path, editorfixture::folder() + "/link.cnc");
    auto w = makeWindow();
    open(*w, path);
    QCOMPARE(area(*w)->subWindowList().size(), 1);
    QCOMPARE(w->statusBar()->currentMessage(), QString("打开文件成功"));
    // The new document takes the focus from part.cnc. Without it the last check on the active
    // document would hold even if reopening a file activated nothing.
    action(*w, "actionNew")->trigger();
    QCOMPARE(area(*w)->subWindowList().size(), 2);
    QCOMPARE(w->activeMdiChild()->userFriendlyCurrentFile(), QString("未命名文档1.txt"));

    // Leaves the folder and enters it again, so the path differs as text but names the same file.
    // This holds only while the fixture's folder is itself called "files".
    open(*w, editorfixture::folder() + "/../files/part.cnc");
    open(*w, editorfixture::folder() + "/link.cnc");
    QCOMPARE(area(*w)->subWindowList().size(), 2);
    // The document keeps the canonical path, with links and ".." resolved, which is the one form
    // all three spellings share.
    QCOMPARE(w->activeMdiChild()->curFile(), QFileInfo(path).canonicalFilePath());

    // A cancelled dialog opens nothing.
    open(*w, QString());
    QCOMPARE(area(*w)->subWindowList().size(), 2);
}

void TestWindow::openFailure()
{
    auto w = makeWindow();
    action(*w, "actionNew")->trigger();
    // Emptied so that the last check can tell whether the failed open put any message there, such
    // as the one for success.
    w->statusBar()->clearMessage();
    testenv::answerNextModal([](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        // A file that vanishes between choosing and reading.
        const QString path = editorfixture::writeFile("gone.cnc", "G01");
        files->selectFile(path);
        QFile::remove(path);
        // Closed as chosen, without the dialog's own check that the file exists.
        QMetaObject::invokeMethod(files, "done", Q_ARG(int, QDialog::Accepted));
        // Set up from inside the first answer, because the error box appears while the trigger
        // below is still running; after the trigger it would be too late.
        testenv::clickNextMessageBox(QMessageBox::Ok);
    });
    action(*w, "actionOpen")->trigger();
    // Only the untitled document may remain, so a failed load leaves no empty subwindow behind.
    // The check retries because a widget deleted later goes only once the event loop runs.
    QTRY_COMPARE(area(*w)->subWindowList().size(), 1);
    QVERIFY(testenv::lastModalText().startsWith("无法读取文件 "));
    QCOMPARE(w->statusBar()->currentMessage(), QString());
}

void TestWindow::windowMenu()
{
    auto w = makeWindow();
    QCOMPARE(windowMenuEntries(*w), QStringList());
    // Ten documents reach past the single digits: entries 1 to 9 carry a mnemonic such as "&9",
    // while the tenth starts with a plain "10".
    for (int i = 0; i < 10; ++i)
        action(*w, "actionNew")->trigger();
    QString checked;
    const QStringList entries = windowMenuEntries(*w, &checked);
    QCOMPARE(entries.size(), 10);
    QCOMPARE(entries.first(), entries.first().left(3) + entries.first().mid(3));
    QVERIFY(entries.at(0).startsWith("&1 未命名文档"));
    QVERIFY(entries.at(8).startsWith("&9 未命名文档"));
    QVERIFY(entries.at(9).startsWith("10 未命名文档"));
    QCOMPARE(checked, entries.at(9));

    // Choosing an entry activates its document.
    auto* menu = w->findChild<QMenu*>("menuW");
    for (QAction* a : menu->actions()) {
        if (a->text() == entries.at(2))
            a->trigger();
    }
    // Entries follow the order in which the documents were created, which is also the default
    // order of subWindowList, so index 2 means the same document in both.
    QCOMPARE(area(*w)->activeSubWindow(), area(*w)->subWindowList().at(2));
    windowMenuEntries(*w, &checked);
    QCOMPARE(checked, entries.at(2));

    // A modified document asks before it closes, and no answer is set up here for such a box.
    for (QMdiSubWindow* sub : area(*w)->subWindowList())
        qobject_cast<MdiChild*>(sub->widget())->document()->setModified(false);
    action(*w, "actionCloseAll")->trigger();
    QCOMPARE(windowMenuEntries(*w), QStringList());
}

void TestWindow::actionStates()
{
    auto w = makeWindow();
    const char* needDocument[] = {"actionSave", "actionSaveAs", "actionPaste", "actionClose", "actionCloseAll",
                                  "actionTile", "actionCascade", "actionNext", "actionPrevious"};
    for (const char* name : needDocument)
        QVERIFY2(!action(*w, name)->isEnabled(), name);
    // These four need more than an open document: a selection for cut and copy, a history for undo
    // and redo. They are therefore kept out of needDocument, whose actions must all be enabled by
    // a new document alone.
    for (const char* name : {"actionCut", "actionCopy", "actionUndo", "actionRedo"})
        QVERIFY2(!action(*w, name)->isEnabled(), name);
    for (const char* name : {"actionNew", "actionOpen", "actionExit", "actionAbout", "actionAboutQt"})
        QVERIFY2(action(*w, name)->isEnabled(), name);
    windowMenuEntries(*w);
    auto* menu = w->findChild<QMenu*>("menuW");
    QVERIFY(!menu->actions().last()->isVisible());  // the separator above the list

    action(*w, "actionNew")->trigger();
    for (const char* name : needDocument)
        QVERIFY2(action(*w, name)->isEnabled(), name);
    MdiChild* child = w->activeMdiChild();
    // Typing gives something to undo but selects nothing, so cut stays disabled until selectAll.
    // The letters are typed in lower case and expected back as "G1" after the cut is undone.
    QTest::keyClicks(child, "g1");
    QVERIFY(action(*w, "actionUndo")->isEnabled());
    QVERIFY(!action(*w, "actionCut")->isEnabled());
    child->selectAll();
    QVERIFY(action(*w, "actionCut")->isEnabled());
    action(*w, "actionCut")->trigger();
    QCOMPARE(child->toPlainText(), QString());
    action(*w, "actionUndo")->trigger();
    QCOMPARE(child->toPlainText(), QString("G1"));
    QVERIFY(action(*w, "actionRedo")->isEnabled());
    child->document()->setModified(false);
}

void TestWindow::cursorPosition()
{
    auto w = makeWindow();
    action(*w, "actionNew")->trigger();
    MdiChild* child = w->activeMdiChild();
    child->setPlainText("G01\nG02\nN30 G03 X1");
    QTextCursor c = child->textCursor();
    c.setPosition(8 + 4);
    child->setTextCursor(c);
    QCOMPARE(w->statusBar()->currentMessage(), QString("3行 5列"));
    // The position is a passing message and must clear by itself within 4 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(), QString(), 4000);
    child->document()->setModified(false);
}

// Of two documents only the active one is modified. The untouched one closes, the modified one is
// kept by the refusal, and the window stays open with that single document.
void TestWindow::exitRefused()
{
    auto w = makeWindow();
    action(*w, "actionNew")->trigger();
    action(*w, "actionNew")->trigger();
    // Becomes null if the document is deleted, so the check after the exit does not touch a
    // dangling pointer.
    QPointer<MdiChild> modified = w->activeMdiChild();
    QTest::keyClicks(modified, "m30");
    w->move(50, 60);
    testenv::answerNextModal([](QWidget* box) {
        auto* b = qobject_cast<QMessageBox*>(box);
        for (QAbstractButton* button : b->buttons()) {
            // Found by role, so the test does not depend on the button's text or its place in the
            // box.
            if (b->buttonRole(button) == QMessageBox::RejectRole)
                button->click();
        }
    });
    action(*w, "actionExit")->trigger();
    QVERIFY(w->isVisible());
    QVERIFY(!modified.isNull());
    QCOMPARE(area(*w)->subWindowList().size(), 1);
    QSettings s(MainWindow::Organization, MainWindow::Application);
    QVERIFY(!s.contains("pos"));
    modified->document()->setModified(false);
}

void TestWindow::twoHighlightedDocuments()
{
    const QString nc = editorfixture::writeFile(
        "pocket.cnc", "; pocket roughing\nN10 G90 G54 G00 X0 Y0 Z5;\nN20 M03 S1200 T1;\nN30 G01 Z-2 F150;\n"
                      "N40 G02 X20 Y0 I10 J0;\nN50 G01 X20 Y-15;\nN60 G00 Z5;\nN70 M30;\n");
    const QString macro = editorfixture::writeFile(
        "count.marco", "#100=0\nWHILE[#100LT10]DO1\n  #101=SIN[#100*36]\n  #100=#100+1\nEND1\n"
                       "IF[#101GT0.5]GOTO20\nN20 M99 // back\n");
    auto w = makeWindow();
    w->resize(900, 520);
    open(*w, nc);
    open(*w, macro);
    QCOMPARE(area(*w)->subWindowList().size(), 2);
    for (QMdiSubWindow* sub : area(*w)->subWindowList()) {
        auto* child = qobject_cast<MdiChild*>(sub->widget());
        QVERIFY(child->autoFormatOn());
        // Block 1 is the second line, "N10 G90..." in one file and "WHILE[..." in the other. A
        // highlighter puts its formats in the block's layout, not in the text, and may do so only
        // after the event loop has run, hence the retry.
        QTRY_VERIFY(!child->document()->findBlockByNumber(1).layout()->formats().isEmpty());
    }
    action(*w, "actionTile")->trigger();
    QTest::qWait(50);
    testenv::screenshot(w.get(), "rungsmith_two_documents");
}

// A Latin-1 program (its bytes valid GB18030 too) and a GB18030 one open
// side by side, each shown in its own encoding; a character Latin-1 cannot
// hold is not saved into the Latin-1 one, and the box names it.
void TestWindow::eightBitProgramsReadAsTheirBytes()
{
    // The literals are split after \xb0 and \xfc where a "C" or "c" follows, since a hex escape
    // would otherwise take that letter as another digit.
    const QByteArray latin1("N10 (K\xfchlung ein, 5\xb0" "C)\r\nN20 (St\xfc" "ck)\r\nM30\r\n");
    const QString western = editorfixture::writeFile("western.cnc", latin1);
    const QByteArray gb("N10 (\xb4\xd6\xbc\xd3\xb9\xa4 \xcd\xe2\xd4\xb2)\nN20 M30\n");  // 粗加工 外圆
    const QString chinese = editorfixture::writeFile("chinese.cnc", gb);
    auto w = makeWindow();
    w->resize(900, 420);
    open(*w, western);
    open(*w, chinese);
    action(*w, "actionTile")->trigger();
    QTest::qWait(50);
    testenv::screenshot(w.get(), "rungsmith_latin1_and_gb18030");
    MdiChild* shownWestern = nullptr;
    for (QMdiSubWindow* sub : area(*w)->subWindowList()) {
        auto* child = qobject_cast<MdiChild*>(sub->widget());
        if (child->userFriendlyCurrentFile() == "western.cnc")
            shownWestern = child;
        else
            QCOMPARE(child->toPlainText(), QString::fromUtf8("N10 (粗加工 外圆)\nN20 M30\n"));
    }
    QVERIFY(shownWestern);
    QCOMPARE(shownWestern->toPlainText(), QString::fromUtf8("N10 (Kühlung ein, 5°C)\nN20 (Stück)\nM30\n"));

    // Save acts on the active document, and chinese.cnc was opened last.
    area(*w)->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(shownWestern->parentWidget()));
    QTextCursor end(shownWestern->document());
    // The program has three lines and a final line end, so the end of the document is the start of
    // an empty fourth line, the line the box must name.
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromUtf8("(完)\n"));
    testenv::clickNextMessageBox(QMessageBox::Ok, "rungsmith_character_not_held");
    action(*w, "actionSave")->trigger();
    QVERIFY2(testenv::lastModalText().contains("ISO-8859-1") && testenv::lastModalText().contains(QString::fromUtf8("第4行的“完”")),
             qPrintable(testenv::lastModalText()));
    QCOMPARE(editorfixture::readFile(western), latin1);
    // Takes the refused text out again. The cursor moves back with the document, so the next
    // insertion lands in the same place.
    shownWestern->undo();
    end.insertText(QString::fromUtf8("(Düse)\n"));
    action(*w, "actionSave")->trigger();
    // The typed "\n" is written as CR LF like the file's other line ends, and "ü" as the single
    // byte FC.
    QCOMPARE(editorfixture::readFile(western), latin1 + "(D\xfcse)\r\n");
    shownWestern->document()->setModified(false);
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"
