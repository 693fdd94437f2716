// The explorer pane over the local disk: its context menu, the ".." entry
// kept out of Copy, Delete and Rename, the question before deleting, double
// clicks, read-only panes, the stored start folder, and the remote pane's
// offline state.
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "modalanswer.h"
#include "nfilemodel.h"
#include "nfilewidget.h"
#include "nfilewidgettitle.h"
#include "nsftp.h"
#include "programdir.h"
#include "testenv.h"

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    testenv::writeFile(path, bytes);
}

// Receives what the pane hands the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by the name given to setUrlHandler, so it has to stay a slot
    // named "open" that takes one QUrl.
    void open(const QUrl& url) { urls << url; }
};

}  // namespace

class TestFernwalkPane : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void menuEntriesFollowThePosition();
    void parentEntryIsNeverActedOn();
    void deleteAsksFirst();
    void renameActsOnTheRightClickedRow();
    void doubleClicks();
    void readOnlyPane();
    void startFolderIsRemembered();
    void remotePaneWaitsForTheClient();

private:
    int rowOf(const QString& name) const;
    QPoint pointOf(const QString& name) const;
    QStringList rows() const;
    void select(const QStringList& names);

    // Members are destroyed in reverse order: the pane before the client whose raw pointer it was
    // given, and the temporary folder last. Keep that order when adding members.
    std::unique_ptr<QTemporaryDir> tmp;
    QString folder;
    std::unique_ptr<NSftp> sftp;
    std::unique_ptr<NFileWidget> pane;
};

void TestFernwalkPane::init()
{
    tmp.reset(new QTemporaryDir);
    cnc::setProgramDir(tmp->path() + "/program");
    QDir().mkpath(tmp->path() + "/program");
    folder = tmp->path() + "/disk";
    writeFile(folder + "/a.cnc", "G00");
    writeFile(folder + "/b.txt", "text");
    writeFile(folder + "/sub/c.cnc", "G01");
    // The temporary QSettings writes its file when it is destroyed at the end of this statement,
    // so the start folder is on disk before the pane is constructed. The path is built from
    // programDir(), which therefore has to be set first.
    QSettings(cnc::programDir() + "/sftpConfig.ini", QSettings::IniFormat)
        .setValue("LocalExpolor/firstPath", folder);
    sftp.reset(new NSftp);
    pane.reset(new NFileWidget(sftp.get(), true, nullptr));
    pane->resize(600, 400);
    pane->show();
    // Row rectangles and mouse events need a window that is laid out and shown, so no test starts
    // before this.
    QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
}

void TestFernwalkPane::cleanup()
{
    pane.reset();
    sftp.reset();
    cnc::setProgramDir(QString());
}

// Gives -1 for a name that is not listed, which makes an invalid index in pointOf and select;
// those two need a name the pane shows.
int TestFernwalkPane::rowOf(const QString& name) const
{
    const QStringList all = rows();
    return all.indexOf(name);
}

QStringList TestFernwalkPane::rows() const
{
    QStringList names;
    for (int r = 0; r < pane->fileModel()->rowCount(); ++r)
        names << pane->fileModel()->index(r, 0).data().toString();
    return names;
}

// In viewport coordinates, which both the context menu slot and the simulated double clicks on the
// viewport take.
QPoint TestFernwalkPane::pointOf(const QString& name) const
{
    return pane->visualRect(pane->fileModel()->index(rowOf(name), 0)).center();
}

void TestFernwalkPane::select(const QStringList& names)
{
    pane->clearSelection();
    // Select without Clear adds to the selection; with ClearAndSelect only the last name would
    // stay selected.
    for (const QString& n : names)
        pane->selectionModel()->select(pane->fileModel()->index(rowOf(n), 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void TestFernwalkPane::menuEntriesFollowThePosition()
{
    QCOMPARE(pane->fileModel()->currentFolder(), folder);
    QVERIFY2(rows().contains(".."), qPrintable(rows().join(',')));
    // The actions are fetched once and looked at again after each opening, so this relies on the
    // menu hiding and showing the same QAction objects, not building new ones.
    const QList<QAction*> actions = pane->contextMenu().actions();
    QStringList texts;
    for (QAction* a : actions)
        texts << a->text();
    QCOMPARE(texts, (QStringList{"复制", "删除", "粘贴", "新建文件", "新建文件夹", "重命名"}));

    struct Case { QString at; bool itemEntries; };
    for (const Case& c : {Case{"", false}, Case{"a.cnc", true}, Case{"..", true}, Case{"sub", true}}) {
        // Five pixels above the bottom of the viewport is free space: the folder shows only "..",
        // sub, a.cnc and b.txt, too few rows to fill a pane 400 pixels high.
        const QPoint pos = c.at.isEmpty() ? QPoint(10, pane->viewport()->height() - 5) : pointOf(c.at);
        pane->onCustomContextMenuRequested(pos);
        QVERIFY(pane->contextMenu().isVisible());
        QStringList shown;
        for (QAction* a : actions)
            if (a->isVisible())
                shown << a->text();
        // The ".." row shows all six entries like a file or folder; it is the slots that leave it
        // out, which parentEntryIsNeverActedOn checks.
        const QStringList expected = c.itemEntries ? texts : QStringList{"粘贴", "新建文件", "新建文件夹"};
        QCOMPARE(shown, expected);
        if (c.at == "a.cnc")
            testenv::screenshot(pane.get(), "fernwalk_pane_local");
        const_cast<QMenu&>(pane->contextMenu()).hide();
    }
}

void TestFernwalkPane::parentEntryIsNeverActedOn()
{
    // Copy of ".." with a file: only the file reaches the clipboard.
    select({"..", "a.cnc"});
    pane->onCopyFilorDir(false);
    QCOMPARE(QApplication::clipboard()->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(folder + "/a.cnc")});
    // Copy of ".." alone leaves the clipboard as it was.
    select({".."});
    pane->onCopyFilorDir(false);
    QCOMPARE(QApplication::clipboard()->mimeData()->urls().size(), 1);
    // Delete of ".." alone asks nothing and removes nothing.
    pane->onDeleteFile(false);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(QFileInfo::exists(folder));
    // Rename on ".." opens no dialog.
    pane->onCustomContextMenuRequested(pointOf(".."));
    const_cast<QMenu&>(pane->contextMenu()).hide();
    pane->onRename(false);
    // From this folder ".." means the temporary folder itself, so a rename that went through would
    // make both paths vanish.
    QVERIFY(QFileInfo::exists(folder));
    QVERIFY(QFileInfo::exists(tmp->path()));
}

void TestFernwalkPane::deleteAsksFirst()
{
    select({"a.cnc", "b.txt", ".."});
    // The answer is arranged before the call, because the results are checked as soon as
    // onDeleteFile returns.
    testenv::clickNextMessageBox(QMessageBox::Cancel);
    pane->onDeleteFile(false);
    QCOMPARE(testenv::lastModalText(), QString("确定要删除选中的文件或文件夹吗？"));
    QVERIFY(QFile::exists(folder + "/a.cnc"));
    QVERIFY(QFile::exists(folder + "/b.txt"));

    select({"a.cnc", "b.txt", ".."});
    testenv::clickNextMessageBox(QMessageBox::Ok);
    pane->onDeleteFile(false);
    QVERIFY(!QFile::exists(folder + "/a.cnc"));
    QVERIFY(!QFile::exists(folder + "/b.txt"));
    QVERIFY(QFile::exists(folder + "/sub/c.cnc"));
    QVERIFY(!rows().contains("a.cnc"));
}

void TestFernwalkPane::renameActsOnTheRightClickedRow()
{
    // The selection holds other rows than the one clicked below, so a rename that went by the
    // selection would offer a name other than b.txt in the dialog.
    select({"a.cnc", "sub"});
    pane->onCustomContextMenuRequested(pointOf("b.txt"));
    const_cast<QMenu&>(pane->contextMenu()).hide();
    testenv::answerNextModal([](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        QCOMPARE(dialog->textValue(), QString("b.txt"));
        dialog->setTextValue("renamed.txt");
        dialog->accept();
    });
    pane->onRename(false);
    QVERIFY(QFile::exists(folder + "/renamed.txt"));
    QVERIFY(!QFile::exists(folder + "/b.txt"));
    QVERIFY(QFile::exists(folder + "/a.cnc"));
    QVERIFY(rows().contains("renamed.txt"));

    // New folder and new file: the preset names, then what was typed.
    struct Case { void (NFileWidget::*slot)(bool); QString preset; QString typed; bool dir; };
    // Folder and file differ in the preset, where only the file name carries .cnc, and in what
    // must exist afterwards, which isDir tells apart.
    for (const Case& c : {Case{&NFileWidget::onCreatDir, "新建文件夹", "made", true},
                          Case{&NFileWidget::onCreatFile, "新建文件.cnc", "made.cnc", false}}) {
        testenv::answerNextModal([c](QWidget* w) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            QCOMPARE(dialog->textValue(), c.preset);
            dialog->setTextValue(c.typed);
            dialog->accept();
        });
        (pane.get()->*c.slot)(false);
        QFileInfo made(folder + "/" + c.typed);
        QVERIFY(made.exists());
        QCOMPARE(made.isDir(), c.dir);
    }
}

void TestFernwalkPane::doubleClicks()
{
    UrlCatcher catcher;
    // While the handler is set, "file" URLs go to the catcher and no desktop program starts. It is
    // removed before the catcher, a local object, is destroyed.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QTest::mouseDClick(pane->viewport(), Qt::LeftButton, {}, pointOf("a.cnc"));
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(folder + "/a.cnc")});
    QDesktopServices::unsetUrlHandler("file");

    QTest::mouseDClick(pane->viewport(), Qt::LeftButton, {}, pointOf("sub"));
    QCOMPARE(pane->fileModel()->currentFolder(), folder + "/sub");
    QVERIFY(rows().contains("c.cnc"));
    QTest::mouseDClick(pane->viewport(), Qt::LeftButton, {}, pointOf(".."));
    // The path may still carry the ".." that was followed, such as disk/sub/.., so it is cleaned
    // before the comparison.
    QCOMPARE(QDir::cleanPath(pane->fileModel()->currentFolder()), folder);
    QTest::mouseDClick(pane->viewport(), Qt::LeftButton, {}, QPoint(10, pane->viewport()->height() - 5));
    QCOMPARE(QDir::cleanPath(pane->fileModel()->currentFolder()), folder);
}

void TestFernwalkPane::readOnlyPane()
{
    pane->enModify(false);
    pane->onCustomContextMenuRequested(pointOf("a.cnc"));
    QVERIFY(!pane->contextMenu().isVisible());
    // A drop is taken and does nothing.
    QMimeData mime;
    const QString outside = tmp->path() + "/outside.cnc";
    writeFile(outside, "M30");
    mime.setUrls({QUrl::fromLocalFile(outside)});
    // Row -1 with an invalid parent index is a drop on the view as a whole, not on an entry.
    QVERIFY(pane->fileModel()->dropMimeData(&mime, Qt::CopyAction, -1, 0, QModelIndex()));
    QVERIFY(!QFile::exists(folder + "/outside.cnc"));
    // Folders still open.
    QTest::mouseDClick(pane->viewport(), Qt::LeftButton, {}, pointOf("sub"));
    QCOMPARE(pane->fileModel()->currentFolder(), folder + "/sub");
}

void TestFernwalkPane::startFolderIsRemembered()
{
    pane->setPath(folder + "/sub");
    pane.reset();
    QCOMPARE(QSettings(cnc::programDir() + "/sftpConfig.ini", QSettings::IniFormat)
                 .value("LocalExpolor/firstPath").toString(),
             folder + "/sub");
    // Without a stored folder the pane starts on the desktop.
    QFile::remove(cnc::programDir() + "/sftpConfig.ini");
    const QString desktop = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation).value(0);
    pane.reset(new NFileWidget(sftp.get(), true, nullptr));
    QCOMPARE(pane->fileModel()->currentFolder(), desktop);
}

void TestFernwalkPane::remotePaneWaitsForTheClient()
{
    // The client was never connected, so the pane starts disabled together with its title, yet its
    // remote start path is already set.
    NFileWidget remote(sftp.get(), false, nullptr);
    QVERIFY(!remote.isEnabled());
    QVERIFY(!remote.title->isEnabled());
    QCOMPARE(remote.onlinePath, QString("/home/root/orva"));
    // The test never creates these paths, so the answer has to come from the name: .CNC shows that
    // case does not matter, and a name without a suffix is refused.
    QVERIFY(!NFileWidget::canOpen("/a/prog.bin"));
    QVERIFY(NFileWidget::canOpen("/a/prog.CNC"));
    QVERIFY(NFileWidget::canOpen("/a/b.macro"));
    QVERIFY(!NFileWidget::canOpen("noSuffix"));
}

QTEST_MAIN(TestFernwalkPane)
#include "test_fernwalk_pane.moc"
