// The file operation manager on the local disk: ids and dispatch, copy,
// remove, rename, create and list on temporary folders, with the questions
// answered both ways.
#include <QAbstractButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>


#include <QDirIterator>
#include <QMimeData>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "bytetree.h"
#include "modalanswer.h"
#include "nfilemodel.h"
#include "programdir.h"
#include "nfiledirmanager.h"
#include "nfileitem.h"

namespace {

// Makes the missing parent folders first, so a test can lay out a whole tree just by naming its
// files. An existing file is replaced.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
}

// A file that cannot be opened reads as empty, so a match with non-empty content also proves that
// the file exists.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// DecodedMode takes the path literally: a percent sign in a name stays a percent sign and is not
// read as an escape.
QUrl fileUrl(const QString& path)
{
    QUrl url;
    url.setScheme("file");
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

// Carries just a scheme and a path, which is all the dispatch checks need to tell a remote URL
// from a local one.
QUrl remoteUrl(const QString& path)
{
    QUrl url;
    url.setScheme("ftp");
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

// Answers every box that opens until stopped, counting them.
struct BoxAnswers {
    // The buttons are used up front to back, one per box, so their order must match the order in
    // which the operation asks.
    explicit BoxAnswers(QList<int> buttons) : pending(buttons) { arm(); }
    void arm()
    {
        // Once the list is used up nothing more is armed; a further box would get no answer from
        // here.
        if (pending.isEmpty())
            return;
        // One answer is armed at a time. It has to be armed before the operation starts, because a
        // modal box holds up the operation until somebody clicks.
        testenv::answerNextModal([this](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // The text is kept for each widget met, so texts.size() is the number of questions
            // asked. A widget that is no message box leaves an empty text and still uses up a
            // button.
            texts << (box ? box->text() : QString());
            const int button = pending.takeFirst();
            if (box)
                box->button(QMessageBox::StandardButton(button))->click();
            // Armed after the click has closed the current box, so that the next button goes to
            // the box that follows.
            arm();
        });
    }
    QList<int> pending;
    QStringList texts;
};

// Gives the bytes the system calls need. Tests append raw bytes to them to form names a QString
// cannot carry.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Answers with OK the one box that may open, from the first turn of the
// event loop; a turn that finds none ends the wait (see endOneBox).
std::shared_ptr<QStringList> answerOneBox()
{
    // Shared, because the callback can run after this function has returned; the callback and the
    // test each keep the list alive.
    auto boxes = std::make_shared<QStringList>();
    testenv::answerNextModal([boxes](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        *boxes << (box ? box->text() : QString());
        if (box)
            box->button(QMessageBox::Ok)->click();
    }, 0);
    return boxes;
}

void endOneBox(const std::shared_ptr<QStringList>& boxes)
{
    // An empty list means the wait is still queued. It is run out here so that it cannot answer a
    // box of a later test. The expected warning has to be announced before the events are
    // processed, since it is printed while they run.
    if (boxes->isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg, "answerNextModal: no modal widget appeared");
        QCoreApplication::processEvents();
    }
}

// Maps each path below root, starting with "/", to its content: file bytes, "<dir>" for a folder,
// "-> " and the target for a link. With follow set, links are read through instead. Keys are raw
// bytes, so names that are not UTF-8 can be compared as well.
QMap<QByteArray, QByteArray> snapshot(const QString& root, bool follow = false)
{
    return testenv::rawTree(root, follow);
}

}  // namespace

// Each test works in its own temporary folder. Some go through the ...Opr calls, which take URLs,
// return an id and report through finished; others call the local methods directly and check the
// bool they return.
class TestFernwalkLocalOps : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy stores signal arguments as QVariant and needs the pointer type registered before
    // it can record the tree that listFinished carries.
    void initTestCase() { qRegisterMetaType<NFileItem*>(); }

    // Qt's removal leaves out the names that are not UTF-8.
    void cleanup() { testenv::removeRawTree(root); }

    void init()
    {
        // Runs before every test function and every data row, so no row sees files left by
        // another. Replacing the pointer also destroys the previous folder object.
        tmp.reset(new QTemporaryDir);
        QVERIFY(tmp->isValid());
        root = tmp->path();
    }

    void idsAndDispatch()
    {
        // Ids start at 1 for a new manager and all operations draw from the same count, even calls
        // that do nothing. The numbers below therefore depend on the order of the calls: one
        // inserted in between shifts all that follow.
        NFileDirManager manager;
        QSignalSpy finished(&manager, &NFileDirManager::finished);
        QSignalSpy listed(&manager, &NFileDirManager::listFinished);
        writeFile(root + "/a.txt", "a");
        QDir().mkpath(root + "/to");

        // A listing reports through listFinished and leaves finished silent.
        QCOMPARE(manager.listDirOpr(fileUrl(root), nullptr), 1u);
        QCOMPARE(listed.count(), 1);
        QCOMPARE(finished.count(), 0);
        // The listed tree is handed over with the signal, so the receiver deletes it.
        delete listed.takeFirst().at(0).value<NFileItem*>();

        // A local copy has ended, and reported, before its id comes back.
        quint32 seen = 0;
        connect(&manager, &NFileDirManager::finished, this, [&](quint32 id, QString) { seen = id; });
        QCOMPARE(manager.copyOpr({fileUrl(root + "/a.txt")}, fileUrl(root + "/to")), 2u);
        QCOMPARE(seen, 2u);
        // takeFirst also empties the spy, which is what lets the later check for a count of 0
        // cover ids 3 to 6 alone.
        QCOMPARE(finished.takeFirst(), QVariantList({2u, QString()}));
        QCOMPARE(readFile(root + "/to/a.txt"), QByteArray("a"));

        // Nothing to do, other schemes, remote to remote: an id, no signal.
        QCOMPARE(manager.copyOpr({}, fileUrl(root)), 3u);
        // QUrl keeps schemes in lower case, so "FILE" arrives as "file".
        QUrl sftp = fileUrl(root + "/a.txt");
        // A scheme that is neither local nor ftp: delete and create still use up an id but do
        // nothing, and a.txt is there afterwards.
        sftp.setScheme("sftp");
        QCOMPARE(manager.deleteOpr({sftp}), 4u);
        QCOMPARE(manager.creatDirOpr(sftp), 5u);
        // Has to stand before the call. Qt Test fails the function if the announced message does
        // not arrive.
        QTest::ignoreMessage(QtDebugMsg, "can't copy telefile to telefile");
        QCOMPARE(manager.copyOpr({remoteUrl("/x")}, remoteUrl("/y")), 6u);
        QCOMPARE(finished.count(), 0);
        QVERIFY(QFile::exists(root + "/a.txt"));

        // Only the new URL's scheme counts for a rename.
        QCOMPARE(manager.renameOpr(remoteUrl(root + "/a.txt"), fileUrl(root + "/b.txt")), 7u);
        QCOMPARE(finished.takeFirst(), QVariantList({7u, QString()}));
        QVERIFY(QFile::exists(root + "/b.txt"));

        // Failure texts.
        QCOMPARE(manager.renameOpr(fileUrl(root + "/missing"), fileUrl(root + "/c")), 8u);
        QVERIFY(!finished.takeFirst().at(1).toString().isEmpty());
        QCOMPARE(manager.deleteOpr({fileUrl(root + "/missing")}), 9u);
        // The first 20 characters are the fixed part, 13 for the method name, a space and 6 for
        // the word after it. What follows is the system's error text, checked in
        // deleteFailureCarriesFileError.
        QCOMPARE(finished.takeFirst().at(1).toString().left(20), QString("deleteLocalFD faild!"));
        // Creating a file does not make its missing parent folders, unlike creating a folder,
        // which does (see createCases).
        QCOMPARE(manager.creatFileOpr(fileUrl(root + "/no/such/f")), 10u);
        QCOMPARE(finished.takeFirst(), QVariantList({10u, QString("creatLcalFile faild!")}));
        writeFile(root + "/plain", "x");
        // A plain file already holds the name, so no folder can be made there.
        QCOMPARE(manager.creatDirOpr(fileUrl(root + "/plain")), 11u);
        QVERIFY(!finished.takeFirst().at(1).toString().isEmpty());
        // The failure box is modal and opens inside copyOpr, so its answer must be prepared before
        // the call or the test would hang.
        testenv::clickNextMessageBox(QMessageBox::Ok);
        QCOMPARE(manager.copyOpr({fileUrl(root + "/missing")}, fileUrl(root + "/to")), 12u);
        QCOMPARE(finished.takeFirst(), QVariantList({12u, QString("copyLocal2local faild!")}));
        QCOMPARE(testenv::lastModalText(),
                 QString::fromUtf8("拷贝失败! ") + root + "/missing\n" + root + "/missing: No such file or directory");
    }

    void deleteFailureCarriesFileError()
    {
        // A file of a pseudo file system cannot be removed, not even by root.
        NFileDirManager manager;
        QSignalSpy finished(&manager, &NFileDirManager::finished);
        QFile probe("/proc/self/status");
        // The probe makes the same failing attempt first, so the expected text is taken from the
        // running system rather than written down here.
        QVERIFY(!probe.remove());
        manager.deleteOpr({fileUrl("/proc/self/status")});
        QCOMPARE(finished.takeFirst().at(1).toString(), "deleteLocalFD faild!" + probe.errorString());
    }

    void copyFileOntoExisting_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("ok") << int(QMessageBox::Ok);
        QTest::newRow("cancel") << int(QMessageBox::Cancel);
    }
    void copyFileOntoExisting()
    {
        QFETCH(int, answer);
        // Two sources, of which only a.txt clashes. That makes visible what an answer does to the
        // rest of the list.
        writeFile(root + "/src/a.txt", "new");
        writeFile(root + "/src/b.txt", "b");
        writeFile(root + "/dst/a.txt", "old");
        NFileDirManager manager;
        BoxAnswers boxes({answer});
        // True for both answers: cancelling is the user's choice and not a failure.
        QVERIFY(manager.copyLocal2local({root + "/src/a.txt", root + "/src/b.txt"}, root + "/dst"));
        QCOMPARE(boxes.texts, QStringList{QString::fromUtf8("文件已经存在，是否替换？")});
        const bool ok = answer == QMessageBox::Ok;
        QCOMPARE(readFile(root + "/dst/a.txt"), QByteArray(ok ? "new" : "old"));
        // Cancel at the top level ends the whole call, so b.txt is not copied either although
        // nothing stood in its way.
        QCOMPARE(QFile::exists(root + "/dst/b.txt"), ok);
        QCOMPARE(readFile(root + "/src/a.txt"), QByteArray("new"));
    }

    void copyFolderMergesAndAsksPerFile()
    {
        writeFile(root + "/src/d/a.txt", "new a");
        writeFile(root + "/src/d/b.txt", "new b");
        writeFile(root + "/src/d/sub/c.txt", "c");
        // a.txt and b.txt exist on both sides and raise questions; only.txt exists just in the
        // target and sub/c.txt just in the source, so neither does.
        writeFile(root + "/dst/d/a.txt", "old a");
        writeFile(root + "/dst/d/b.txt", "old b");
        writeFile(root + "/dst/d/only.txt", "only");
        NFileDirManager manager;
        // Folder question OK, then one file question per clash: OK and Cancel
        // in the order the file system gives; count what each did.
        BoxAnswers boxes({QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Cancel});
        QVERIFY(manager.copyLocal2local({root + "/src/d"}, root + "/dst"));
        QCOMPARE(boxes.texts.size(), 3);
        QCOMPARE(boxes.texts.first(), QString::fromUtf8("文件夹已经存在，是否替换？"));
        // The listing order decides which file meets OK and which Cancel, so the test counts
        // replacements: exactly one of the two must be new.
        const int replaced = int(readFile(root + "/dst/d/a.txt") == "new a") + int(readFile(root + "/dst/d/b.txt") == "new b");
        QCOMPARE(replaced, 1);
        QCOMPARE(readFile(root + "/dst/d/only.txt"), QByteArray("only"));
        // Copied whatever the order, so Cancel on a file inside a folder skips just that file and
        // the copy goes on.
        QCOMPARE(readFile(root + "/dst/d/sub/c.txt"), QByteArray("c"));

        // Cancel on the folder question leaves the whole folder alone. Even new.txt, which clashes
        // with nothing, stays out, and the call still returns true.
        BoxAnswers cancel({QMessageBox::Cancel});
        writeFile(root + "/src/d/new.txt", "n");
        QVERIFY(manager.copyLocal2local({root + "/src/d"}, root + "/dst"));
        QVERIFY(!QFile::exists(root + "/dst/d/new.txt"));
    }

    void selfCopyIsRefused_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        // The target is the folder to copy into. "/d" into "" means root, where the result would
        // be "/d" again, hence onto itself; "/d" into "/d" or "/d/sub" would have the copy feed on
        // its own output.
        QTest::newRow("file onto itself") << "/d/a.txt" << "/d";
        QTest::newRow("folder onto itself") << "/d" << "";
        QTest::newRow("folder into itself") << "/d" << "/d";
        QTest::newRow("folder below itself") << "/d" << "/d/sub";
    }
    void selfCopyIsRefused()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        writeFile(root + "/d/a.txt", "keep");
        QDir().mkpath(root + "/d/sub");
        NFileDirManager manager;
        QSignalSpy finished(&manager, &NFileDirManager::finished);
        testenv::clickNextMessageBox(QMessageBox::Ok);
        manager.copyOpr({fileUrl(root + source)}, fileUrl(root + target));
        QVERIFY(testenv::lastModalText().startsWith(QString::fromUtf8("不能拷贝到自身! ")));
        QCOMPARE(finished.takeFirst().at(1).toString(), QString("copyLocal2local faild!"));
        QCOMPARE(readFile(root + "/d/a.txt"), QByteArray("keep"));
        // The refusal comes before anything is made: d still holds just its two entries and sub
        // stays empty.
        QCOMPARE(QDir(root + "/d").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"a.txt", "sub"}));
        QCOMPARE(QDir(root + "/d/sub").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void uncopyableFileShowsFailureBox()
    {
        writeFile(root + "/src/d/a.txt", "a");
        // A folder "b.txt" in the target blocks the copy of the file "b.txt".
        writeFile(root + "/src/d/b.txt", "b");
        // Also creates dst/d, so the copy opens with the folder question before it reaches the
        // blocked file.
        QDir().mkpath(root + "/dst/d/b.txt");
        NFileDirManager manager;
        BoxAnswers boxes({QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok});
        QVERIFY(!manager.copyLocal2local({root + "/src/d"}, root + "/dst"));
        // The text is looked for anywhere in the list because other boxes come before it. Its
        // first line names the folder being copied, its second the blocked target with the
        // system's reason.
        QVERIFY2(boxes.texts.contains(QString::fromUtf8("拷贝失败! ") + root + "/src/d\n" + root
                                      + "/dst/d/b.txt: Is a directory"),
                 qPrintable(boxes.texts.join('|')));
    }

    // Links in a copied folder are followed, but a folder is copied once: a
    // further route to it (a sibling, one outside folder twice) stays a link
    // to its copy. A link back to the copy's own route, or to its
    // destination, ends it as failed, before anything of the loop is copied.
    void folderCopyFollowsLinksUntilALoop_data()
    {
        QTest::addColumn<QStringList>("links");   // "link>target", below root
        QTest::addColumn<QStringList>("copied");  // files seen in a copy that succeeds
        QTest::addColumn<int>("real");            // how many of them are not seen through a link
        QTest::addColumn<QString>("failure");     // the box of one that fails
        // The two files every successful row must contain, written as "path=content".
        const QStringList plain{"d/v1/f.txt=f", "d/v2/g.txt=g"};
        const QString loop = QString::fromUtf8("拷贝失败! 链接指向已拷贝的文件夹: ");
        // Three files are seen but two are real: g.txt is stored under v2, and latest leads to
        // that copy.
        QTest::newRow("sibling folder") << QStringList{"src/d/latest>src/d/v2"}
                                        << plain + QStringList{"d/latest/g.txt=g"} << 2 << QString();
        QTest::newRow("sibling folder, relative") << QStringList{"src/d/v1/prev>../v2"}
                                                  << plain + QStringList{"d/v1/prev/g.txt=g"} << 2 << QString();
        // f.txt, g.txt and a single o.txt make three real files; the second of the two routes
        // stays a link.
        QTest::newRow("one outside folder twice") << QStringList{"src/d/a>out", "src/d/b>out"}
                                                  << plain + QStringList{"d/a/o.txt=o", "d/b/o.txt=o"} << 3 << QString();
        // Real files are f.txt, g.txt, o.txt and s.txt. The link s.txt points to a file and is
        // copied as one, while the folder out/sub, reachable through both a and b, is stored once.
        QTest::newRow("outside folder and its subfolder")
            << QStringList{"src/d/a>out", "src/d/b>out/sub", "out/sub/s.txt>../o.txt"}
            << plain + QStringList{"d/a/o.txt=o", "d/a/sub/s.txt=o", "d/b/s.txt=o"} << 4 << QString();
        QTest::newRow("file") << QStringList{"src/d/o.lnk>out/o.txt"} << plain + QStringList{"d/o.lnk=o"} << 3
                              << QString();
        // A link that leads nowhere is left out without failing the copy. One kept in the copy
        // would have an empty canonical path and fail the link check in the test.
        QTest::newRow("dangling") << QStringList{"src/d/gone>nowhere"} << plain << 2 << QString();
        QTest::newRow("round to itself") << QStringList{"src/d/self>./self"} << plain << 2 << QString();
        QTest::newRow("loop to the copied folder") << QStringList{"src/d/v1/back>src/d"} << QStringList() << 0
                                                   << loop + "src/d/v1/back";
        // The link points above the copied folder, yet following it would come back to src/d, so
        // it counts as a loop too.
        QTest::newRow("loop above the copied folder") << QStringList{"src/d/v1/up>src"} << QStringList() << 0
                                                      << loop + "src/d/v1/up";
        // The loop closes outside src/d. The box names the link by the route taken, through a, and
        // not by its place under out.
        QTest::newRow("loop through an outside folder") << QStringList{"src/d/a>out", "out/back>src/d"}
                                                        << QStringList() << 0 << loop + "src/d/a/back";
        // Following this link would copy the destination into itself, so the text is the one for a
        // self copy and not the one for a loop.
        QTest::newRow("destination") << QStringList{"src/d/v1/to>dst"} << QStringList() << 0
                                     << QString::fromUtf8("不能拷贝到自身! ") + "src/d/v1/to";
    }
    void folderCopyFollowsLinksUntilALoop()
    {
        QFETCH(QStringList, links);
        QFETCH(QStringList, copied);
        QFETCH(int, real);
        QFETCH(QString, failure);
        writeFile(root + "/src/d/v1/f.txt", "f");
        writeFile(root + "/src/d/v2/g.txt", "g");
        writeFile(root + "/out/o.txt", "o");
        QDir().mkpath(root + "/out/sub");
        QDir().mkpath(root + "/dst");
        // A target that starts with "." is written as it is, relative.
        for (const QString& link : links) {
            // "src/d/v1/prev>../v2" splits into the link src/d/v1/prev and its target ../v2. Other
            // targets get root put in front and become absolute.
            const QString target = link.section('>', 1);
            QVERIFY(QFile::link(target.startsWith('.') ? target : root + "/" + target, root + "/" + link.section('>', 0, 0)));
        }
        // Taken before the copy so that the source and the outside folder can be shown to be
        // unchanged, whether the copy succeeds or fails.
        const auto src = snapshot(root + "/src");
        const auto out = snapshot(root + "/out");

        NFileDirManager manager;
        QSignalSpy finished(&manager, &NFileDirManager::finished);
        // Rows that succeed open no box and rows that fail open one, so the single answer is
        // optional and endOneBox clears it up.
        const auto boxes = answerOneBox();
        manager.copyOpr({fileUrl(root + "/src/d")}, fileUrl(root + "/dst"));
        endOneBox(boxes);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(snapshot(root + "/src"), src);
        QCOMPARE(snapshot(root + "/out"), out);
        if (failure.isEmpty()) {
            QCOMPARE(*boxes, QStringList());
            QCOMPARE(finished.first().at(1).toString(), QString());
            QStringList files;
            // Read through the links, as a user of the copy would see it. Folders are left out,
            // and the slash that starts each key is cut to match the table.
            const auto seen = snapshot(root + "/dst", true);
            for (auto it = seen.cbegin(); it != seen.cend(); ++it)
                if (it.value() != "<dir>")
                    files << QString::fromUtf8(it.key().mid(1) + "=" + it.value());
            // The snapshot is a map and yields its paths in order, so the expected list is sorted
            // to line up with it.
            copied.sort();
            QCOMPARE(files, copied);
            // The links kept lead into the copy, never back to the source.
            int realFiles = 0;
            // The same tree without following links, so that a file reached through a link is not
            // counted again.
            const auto made = snapshot(root + "/dst");
            for (auto it = made.cbegin(); it != made.cend(); ++it) {
                if (it.value().startsWith("-> "))
                    QVERIFY2(QFileInfo(root + "/dst" + it.key()).canonicalFilePath().startsWith(root + "/dst/d/"), it.key());
                else if (it.value() != "<dir>")
                    ++realFiles;
            }
            QCOMPARE(realFiles, real);
        } else {
            QCOMPARE(finished.first().at(1).toString(), QString("copyLocal2local faild!"));
            // The row holds the message and the path in one string, split at "src/" so that root
            // can go between them. Below, mid(4) drops "src/", which turns "src/d/v1/back" into
            // the place "d/v1/back" in the copy.
            const QString link = failure.mid(failure.indexOf("src/"));
            QCOMPARE(*boxes, QStringList{failure.left(failure.indexOf("src/")) + root + "/" + link});
            // The link itself was not entered.
            QVERIFY(!QFileInfo::exists(root + "/dst/" + link.mid(4)));
        }
    }

    // Each level holds two links to the next: followed both times, the copy
    // would double per level.
    void linkChainStaysBounded()
    {
        // Level 1 has two routes, level 2 four and level 12 has 4096. Following every link would
        // make 8190 folders out of 12.
        const int levels = 12;
        for (int i = 1; i <= levels; ++i) {
            const QString level = root + "/chain/l" + QString::number(i);
            writeFile(level + "/f.nc", QByteArray::number(i));
            // The last level gets no links, so the chain ends there and contains no loop.
            if (i < levels) {
                QVERIFY(QFile::link(root + "/chain/l" + QString::number(i + 1), level + "/a"));
                QVERIFY(QFile::link(root + "/chain/l" + QString::number(i + 1), level + "/b"));
            }
        }
        writeFile(root + "/src/d/top.nc", "top");
        // The copied folder holds the first pair of links, both to level 1.
        QVERIFY(QFile::link(root + "/chain/l1", root + "/src/d/a"));
        QVERIFY(QFile::link(root + "/chain/l1", root + "/src/d/b"));
        QDir().mkpath(root + "/dst");

        NFileDirManager manager;
        QVERIFY(manager.copyLocal2local({root + "/src/d"}, root + "/dst"));
        int files = 0;
        int kept = 0;
        const auto made = snapshot(root + "/dst");
        for (auto it = made.cbegin(); it != made.cend(); ++it) {
            if (it.value().startsWith("-> "))
                ++kept;
            else if (it.value() != "<dir>")
                ++files;
        }
        // One f.nc per level plus top.nc gives 13 files. Of each pair of links one becomes a real
        // folder and the other stays a link; with pairs in d and in levels 1 to 11, that is 12
        // links.
        QCOMPARE(files, levels + 1);
        QCOMPARE(kept, levels);
        // Every level is still reached by either route.
        QString path = root + "/dst/d";
        for (int i = 1; i <= levels; ++i) {
            // Alternating a and b leads through real folders and kept links alike, and the number
            // in each f.nc proves that the right level was reached.
            path += i % 2 ? "/a" : "/b";
            QCOMPARE(readFile(path + "/f.nc"), QByteArray::number(i));
        }

        // Copied again onto the copy, answered OK throughout: one question
        // per folder and per file, none for the links kept, nothing grows.
        QList<int> oks;
        // d and the 12 levels are 13 folders, and there are 13 files, so 26 questions are
        // expected.
        for (int i = 0; i < 2 * (levels + 1); ++i)
            oks << QMessageBox::Ok;
        BoxAnswers boxes(oks);
        QVERIFY(manager.copyLocal2local({root + "/src/d"}, root + "/dst"));
        QCOMPARE(boxes.texts.size(), 2 * (levels + 1));
        // The same snapshot as before: the kept links were not replaced by folders, and no folder
        // was stored a second time.
        QCOMPARE(snapshot(root + "/dst"), made);
    }

    // Names that are not UTF-8, as older controllers and shares write them.
    void copyKeepsEveryName()
    {
        // The sources are made with raw calls on bytes, because a QString cannot hold these names
        // and give the same bytes back.
        const QByteArray src = native(root + "/src/d");
        QDir().mkpath(root + "/src/d");
        QDir().mkpath(root + "/dst");
        QVERIFY(testenv::writeRaw(src + "/latin\xe9.nc", "G0 X1"));
        QVERIFY(testenv::writeRaw(src + "/bad\xff\xfe.nc", "G0 X2"));
        QVERIFY(testenv::writeRaw(src + "/plain.nc", "G0 X3"));
        // The literal is split on purpose: b, a and d are hex digits, and without the break the
        // escape would swallow them.
        QCOMPARE(::mkdir((src + "/dir\xff" "bad").constData(), 0755), 0);
        QVERIFY(testenv::writeRaw(src + "/dir\xff" "bad/inner\xe9.nc", "G0 X4"));
        QCOMPARE(::mkdir((src + "/dir\xff" "bad/deeper\xfe").constData(), 0755), 0);
        QVERIFY(testenv::writeRaw(src + "/dir\xff" "bad/deeper\xfe/x.nc", "G0 X5"));
        // The target is relative and lies beside the link, so it resolves within the copied
        // folder.
        QCOMPARE(::symlink("latin\xe9.nc", (src + "/link\xe9").constData()), 0);

        NFileDirManager manager;
        QSignalSpy finished(&manager, &NFileDirManager::finished);
        manager.copyOpr({fileUrl(root + "/src/d")}, fileUrl(root + "/dst"));
        QCOMPARE(finished.takeFirst(), QVariantList({1u, QString()}));
        // Both snapshots start one level above d, so their keys match byte for byte and a single
        // changed name would show.
        auto expected = snapshot(root + "/src");
        // A link to a file is copied as the file.
        expected["/d/link\xe9"] = "G0 X1";
        QCOMPARE(snapshot(root + "/dst"), expected);
    }

    // A subfolder that cannot be read is not copied as an empty one: the
    // copy fails and names it.
    void unreadableFolderIsNamed()
    {
        QDir().mkpath(root + "/src/d");
        QDir().mkpath(root + "/dst");
        const QByteArray src = native(root + "/src/d");
        QVERIFY(testenv::writeRaw(src + "/a.nc", "a"));
        QCOMPARE(::mkdir((src + "/locked\xfe").constData(), 0755), 0);
        QVERIFY(testenv::writeRaw(src + "/locked\xfe/secret.nc", "s"));
        // Mode 0 shuts out everybody but root, who ignores permission bits. That is why the copy
        // below runs as another user.
        QCOMPARE(::chmod((src + "/locked\xfe").constData(), 0), 0);
        // Taken as another user, the folders must be open to it.
        QCOMPARE(::chmod(native(root).constData(), 0755), 0);
        // The target needs write access as well, since the copy has to create d inside it.
        QCOMPARE(::chmod(native(root + "/dst").constData(), 0777), 0);

        NFileDirManager manager;
        QSignalSpy finished(&manager, &NFileDirManager::finished);
        const auto boxes = answerOneBox();
        {
            // The block limits the other user to the copy itself; the chmod after it needs the
            // owner of the folder again.
            testenv::AsOtherUser user;
            QVERIFY(user.ok());
            // Makes sure that the folder really is closed to this user. Otherwise the copy would
            // rightly succeed and the test would say nothing.
            QVERIFY2(::opendir((src + "/locked\xfe").constData()) == nullptr, "the folder is readable");
            manager.copyOpr({fileUrl(root + "/src/d")}, fileUrl(root + "/dst"));
        }
        endOneBox(boxes);
        // Opened again so that cleanup can enter the folder and remove what is in it.
        QCOMPARE(::chmod((src + "/locked\xfe").constData(), 0755), 0);
        QCOMPARE(finished.takeFirst(), QVariantList({1u, QString("copyLocal2local faild!")}));
        // The byte that is not UTF-8 is shown as a backslash, x and two upper case digits, so the
        // user can still tell which folder is meant.
        QCOMPARE(*boxes, QStringList{QString::fromUtf8("拷贝失败! ") + root + "/src/d/locked\\xFE\n" + root
                                     + "/src/d/locked\\xFE: Permission denied"});
    }

    void deleteCases()
    {
        NFileDirManager manager;
        writeFile(root + "/f.txt", "x");
        // One successful removal is enough for true, even when another path is missing; with none
        // the result is false.
        QVERIFY(manager.deleteLocalFD({root + "/missing", root + "/f.txt"}));
        QVERIFY(!QFile::exists(root + "/f.txt"));
        QVERIFY(!manager.deleteLocalFD({root + "/missing", root + "/gone"}));

        writeFile(root + "/h/.hidden", "x");
        writeFile(root + "/h/v.txt", "x");
        // Hidden files are not removed, so the folder cannot go either and the call fails. The
        // visible v.txt is already gone by then: a failed delete is not undone.
        QVERIFY(!manager.deleteLocalFD({root + "/h"}));
        QVERIFY(QFile::exists(root + "/h/.hidden"));
        QVERIFY(!QFile::exists(root + "/h/v.txt"));

        writeFile(root + "/other/keep.txt", "keep");
        writeFile(root + "/l/x.txt", "x");
        // A link is removed as a link, both inside a deleted folder and when named directly.
        // Following it would empty the folder it points to.
        QVERIFY(QFile::link(root + "/other", root + "/l/link"));
        QVERIFY(manager.deleteLocalFD({root + "/l"}));
        QVERIFY(!QFileInfo::exists(root + "/l"));
        QCOMPARE(readFile(root + "/other/keep.txt"), QByteArray("keep"));
        QVERIFY(QFile::link(root + "/other", root + "/toplink"));
        QVERIFY(manager.deleteLocalFD({root + "/toplink"}));
        QCOMPARE(readFile(root + "/other/keep.txt"), QByteArray("keep"));
    }

    void renameStaysInItsFolder()
    {
        NFileDirManager manager;
        writeFile(root + "/a/x.txt", "x");
        QDir().mkpath(root + "/b");
        // Only the last part of the new path is used: a/x.txt renamed to b/y.txt becomes a/y.txt,
        // and b stays empty.
        QVERIFY(manager.renameLocalFD(root + "/a/x.txt", root + "/b/y.txt"));
        QVERIFY(QFile::exists(root + "/a/y.txt"));
        writeFile(root + "/a/z.txt", "z");
        // An existing target is refused and keeps its content; a rename does not replace.
        QVERIFY(!manager.renameLocalFD(root + "/a/y.txt", root + "/a/z.txt"));
        QCOMPARE(readFile(root + "/a/z.txt"), QByteArray("z"));
        QVERIFY(!manager.renameLocalFD(root + "/a/missing", root + "/a/q"));
    }

    void createCases_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("answer");
        QTest::newRow("folder ok") << true << int(QMessageBox::Ok);
        QTest::newRow("folder cancel") << true << int(QMessageBox::Cancel);
        QTest::newRow("file ok") << false << int(QMessageBox::Ok);
        QTest::newRow("file cancel") << false << int(QMessageBox::Cancel);
    }
    void createCases()
    {
        QFETCH(bool, folder);
        QFETCH(int, answer);
        NFileDirManager manager;
        const QString path = root + "/thing";
        if (folder)
            writeFile(path + "/inside.txt", "x");
        else
            writeFile(path, "content");
        BoxAnswers boxes({answer});
        // Both answers return true; the difference shows on the disk alone.
        QVERIFY(folder ? manager.creatLocalDir(path) : manager.creatLcalFile(path));
        QCOMPARE(boxes.texts.size(), 1);
        const bool ok = answer == QMessageBox::Ok;
        if (folder) {
            QVERIFY(QFileInfo(path).isDir());
            // OK replaces the folder by an empty one, so the file inside is gone; Cancel leaves it
            // in place.
            QCOMPARE(QFile::exists(path + "/inside.txt"), !ok);
        } else {
            // "content" has 7 bytes. OK leaves an empty file, Cancel the old one.
            QCOMPARE(QFileInfo(path).size(), ok ? 0 : 7);
        }
        // Missing parents are made along with the folder, and a free name raises no question, for
        // which no answer would be left.
        QVERIFY(manager.creatLocalDir(root + "/new/deep"));
        QVERIFY(manager.creatLcalFile(root + "/new/deep/f"));
        QVERIFY(QFile::exists(root + "/new/deep/f"));
    }

    // Creates, replaces, copies and drags on a scratch tree: each case may
    // change only the entries it names; the rest of the tree stays as it was.
    void operationsTouchOnlyTheirTarget_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("changes");  // entries allowed to change
        // Names that are empty, "." or "..", or that hold a separator are refused, because they
        // would act on the pane itself or on a place outside it. "sub/new.nc" is refused although
        // sub exists.
        QTest::newRow("folder named .") << "dir" << "." << false << QStringList();
        QTest::newRow("folder named ..") << "dir" << ".." << false << QStringList();
        QTest::newRow("folder with empty name") << "dir" << "" << false << QStringList();
        QTest::newRow("folder name with separator") << "dir" << "x/../.." << false << QStringList();
        QTest::newRow("file named ..") << "file" << ".." << false << QStringList();
        QTest::newRow("file with empty name") << "file" << "" << false << QStringList();
        QTest::newRow("file name with separator") << "file" << "sub/new.nc" << false << QStringList();
        // In this row and the next two a link holds the target name. The link is what gets
        // replaced, and the file or folder it points to must not notice.
        QTest::newRow("new file over link to file") << "file" << "link.nc" << true << QStringList{"/pane/link.nc"};
        QTest::newRow("new folder over link to folder") << "dir" << "dirlink" << true << QStringList{"/pane/dirlink"};
        QTest::newRow("copy over link") << "copy" << "a.nc" << true << QStringList{"/pane/sub/a.nc"};
        // The copy fails at the loop, but what was copied up to then may remain, so this entry is
        // allowed to change.
        QTest::newRow("copy folder holding a loop") << "loop" << "loopy" << false << QStringList{"/pane/sub/loopy"};
        QTest::newRow("drag with the .. row") << "drag" << "" << true << QStringList{"/pane/sub/a.nc"};
    }

    void operationsTouchOnlyTheirTarget()
    {
        QFETCH(QString, op);
        QFETCH(QString, name);
        QFETCH(bool, ok);
        QFETCH(QStringList, changes);
        cnc::setProgramDir(root + "/program");
        // Three links of the pane lead here. A write or delete that went through one of them would
        // show in this file or folder.
        writeFile(root + "/outside/victim.nc", "keep me");
        writeFile(root + "/pane/a.nc", "G0 X1");
        writeFile(root + "/pane/sub/keep.nc", "sub");
        QDir().mkpath(root + "/pane/loopy/inner");
        writeFile(root + "/pane/loopy/inner/f.nc", "f");
        // back points to loopy, two levels up, which closes the loop.
        QVERIFY(QFile::link(root + "/pane/loopy", root + "/pane/loopy/inner/back"));
        QVERIFY(QFile::link(root + "/outside/victim.nc", root + "/pane/link.nc"));
        QVERIFY(QFile::link(root + "/outside", root + "/pane/dirlink"));
        QVERIFY(QFile::link(root + "/outside/victim.nc", root + "/pane/sub/a.nc"));
        const QString pane = root + "/pane";
        const auto before = snapshot(root);

        NFileDirManager manager;
        NFileModel model(true);
        model.setFileDirManager(&manager);
        model.setPath(pane);
        QSignalSpy finished(&manager, &NFileDirManager::finished);
        // Three answers are ready for questions and refusals alike; a row need not use them all.
        BoxAnswers boxes({QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok});
        QElapsedTimer clock;
        clock.start();
        if (op == "dir") {
            QCOMPARE(model.creatDirItem(name), ok);
        } else if (op == "file") {
            QCOMPARE(model.creatFileItem(name), ok);
        } else if (op == "copy" || op == "loop") {
            manager.copyOpr({fileUrl(pane + "/" + name)}, fileUrl(pane + "/sub"));
            // The operation reports once, and an empty text means success.
            QCOMPARE(finished.count(), 1);
            QCOMPARE(finished.first().at(1).toString().isEmpty(), ok);
        } else if (op == "drag") {
            // Every row of the pane dragged, ".." among them, and dropped on the other pane.
            NFileDirManager otherManager;
            NFileModel other(true);
            other.setFileDirManager(&otherManager);
            other.setPath(pane + "/sub");
            QModelIndexList rows;
            // Picks the parent row and one file, so the selection holds an entry that must not
            // travel with the drag.
            for (int r = 0; r < model.rowCount(); ++r)
                if (model.index(r, 0).data().toString() == ".." || model.index(r, 0).data().toString() == "a.nc")
                    rows << model.index(r, 0);
            QCOMPARE(rows.size(), 2);
            for (const QModelIndex& row : rows)
                QCOMPARE(bool(model.flags(row) & Qt::ItemIsDragEnabled), row.data().toString() != "..");
            // The caller owns the mime data. The parent row was passed in but must not appear
            // among the URLs, or the drop would copy the whole folder above.
            QScopedPointer<QMimeData> mime(model.mimeData(rows));
            QCOMPARE(mime->urls(), QList<QUrl>{fileUrl(pane + "/a.nc")});
            // An invalid parent index stands for the pane as a whole, so the file lands in
            // pane/sub, over the link of the same name.
            QVERIFY(other.dropMimeData(mime.data(), Qt::CopyAction, -1, 0, QModelIndex()));
        }
        QVERIFY(clock.elapsed() < 60000);  // a loop ends, it does not run until the disk is full
        // A refusal has to be explained to the user, so at least one box with a text must have
        // opened.
        if (!ok && op != "copy")
            QVERIFY2(boxes.texts.size() >= 1 && !boxes.texts.first().isEmpty(), qPrintable(boxes.texts.join('|')));

        // Nothing but the named entries changed; a link's target never did.
        auto after = snapshot(root);
        auto expected = before;
        // The allowed entries and all below them are taken out of both maps, and what is left must
        // be equal. The slash in the prefix keeps a neighbour such as "a.nc2" from being dropped
        // along with "a.nc".
        for (const QString& c : changes) {
            for (auto* m : {&after, &expected})
                for (const QByteArray& key : m->keys())
                    if (key == c.toUtf8() || key.startsWith(c.toUtf8() + "/"))
                        m->remove(key);
        }
        // The program folder set at the start lies inside root and may be created on the way, so
        // it is left out of the comparison.
        for (const QByteArray& key : after.keys())
            if (key == "/program" || key.startsWith("/program/"))
                after.remove(key);
        QCOMPARE(after, expected);
        QCOMPARE(readFile(root + "/outside/victim.nc"), QByteArray("keep me"));
        // A plain empty file must stand where the link was; a link to a file that had been emptied
        // would not do.
        if (op == "file" && ok)
            QVERIFY(!QFileInfo(pane + "/" + name).isSymLink() && QFileInfo(pane + "/" + name).size() == 0);
        if (op == "dir" && ok)
            QVERIFY(!QFileInfo(pane + "/" + name).isSymLink() && QFileInfo(pane + "/" + name).isDir());
        if (op == "copy" || op == "drag")
            QCOMPARE(readFile(pane + "/sub/a.nc"), QByteArray("G0 X1"));
        // The setting would otherwise outlive the test and point into a folder that cleanup
        // removes.
        cnc::setProgramDir(QString());
    }

    void listing()
    {
        QDir().mkpath(root + "/L/A");
        QDir().mkpath(root + "/L/B");
        writeFile(root + "/L/a.txt", "12345");
        writeFile(root + "/L/b", "");
        writeFile(root + "/L/.hidden", "");
        NFileDirManager manager;
        // The caller owns the returned tree.
        QScopedPointer<NFileItem> tree(manager.listLocaltDir(root + "/L", nullptr));
        QCOMPARE(tree->path, root + "/L");
        QStringList names, types;
        QList<int> kinds;
        for (int i = 0; i < tree->childCount(); ++i) {
            names << tree->child(i)->fileName();
            types << tree->child(i)->fileType();
            kinds << tree->child(i)->itemType;
        }
        // Folders are put in front one by one, so B stands before A, with ".." ahead of both. The
        // files follow in name order, and .hidden is left out.
        QCOMPARE(names, QStringList({"..", "B", "A", "a.txt", "b"}));
        const QString folder = QString::fromUtf8("文件夹");
        // The type text is the suffix, a space and the word for file. b has no suffix, so its text
        // starts with the space.
        QCOMPARE(types, QStringList({folder, folder, folder, QString::fromUtf8("txt 文件"), QString::fromUtf8(" 文件")}));
        // Here 3 marks the parent entry, 2 a folder and 1 a file.
        QCOMPARE(kinds, QList<int>({3, 2, 2, 1, 1}));
        // The parent entry carries the path of the folder above, not a path ending in "..".
        QCOMPARE(tree->child(0)->path, root);
        QCOMPARE(tree->child(3)->fileSize(), QString("5 Bytes"));
        QVERIFY(!tree->child(3)->pixmapName().isNull());
        // The shape is checked and not the time itself, for example 2001/02/03,04:05.
        QVERIFY(QRegularExpression("^\\d{4}/\\d\\d/\\d\\d,\\d\\d:\\d\\d$").match(tree->child(3)->fileModifyTime()).hasMatch());

        // The root folder has no parent, so no ".." entry is made for it.
        QScopedPointer<NFileItem> top(manager.listLocaltDir("/", nullptr));
        for (int i = 0; i < top->childCount(); ++i)
            QVERIFY(top->child(i)->fileName() != "..");
        QScopedPointer<NFileItem> missing(manager.listLocaltDir(root + "/missing", nullptr));
        // A missing folder still gives a tree with the way up in it, so the user is not stuck
        // there.
        QCOMPARE(missing->childCount(), 1);
        QCOMPARE(missing->child(0)->path, root);
    }

private:
    QScopedPointer<QTemporaryDir> tmp;
    // Set in init, used by every test to build its paths and by cleanup to remove the tree.
    QString root;
};

// The message boxes are widgets and need the application object this macro creates before the
// tests run.
QTEST_MAIN(TestFernwalkLocalOps)
#include "test_fernwalk_localops.moc"
