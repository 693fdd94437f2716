// The path bar's list, history and undo rules, and the item model of a local
// pane over its manager: listing, sorting, drops, clipboard, shortcuts,
// the limit path and opening files.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "modalanswer.h"
#include "nfiledirmanager.h"
#include "nfilemodel.h"
#include "nfilewidgettitle.h"
#include "programdir.h"

namespace {

// Expected order from top to bottom, after any history entries. Its seven paths also enter the
// count of twelve in typedPathsAreRemembered().
const QStringList kFixedTopDown{"/home/ftp/updata/",
                                "/home/root/orva/system/app/orvaCnc/designer/",
                                "/home/root/orva/system/lib/",
                                "/home/root/orva/usr/sys0001/program/",
                                "/home/root/orva/system/",
                                "/home/root/orva/usr/",
                                "/home/root/orva/"};

// QFile::open() does not create folders, so the parents are made first. WriteOnly by itself
// truncates, so a second write replaces the earlier content.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
}

// Reads the items by index, so a comparison with the result also checks their order.
QStringList entriesOf(QComboBox* box)
{
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << box->itemText(i);
    return entries;
}

// Takes the text of column 0 in the model's present order. A name's position in the result is
// therefore its row number, which modelOperations() uses through indexOf().
QStringList rowsOf(const NFileModel& model)
{
    QStringList rows;
    for (int r = 0; r < model.rowCount(); ++r)
        rows << model.index(r, 0).data().toString();
    return rows;
}

// Imitates the user: setText() alone is not an entry, the Return key sends it. The combo box must
// be editable, since lineEdit() is null otherwise.
void typePath(NFileWidgetTitle* bar, const QString& path)
{
    auto* box = bar->findChild<QComboBox*>("currentPath");
    box->lineEdit()->setText(path);
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
}

}  // namespace

class TestFernwalkViews : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function. Every test thus gets an empty program folder
    // of its own, where the settings file and the download folder are expected.
    void init()
    {
        // Replacing the old QTemporaryDir deletes it, and its folder goes with it.
        tmp.reset(new QTemporaryDir);
        QVERIFY(tmp->isValid());
        root = tmp->path();
        cnc::setProgramDir(root);
    }
    void cleanup() { cnc::setProgramDir(QString()); }

    // Three states of the history: none, which leaves the fixed folders alone; none written just
    // by opening a bar; and entries in the settings file, which come before the fixed folders.
    void remoteBarListsFixedFoldersAndHistory()
    {
        {
            // The inner scope destroys this bar before the settings are examined, so a write made
            // on destruction would be noticed as well.
            NFileWidgetTitle bar;
            bar.setIsLocal(false);
            QCOMPARE(entriesOf(bar.findChild<QComboBox*>("currentPath")), kFixedTopDown);
        }
        QVERIFY(!QSettings(root + "/sftpConfig.ini", QSettings::IniFormat).contains("hisPath/path0"));
        {
            // The QSettings destructor writes pending values to the file, so the scope has to end
            // before the next bar reads them.
            QSettings s(root + "/sftpConfig.ini", QSettings::IniFormat);
            s.setValue("hisPath/path0", "/a");
            s.setValue("hisPath/path1", "/b");
            // Index 5 is the sixth slot. The expected list leaves it out because a bar shows no
            // more than path0 to path4.
            s.setValue("hisPath/path5", "/not-read");
        }
        NFileWidgetTitle bar;
        bar.setIsLocal(false);
        QCOMPARE(entriesOf(bar.findChild<QComboBox*>("currentPath")), QStringList({"/a", "/b"}) + kFixedTopDown);
    }

    // Separates what is stored from what is shown: eight typed paths are kept in the settings,
    // newest first, but the next bar lists five of them.
    void typedPathsAreRemembered()
    {
        {
            NFileWidgetTitle bar;
            bar.setIsLocal(false);
            bar.show();
            for (int i = 1; i <= 8; ++i)
                typePath(&bar, QString("/typed%1/").arg(i));
            testenv::screenshot(&bar, "fernwalk_path_bar");
        }
        QSettings s(root + "/sftpConfig.ini", QSettings::IniFormat);
        // The newest path has index 0: i = 0 expects /typed8/ and i = 7 expects /typed1/.
        for (int i = 0; i < 8; ++i)
            QCOMPARE(s.value(QString("hisPath/path%1").arg(i)).toString(), QString("/typed%1/").arg(8 - i));
        NFileWidgetTitle next;
        next.setIsLocal(false);
        const QStringList entries = entriesOf(next.findChild<QComboBox*>("currentPath"));
        QCOMPARE(entries.mid(0, 5), QStringList({"/typed8/", "/typed7/", "/typed6/", "/typed5/", "/typed4/"}));
        // Five history entries and seven fixed folders make 12; path5 to path7 are stored but not
        // listed.
        QCOMPARE(entries.size(), 12);
    }

    // The desktop comes first if the platform names one, then the drives in the reverse of the
    // order QDir::drives() gives. On Unix that list holds just the root folder, so the reversal
    // shows only where there are several drives.
    void localBarListsDesktopThenDrives()
    {
        {
            NFileWidgetTitle bar;
            bar.setIsLocal(true);
            QStringList expected;
            const QStringList desktops = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
            if (!desktops.isEmpty())
                expected << desktops.first();
            const QFileInfoList drives = QDir::drives();
            for (int i = drives.size() - 1; i >= 0; --i)
                expected << drives[i].absoluteFilePath();
            QCOMPARE(entriesOf(bar.findChild<QComboBox*>("currentPath")), expected);
            // A path typed into a local bar must leave no history: the settings file checked after
            // the scope may not even exist.
            typePath(&bar, "/typed/");
        }
        QVERIFY(!QFile::exists(root + "/sftpConfig.ini"));
    }

    // loadPath is the bar's request to the pane, updateCurrentPath() the pane's report to the bar.
    // The test plays the pane by hand and checks after each step which request went out, if any.
    void undoRules()
    {
        NFileWidgetTitle bar;
        bar.setIsLocal(false);
        QSignalSpy load(&bar, &NFileWidgetTitle::loadPath);
        auto* back = bar.findChild<QPushButton*>("undoPath");
        auto* forward = bar.findChild<QPushButton*>("redoPath");
        auto* refresh = bar.findChild<QPushButton*>("refresh");
        auto* box = bar.findChild<QComboBox*>("currentPath");

        // No folder is known yet, so there is nothing to load again.
        QTest::mouseClick(refresh, Qt::LeftButton);
        QCOMPARE(load.count(), 0);
        bar.updateCurrentPath("/start/");  // the pane's start folder: no command
        QCOMPARE(box->currentText(), QString("/start/"));
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(load.count(), 0);

        typePath(&bar, "/start/");  // already current
        QCOMPARE(load.count(), 0);
        typePath(&bar, "/two/");
        QCOMPARE(load.takeFirst().at(0).toString(), QString("/two/"));
        // An answer that repeats the current path must not emit loadPath. If it did, the
        // takeFirst() below would return /two/ instead of /two/sub/.
        bar.updateCurrentPath("/two/");  // the pane's answer
        bar.updateCurrentPath("/two/sub/");  // a double click in the pane
        QCOMPARE(load.takeFirst().at(0).toString(), QString("/two/sub/"));

        // The steps so far are /start/, /two/ and /two/sub/. Two clicks therefore lead back to
        // /two/ and then /start/, and a third finds nothing older.
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(load.takeFirst().at(0).toString(), QString("/two/"));
        // The answer to an undo must not count as a new step, or the next click on back would not
        // reach /start/.
        bar.updateCurrentPath("/two/");
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(load.takeFirst().at(0).toString(), QString("/start/"));
        bar.updateCurrentPath("/start/");
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(load.count(), 0);
        // The button stays enabled at the oldest folder; the click simply requests nothing.
        QVERIFY(back->isEnabled());
        QTest::mouseClick(forward, Qt::LeftButton);
        QCOMPARE(load.takeFirst().at(0).toString(), QString("/two/"));
        // The pane has not answered the redo yet, so refresh has to use the path the bar itself
        // holds.
        QTest::mouseClick(refresh, Qt::LeftButton);
        QCOMPARE(load.takeFirst().at(0).toString(), QString("/two/"));
        // A new folder after an undo drops what could have been redone.
        bar.updateCurrentPath("/three/");
        // Removes what the move to /three/ emitted, so that the count below belongs to the forward
        // click alone.
        load.clear();
        QTest::mouseClick(forward, Qt::LeftButton);
        QCOMPARE(load.count(), 0);
    }

    // Walks through a small folder with one subfolder and two files, whose rows after loading are
    // "..", Sub, a.txt and b.txt. The row numbers 0 to 3 used below rest on that order.
    void localModelListsSortsAndReloads()
    {
        writeFile(root + "/L/b.txt", "bb");
        writeFile(root + "/L/a.txt", "aaaa");
        QDir().mkpath(root + "/L/Sub");
        // Locals are destroyed in reverse order, so the manager outlives the model that receives
        // its address.
        NFileDirManager manager;
        NFileModel model(true);
        // The download folder already exists before the model has a manager or a path.
        QVERIFY(QFileInfo(root + "/tmpDownloadFiles").isDir());
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.setPath(root + "/L"));  // no manager yet
        model.setFileDirManager(&manager);
        QSignalSpy changed(&model, &NFileModel::currentPathChanged);
        QVERIFY(model.setPath(root + "/L"));
        QCOMPARE(changed.count(), 1);
        // b.txt was written before a.txt, so this order comes from sorting: the parent entry, then
        // folders, then files by name.
        QCOMPARE(rowsOf(model), QStringList({"..", "Sub", "a.txt", "b.txt"}));
        QCOMPARE(model.columnCount(), 4);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("名称"));
        QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QString::fromUtf8("修改时间"));
        QVERIFY(!model.headerData(4, Qt::Horizontal).isValid() || model.headerData(4, Qt::Horizontal).toString().isEmpty());
        QCOMPARE(model.index(2, 1).data().toString(), QString("4 Bytes"));
        // Qt::UserRole gives 1 for the file and 2 for the folder. The file is asked through column
        // 3, so the kind is not tied to the name column.
        QCOMPARE(model.index(2, 3).data(Qt::UserRole).toInt(), 1);
        QCOMPARE(model.index(1, 0).data(Qt::UserRole).toInt(), 2);
        QVERIFY(model.index(2, 0).data(Qt::DecorationRole).isValid());
        QVERIFY(!model.index(2, 1).data(Qt::DecorationRole).isValid());
        QVERIFY(!model.index(2, 0).data(Qt::ToolTipRole).isValid());
        QCOMPARE(model.getIndexPath(model.index(2, 0)), root + "/L/a.txt");
        // An invalid index stands for the folder shown, here as well as in flags(), where it
        // permits a drop and nothing else.
        QCOMPARE(model.getIndexPath(QModelIndex()), root + "/L");
        QCOMPARE(model.flags(QModelIndex()), Qt::ItemIsDropEnabled);
        QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsDragEnabled));  // ".."
        QVERIFY(model.flags(model.index(1, 0)) & Qt::ItemIsDragEnabled);
        QVERIFY(!model.parent(model.index(0, 0)).isValid());

        // The parent entry is not pinned to the top: descending order moves it to the end. Loading
        // the same folder again restores the order by name without another currentPathChanged, so
        // the count stays 1.
        model.sort(0, Qt::DescendingOrder);
        QCOMPARE(rowsOf(model).last(), QString(".."));
        QVERIFY(model.setPath(root + "/L"));  // reload: by name again
        QCOMPARE(changed.count(), 1);
        QCOMPARE(rowsOf(model), QStringList({"..", "Sub", "a.txt", "b.txt"}));

        QTreeView view;
        view.setModel(&model);
        view.setIconSize(QSize(22, 22));
        view.setColumnWidth(0, 160);
        view.resize(520, 160);
        view.show();
        testenv::screenshot(&view, "fernwalk_local_model");
    }

    // Changes made through the model, checked by its rows or on disk, because several return
    // values do not tell success from failure.
    void modelOperations()
    {
        writeFile(root + "/L/a.txt", "a");
        writeFile(root + "/M/x.txt", "x");
        NFileDirManager manager;
        NFileModel model(true);
        model.setFileDirManager(&manager);
        model.setPath(root + "/L");

        QVERIFY(model.creatDirItem("newDir"));
        QVERIFY(model.creatFileItem("new.txt"));
        QVERIFY(rowsOf(model).contains("newDir") && rowsOf(model).contains("new.txt"));
        QVERIFY(!model.renameItem(QModelIndex(), "z"));
        const int a = rowsOf(model).indexOf("a.txt");
        QVERIFY(model.renameItem(model.index(a, 0), "renamed.txt"));
        QVERIFY(rowsOf(model).contains("renamed.txt"));
        // The result is false although the row goes, so the check that counts is the one on the
        // rows.
        QVERIFY(!model.deleItem({model.index(rowsOf(model).indexOf("new.txt"), 0)}));
        QVERIFY(!rowsOf(model).contains("new.txt"));

        // Clipboard: copy in one pane, paste in another.
        NFileDirManager otherManager;
        // The second pane has its own model and manager; the system clipboard is the only link
        // between the two.
        NFileModel other(true);
        other.setFileDirManager(&otherManager);
        other.setPath(root + "/M");
        const int r = rowsOf(model).indexOf("renamed.txt");
        // Two cells of one row must give one URL, or a selected row would be pasted once per
        // column.
        QVERIFY(model.copyFilorDir({model.index(r, 0), model.index(r, 1)}));
        QCOMPARE(QApplication::clipboard()->mimeData()->urls().size(), 1);
        // Pasting returns false here, where the file arrives, and again below with an empty
        // clipboard. The row tells the two apart.
        QVERIFY(!other.pasteFilorDir());
        QVERIFY(rowsOf(other).contains("renamed.txt"));
        QApplication::clipboard()->clear();
        QVERIFY(!other.pasteFilorDir());

        // Drops: column above 0, read-only pane, move copies.
        QMimeData mime;
        mime.setUrls({model.mkUrl(root + "/M/x.txt")});
        QVERIFY(!model.dropMimeData(&mime, Qt::CopyAction, -1, 1, QModelIndex()));
        // A read-only pane reports the drop as handled but copies nothing.
        model.setModifyEnabled(false);
        QVERIFY(model.dropMimeData(&mime, Qt::CopyAction, -1, 0, QModelIndex()));
        QVERIFY(!QFile::exists(root + "/L/x.txt"));
        model.setModifyEnabled(true);
        // Even a move leaves the source in place, which the check on /M/x.txt proves.
        QVERIFY(model.dropMimeData(&mime, Qt::MoveAction, -1, 0, QModelIndex()));
        QVERIFY(QFile::exists(root + "/L/x.txt"));
        QVERIFY(QFile::exists(root + "/M/x.txt"));
        // With IgnoreAction, column 3 does not matter, whereas the copy to column 1 above was
        // refused.
        QVERIFY(model.dropMimeData(&mime, Qt::IgnoreAction, -1, 3, QModelIndex()));
        QCOMPARE(model.mimeTypes().first(), QString("text/uri-list"));
        // The caller owns what mimeData() returns, hence the scoped pointer. Of the three cells,
        // ".." adds nothing and the two of row 1 share one URL.
        QScopedPointer<QMimeData> dragged(model.mimeData({model.index(0, 0), model.index(1, 0), model.index(1, 2)}));
        QCOMPARE(dragged->urls(), QList<QUrl>{model.mkUrl(model.getIndexPath(model.index(1, 0)))});
    }

    // On Unix QFile::link() makes a symbolic link, which stands in for a shortcut here. Whether a
    // part ending in .lnk is followed depends on what it is on disk: a link is replaced by its
    // target, a real folder of that name stays.
    void shortcutsResolve()
    {
        QDir().mkpath(root + "/target/sub");
        QVERIFY(QFile::link(root + "/target", root + "/Data.lnk"));
        QDir().mkpath(root + "/real.lnk/inner");
        NFileModel model(true);
        // The temporary folder may itself lie behind a link, so the expected paths are made
        // canonical first.
        const QString target = QFileInfo(root + "/target").canonicalFilePath();
        const QString real = QFileInfo(root + "/real.lnk").canonicalFilePath();
        QCOMPARE(model.lnkToAbspath(root + "/Data.lnk/sub"), target + "/sub");
        QCOMPARE(model.lnkToAbspath(root + "/real.lnk/inner"), real + "/inner");
        QVERIFY(QFile::link(root + "/target", root + "/real.lnk/link.lnk"));
        // Two .lnk parts in one path: the first is a real folder and is passed through, the second
        // is a link and is replaced.
        QCOMPARE(model.lnkToAbspath(root + "/real.lnk/link.lnk/sub"), target + "/sub");
        // The suffix is matched by case, so .LNK leaves the path untouched.
        QCOMPARE(model.lnkToAbspath(root + "/Data.LNK/sub"), root + "/Data.LNK/sub");
        // A shortcut that does not exist resolves to nothing, which leaves just the remainder.
        QCOMPARE(model.lnkToAbspath(root + "/missing.lnk/rest"), QString("/rest"));
        // A remote model returns the path unchanged, since the local disk says nothing about the
        // controller's files.
        NFileModel remote(false);
        QCOMPARE(remote.lnkToAbspath("/x/Data.lnk/sub"), QString("/x/Data.lnk/sub"));
    }

    void remoteLimitPathUsesTheCleanedPath()
    {
        NFileDirManager manager;
        NFileModel model(false);
        model.setFileDirManager(&manager);
        const QString limit = QString::fromUtf8("/home/orva/资料发布/");
        model.setLimitPath(limit);
        QVERIFY(model.setPath(limit + "x/"));
        QCOMPARE(model.currentFolder(), limit + "x/");
        // The first path cleans to /home/etc/ and the third to /home/, yet both begin with the
        // limit as text. Comparing before cleaning would let them pass.
        const QStringList refused{limit + "../../etc/", "/etc/", limit + "x/../../../"};
        for (const QString& path : refused) {
            model.setPath(path);
            QCOMPARE(model.currentFolder(), limit + "x/");
        }
        // chopped(1) takes off the final slash: the limit folder itself is allowed in either
        // spelling.
        QVERIFY(model.setPath(limit.chopped(1)));
        QCOMPARE(model.currentFolder(), limit.chopped(1));
    }

    void openFile()
    {
        NFileDirManager manager;
        NFileModel local(true);
        local.setFileDirManager(&manager);
        QSignalSpy open(&local, &NFileModel::openFileRequest);
        local.openFile(root + "/a.txt");
        // a.txt was never written, so the request does not depend on the file being there.
        QCOMPARE(open.takeFirst(), QVariantList({root + "/a.txt", QString()}));

        NFileModel remote(false);
        remote.setFileDirManager(&manager);
        QSignalSpy remoteOpen(&remote, &NFileModel::openFileRequest);
        // After the last slash these leave "..", nothing, and a name with backslashes, which are
        // separators on Windows. None may lead to a request or to an entry in the temporary
        // folder.
        for (const QString& bad : {QString("/x/.."), QString("/x/"), QString("/x/a\\..\\..\\b")})
            remote.openFile(bad);
        QCOMPARE(remoteOpen.count(), 0);
        QCOMPARE(QDir(remote.tempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

private:
    QScopedPointer<QTemporaryDir> tmp;
    // Has no trailing slash, so the paths appended to it begin with one.
    QString root;
};

QTEST_MAIN(TestFernwalkViews)
#include "test_fernwalk_views.moc"
