// Controller path map: channel rules, suffix rules, built-in names, the
// learned map and staging, and the folder operations around staging.
#include <QDirIterator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "bytetree.h"
#include "controllerpaths.h"
#include "packagearchive.h"
#include "testenv.h"
#include "writerrig.h"
#include "ziptools.h"

using namespace ziptools;
using Learned = QMap<QString, QString>;
using Answers = QList<ChannelChoice>;

// The macro takes one argument, and the comma inside QMap<QString, QString> would split it in two,
// so the alias is needed. Both lines stand at global scope, where Qt requires them, and let
// addColumn and QFETCH carry these types in the table of stage_data().
Q_DECLARE_METATYPE(Learned)
Q_DECLARE_METATYPE(Answers)

namespace {

// The staged tree's names; none, with a warning, where a listing fails.
QStringList stagedOf(const QString& stagingRoot)
{
    // A failed listing does not stop the test here. The caller's comparison against the names it
    // expects does that, and the warning in the log tells why.
    QStringList names;
    QString error;
    if (!ControllerPaths::stagedEntries(stagingRoot, &names, &error))
        qWarning("%s", qPrintable(error));
    return names;
}

// Files below root as sorted relative paths; folders with a final "/" when empty.
QStringList filesBelow(const QString& root)
{
    QStringList files;
    // Hidden is needed so that left-over dot files show up in the comparisons.
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo fi(path);
        // isEmpty() with its default filter does not count hidden entries, so a folder that holds
        // just a dot file is listed with its "/" next to that file. A folder with visible content
        // is left out, since its files already show it.
        if (fi.isFile())
            files << QDir(root).relativeFilePath(path);
        else if (QDir(path).isEmpty())
            files << QDir(root).relativeFilePath(path) + "/";
    }
    // The iterator promises no order. The sort goes by character code, with capitals before small
    // letters, so expected lists must be written that way: "MLO" comes before "u-boot.img".
    files.sort();
    return files;
}

}  // namespace

// Each private slot is a test of its own, and one with a "_data" twin runs once for each row of
// that table. The tests share no state but tmp, so they can run alone or in any order.
class TestPackagePaths : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and before each data row. The reset deletes the
    // previous folder with its content, so rows can reuse names such as "src" without seeing each
    // other's files.
    void init()
    {
        tmp.reset(new QTemporaryDir);
        QVERIFY(tmp->isValid());
    }

    // The result 0 means that the path names no channel. A folder counts when its whole name is
    // "sys" followed by digits: "sys03a" and "xsys0003" both give 0.
    void channelOfPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("channel");
        QTest::newRow("example") << "D:/pkg/sys0002/O0001.cnc" << 2;
        QTest::newRow("system") << "D:/pkg/system/a.cnc" << 0;
        QTest::newRow("no digits") << "/a/sys/x.cnc" << 0;
        QTest::newRow("zero") << "/a/sys0000/x.cnc" << 0;
        // The folder nearest to the file decides: sys0001 is passed over for sys0012, which gives
        // 12.
        QTest::newRow("last wins") << "/a/sys0001/b/sys0012/x.cnc" << 12;
        // 99999999999 is beyond the 2147483647 that an int can hold, so the expected answer is 0
        // and not a wrapped or cut number.
        QTest::newRow("too large") << "/a/sys99999999999/x.cnc" << 0;
        // Here sys0003 is the last part of the path and so the file's own name, which does not
        // count as a channel folder.
        QTest::newRow("not a folder") << "/a/sys0003" << 0;
        QTest::newRow("other prefix") << "/a/xsys0003/x" << 0;
        QTest::newRow("digits then text") << "/a/sys03a/x" << 0;
    }
    void channelOfPath()
    {
        QFETCH(QString, path);
        QFETCH(int, channel);
        QCOMPARE(ControllerPaths::channelOfPath(path), channel);
    }

    // The new number is written with at least four digits, whatever width the old one had: sys1
    // with channel 3 becomes sys0003. A folder without "sys" and digits comes back unchanged.
    void withChannel_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("result");
        QTest::newRow("example") << "/orva/sys0001/program/" << 2 << "/orva/sys0002/program/";
        QTest::newRow("two digits") << "/orva/sys0001/config/" << 12 << "/orva/sys0012/config/";
        QTest::newRow("short digits") << "/orva/sys1/a/" << 3 << "/orva/sys0003/a/";
        // Just the last channel folder is replaced, the same one that channelOfPath() reads, so
        // the first sys0001 stays.
        QTest::newRow("last place") << "/orva/sys0001/sys0001/" << 7 << "/orva/sys0001/sys0007/";
        QTest::newRow("no channel folder") << "/orva/system/config/" << 5 << "/orva/system/config/";
        QTest::newRow("four digits") << "/orva/sys0001/" << 9999 << "/orva/sys9999/";
    }
    void withChannel()
    {
        QFETCH(QString, folder);
        QFETCH(int, channel);
        QFETCH(QString, result);
        QCOMPARE(ControllerPaths::withChannel(folder, channel), result);
    }

    // The part after the last dot decides, in any letter case: "x.y.ini" counts and "x.plc.bak"
    // does not. A bare "ini" has no dot and so no suffix. The files need not exist, because the
    // name alone is looked at.
    void channelDataFiles()
    {
        const QStringList yes{"a.ini", "B.INI", "c.Mcm", "d.plc", "x.y.ini"};
        const QStringList no{"a.cnc", "x.plc.bak", "ini", "a.in"};
        for (const QString& n : yes)
            QVERIFY2(ControllerPaths::isChannelDataFile(QFileInfo("/x/" + n)), qPrintable(n));
        for (const QString& n : no)
            QVERIFY2(!ControllerPaths::isChannelDataFile(QFileInfo("/x/" + n)), qPrintable(n));
    }

    // Sources are relative to the source folder, staged names to the staging root. Answers are
    // handed out in the order of the questions: the flag applies the choice to all further
    // programs, the number is the channel. Unknown holds the names that stage() returns, and a row
    // where nothing is staged still expects the empty top folder "orva/".
    void stage_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<Learned>("learned");
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<QStringList>("staged");
        QTest::addColumn<QStringList>("unknown");
        QTest::addColumn<int>("asks");

        QTest::newRow("channel in path") << QStringList{"sys0003/O0001.cnc"} << Learned{} << Answers{}
                                         << QStringList{"orva/sys0003/program/O0001.cnc"} << QStringList{} << 0;
        // sys0000 reads as channel 0, the same as no channel at all, so the question comes up and
        // its answer 4 picks sys0004.
        QTest::newRow("sys0000 asks") << QStringList{"sys0000/O1.cnc"} << Learned{} << Answers{{false, 4}}
                                      << QStringList{"orva/sys0004/program/O1.cnc"} << QStringList{} << 1;
        QTest::newRow("sys without digits asks") << QStringList{"sys/O1.CNC"} << Learned{} << Answers{{false, 2}}
                                                 << QStringList{"orva/sys0002/program/O1.CNC"} << QStringList{} << 1;
        QTest::newRow("outside asks") << QStringList{"O1.cnc"} << Learned{} << Answers{{false, 3}}
                                      << QStringList{"orva/sys0003/program/O1.cnc"} << QStringList{} << 1;
        QTest::newRow("apply per file")
            << QStringList{"a/O1.cnc", "b/O2.cnc"} << Learned{} << Answers{{false, 3}, {false, 4}}
            << QStringList{"orva/sys0003/program/O1.cnc", "orva/sys0004/program/O2.cnc"} << QStringList{} << 2;
        // The first question, for O1, is answered with "all" and 5, which settles O2 and O3
        // without asking. O4 still goes to channel 2, because its own folder names one.
        QTest::newRow("apply all") << QStringList{"a/O1.cnc", "b/O2.cnc", "c/O3.cnc", "sys0002/O4.cnc"}
                                   << Learned{} << Answers{{true, 5}}
                                   << QStringList{"orva/sys0002/program/O4.cnc", "orva/sys0005/program/O1.cnc",
                                                  "orva/sys0005/program/O2.cnc", "orva/sys0005/program/O3.cnc"}
                                   << QStringList{} << 1;
        // Channel 0 is the answer of a closed question. The program is then reported as unknown,
        // while the staging goes on with the other files.
        QTest::newRow("closed question") << QStringList{"O1.cnc", "gCode.ini"} << Learned{} << Answers{{false, 0}}
                                         << QStringList{"orva/system/config/gCode.ini"} << QStringList{"O1.cnc"}
                                         << 1;
        // The suffixes "cnc" and "CNC" make a program, the mixed "Cnc" does not. Such a file is
        // reported without a question.
        QTest::newRow("Cnc is no rule") << QStringList{"O1.Cnc"} << Learned{} << Answers{} << QStringList{"orva/"}
                                        << QStringList{"O1.Cnc"} << 0;
        QTest::newRow("a.b.cnc is no rule") << QStringList{"a.b.cnc"} << Learned{} << Answers{}
                                            << QStringList{"orva/"} << QStringList{"a.b.cnc"} << 0;
        QTest::newRow("learned Cnc") << QStringList{"O1.Cnc"} << Learned{{"O1.Cnc", "/orva/sys0001/program/"}}
                                     << Answers{} << QStringList{"orva/sys0001/program/O1.Cnc"} << QStringList{} << 0;
        // A library with a version after ".so" keeps just the first number, so libabc.so.1.0.0 is
        // staged as libabc.so.1, whereas a plain ".so" goes to the designer folder under its own
        // name. Translations land under "home", outside the "orva" tree, so a staged tree can have
        // two top folders.
        QTest::newRow("suffixes")
            << QStringList{"libabc.so.1.0.0", "libd.so.1", "w.so", "t.qm", "m.ko", "k.bin", "f.jbc", "x.bus", "s.sh"}
            << Learned{} << Answers{}
            << QStringList{"home/root/orva/system/app/orvaCnc/translations/t.qm",
                           "orva/system/app/orvaCnc/designer/w.so",
                           "orva/system/config/Firmware/f.jbc",
                           "orva/system/config/x.bus",
                           "orva/system/kernel/k.bin",
                           "orva/system/kernel/m.ko",
                           "orva/system/lib/libabc.so.1",
                           "orva/system/lib/libd.so.1",
                           "orva/system/script/s.sh"}
            << QStringList{} << 0;
        QTest::newRow("kernel names") << QStringList{"zImage", "u-boot.img", "MLO"} << Learned{} << Answers{}
                                      << QStringList{"orva/system/kernel/MLO", "orva/system/kernel/u-boot.img",
                                                     "orva/system/kernel/zImage"}
                                      << QStringList{} << 0;
        // Built-in names are compared with their letter case. "gCode.ini" is known in other rows,
        // "gcode.ini" is not, and ".ini" has no suffix rule to fall back on.
        QTest::newRow("built-in is exact") << QStringList{"gcode.ini", "versionRecord.json"} << Learned{}
                                           << Answers{} << QStringList{"orva/system/config/versionRecord.json"}
                                           << QStringList{"gcode.ini"} << 0;
        // For channel data the learned folder gives the place and the source path gives the
        // channel. x.ini was learned in sys0001 but lies in sys0002, so it goes to sys0002/config.
        // y.ini lies in no channel folder and keeps the learned sys0001.
        QTest::newRow("learned channel data")
            << QStringList{"sys0002/x.ini", "y.ini"}
            << Learned{{"x.ini", "/orva/sys0001/config/"}, {"y.ini", "/orva/sys0001/config/"}} << Answers{}
            << QStringList{"orva/sys0001/config/y.ini", "orva/sys0002/config/x.ini"} << QStringList{} << 0;
        // A ".cnc" file is not channel data, so its learned folder is taken as it stands: sys0007
        // wins over the sys0002 in the source path, and nothing is asked.
        QTest::newRow("learned program keeps folder")
            << QStringList{"sys0002/O9.cnc"} << Learned{{"O9.cnc", "/orva/sys0007/program/"}} << Answers{}
            << QStringList{"orva/sys0007/program/O9.cnc"} << QStringList{} << 0;
        QTest::newRow("learned wins")
            << QStringList{"gCode.ini", "a.sh"}
            << Learned{{"gCode.ini", "/orva/custom/"}, {"a.sh", "/orva/other/"}} << Answers{}
            << QStringList{"orva/custom/gCode.ini", "orva/other/a.sh"} << QStringList{} << 0;
        // The unknown list holds bare file names and keeps duplicates, one entry for each file, so
        // two files of the same name in different folders give two entries.
        QTest::newRow("unknown among known")
            << QStringList{"error.ini", "mystery.dat", "x/mystery.dat"} << Learned{} << Answers{}
            << QStringList{"orva/system/config/error.ini"} << QStringList{"mystery.dat", "mystery.dat"} << 0;
        QTest::newRow("description") << QStringList{"packageInf.json"} << Learned{} << Answers{}
                                     << QStringList{"orva/system/config/packageInf.json"} << QStringList{} << 0;
        QTest::newRow("no files") << QStringList{} << Learned{} << Answers{} << QStringList{"orva/"}
                                  << QStringList{} << 0;
        // Dot files and everything inside dot folders are passed over and not reported as unknown
        // either, although gCode.ini and ".sh" would both have a place.
        QTest::newRow("hidden left out") << QStringList{".git/gCode.ini", ".x.sh"} << Learned{} << Answers{}
                                         << QStringList{"orva/"} << QStringList{} << 0;
    }
    void stage()
    {
        QFETCH(QStringList, sources);
        QFETCH(Learned, learned);
        QFETCH(Answers, answers);
        QFETCH(QStringList, staged);
        QFETCH(QStringList, unknown);
        QFETCH(int, asks);

        const QString source = tmp->filePath("src");
        // The row without sources writes no file that would create this folder, so it has to be
        // made here.
        QDir().mkpath(source);
        for (const QString& s : sources)
            writeFile(source + "/" + s, s.toUtf8());
        const QString map = tmp->filePath("noteIni/fileUpdata.ini");
        {
            // The inner block ends the life of the settings object, and its destructor writes the
            // map to disk before stage() reads it. Rows without learned names set no value, so
            // they run without a map file.
            QSettings settings(map, QSettings::IniFormat);
            for (auto it = learned.begin(); it != learned.end(); ++it)
                settings.setValue(it.key(), it.value());
        }
        int asked = 0;
        // A call beyond the row's answers gets a default ChannelChoice and leaves asked as it is,
        // so a row can expect at most as many asks as it has answers.
        const auto ask = [&](const QFileInfo&) { return asked < answers.size() ? answers[asked++] : ChannelChoice{}; };
        // The staging root lies inside the source folder, so the walk over the sources has to
        // leave it out.
        QCOMPARE(ControllerPaths::stage(source, source + "/orva", map, ask), unknown);
        QCOMPARE(asked, asks);
        QCOMPARE(filesBelow(source + "/orva"), staged);

        // A second run asks again, finds no stale tree and does not walk it.
        asked = 0;
        QCOMPARE(ControllerPaths::stage(source, source + "/orva", map, ask), unknown);
        QCOMPARE(asked, asks);
        QCOMPARE(filesBelow(source + "/orva"), staged);
    }

    // Both files map to the same place and the one visited first is kept. Folders are visited
    // without regard to letter case: "a" comes before "B", although by character code "B" would be
    // first.
    void firstOfTwoSameNamesWins()
    {
        const QString source = tmp->filePath("src");
        writeFile(source + "/a/gCode.ini", "first");
        writeFile(source + "/B/gCode.ini", "second");
        // The question may be null here, because neither file is a program and so no channel has
        // to be asked for.
        QVERIFY(ControllerPaths::stage(source, source + "/orva", tmp->filePath("m.ini"), nullptr).isEmpty());
        QCOMPARE(readFile(source + "/orva/orva/system/config/gCode.ini"), QByteArray("first"));
    }

    void fileNotCopiedStopsTheStaging()
    {
        // A file the staging cannot copy (here its folder could not be made,
        // as on a full disk) would be missing from the package.
        const QString source = tmp->filePath("src");
        // This file is there so that the refusal has to pick out the right one: it must name
        // gCode.ini, whose folder could not be made, and not its neighbour.
        writeFile(source + "/a.ini", "a");
        writeFile(source + "/gCode.ini", "g");
        QString error;
        // Each run stages into an empty root, as the page leaves it.
        QVERIFY(writerrig::failingCall(
            source + "/orva/orva/system", "mkdir", writerrig::Which::First, ENOSPC,
            [&] {
                // Cleared at the start of each run, so the text checked below belongs to the last
                // run alone.
                error.clear();
                ControllerPaths::stage(source, source + "/orva", tmp->filePath("m.ini"), nullptr, &error);
            },
            [&] { QDir(source + "/orva").removeRecursively(); }));
        QVERIFY2(error.contains(source + "/gCode.ini cannot be copied to " + source + "/orva/orva/system/config/")
                     && error.contains("Cannot create"),
                 qPrintable(error));
    }

    // The stale files lie under both top folders a staged tree can have, "home" and "orva". Both
    // must be gone after the run, or old files would end up in the next package.
    void staleStagingTreeIsRemoved()
    {
        const QString source = tmp->filePath("src");
        writeFile(source + "/error.ini", "e");
        writeFile(source + "/orva/home/root/orva/system/app/orvaCnc/translations/old.qm", "stale");
        writeFile(source + "/orva/orva/system/config/old.ini", "stale");
        QVERIFY(ControllerPaths::stage(source, source + "/orva", tmp->filePath("m.ini"), nullptr).isEmpty());
        QCOMPARE(filesBelow(source + "/orva"), QStringList{"orva/system/config/error.ini"});
    }

    void controllerTreeSourceKeepsTheUsersFiles()
    {
        // A source folder laid out like the controller, as the learning
        // action reads it: its files are staged and stay where they are.
        const QString source = tmp->filePath("copy");
        // The staging root is the user's own "orva" folder here, so the staged copy grows beside
        // these files, in "orva/orva". The dot file is neither staged nor reported.
        const QStringList own{"orva/.hidden", "orva/system/config/gCode.ini", "orva/sys0002/program/O1.cnc",
                              "orva/usr/hmi/par.ini"};
        for (const QString& f : own)
            writeFile(source + "/" + f, f.toUtf8());
        const QString map = tmp->filePath("m.ini");
        writeFile(map, "[General]\npar.ini=/orva/usr/hmi/\n");
        // The second run meets the tree left by the first. It must replace that tree without
        // taking the user's files next to it for stale ones.
        for (int run = 0; run < 2; ++run) {
            QVERIFY(ControllerPaths::stage(source, source + "/orva", map, nullptr).isEmpty());
            for (const QString& f : own)
                QCOMPARE(readFile(source + "/" + f), f.toUtf8());
            // stagedOf() is used because filesBelow() would mix in the user's own files from the
            // same root. It lists folders as well as files, so each level of the path has its own
            // entry.
            QCOMPARE(stagedOf(source + "/orva"),
                     QStringList({"orva", "orva/sys0002", "orva/sys0002/program", "orva/sys0002/program/O1.cnc",
                                  "orva/system", "orva/system/config", "orva/system/config/gCode.ini", "orva/usr",
                                  "orva/usr/hmi", "orva/usr/hmi/par.ini"}));
        }
        // Removing the staged tree leaves the user's tree whole.
        ControllerPaths::removeStagedTree(source + "/orva");
        // filesBelow() also lists empty folders, so a forgotten "orva/orva/" would fail this
        // comparison.
        QCOMPARE(filesBelow(source), QStringList({"orva/.hidden", "orva/sys0002/program/O1.cnc",
                                                  "orva/system/config/gCode.ini", "orva/usr/hmi/par.ini"}));
        // A staging root that staging made alone goes with its tree.
        const QString plain = tmp->filePath("plain");
        writeFile(plain + "/a.qm", "q");
        QVERIFY(ControllerPaths::stage(plain, plain + "/orva", map, nullptr).isEmpty());
        QVERIFY(stagedOf(plain + "/orva")
                    .contains("home/root/orva/system/app/orvaCnc/translations/a.qm"));
        ControllerPaths::removeStagedTree(plain + "/orva");
        // The root held nothing but the staged tree, so it has to go too; left behind empty, it
        // would appear as "orva/".
        QCOMPARE(filesBelow(plain), QStringList{"a.qm"});
    }

    // The result starts at the last folder named exactly "orva", drops the file name and keeps the
    // final "/". "/e/orva/x/orva/a/b.ini" therefore gives "/orva/a/", and "orvax" gives an empty
    // string.
    void learnedFolderOf()
    {
        QCOMPARE(ControllerPaths::learnedFolderOf(QFileInfo("/e/copy/orva/system/config/gCode.ini")),
                 QString("/orva/system/config/"));
        QCOMPARE(ControllerPaths::learnedFolderOf(QFileInfo("/e/copy/orva/gCode.ini")), QString("/orva/"));
        QCOMPARE(ControllerPaths::learnedFolderOf(QFileInfo("/e/orva/x/orva/a/b.ini")), QString("/orva/a/"));
        QCOMPARE(ControllerPaths::learnedFolderOf(QFileInfo("/e/orvax/a.ini")), QString());
    }

    void clearFolderKeepsFolderAndNeverFollowsLinks()
    {
        const QString root = tmp->filePath("c");
        writeFile(root + "/a/b/c.txt", "x");
        writeFile(root + "/.h", "x");
        const QString outside = tmp->filePath("outside");
        writeFile(outside + "/keep.txt", "keep");
        QVERIFY(QFile::link(outside, root + "/link"));
        ControllerPaths::clearFolder(root);
        QVERIFY(QDir(root).exists());
        // The filter names Hidden and System because the default one would not count the file ".h"
        // if it were left behind.
        QVERIFY(QDir(root).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        QCOMPARE(readFile(outside + "/keep.txt"), QByteArray("keep"));

        // Qt takes an empty path for the current folder. The marker there shows that clearFolder()
        // does nothing for an empty path instead of emptying the working folder.
        writeFile("cwd-marker.txt", "x");
        ControllerPaths::clearFolder(QString());
        QVERIFY(QFile::exists("cwd-marker.txt"));
        QFile::remove("cwd-marker.txt");
    }

    // The last argument allows overwriting. Without it an existing a.txt makes the copy fail and
    // stays as it was; with it the file is replaced and subfolders are copied as well.
    void copyFolder()
    {
        const QString src = tmp->filePath("s");
        writeFile(src + "/a.txt", "new");
        writeFile(src + "/sub/b.txt", "b");
        const QString dst = tmp->filePath("d");
        writeFile(dst + "/a.txt", "old");
        QVERIFY(!ControllerPaths::copyFolder(src, dst, false));
        QCOMPARE(readFile(dst + "/a.txt"), QByteArray("old"));
        QVERIFY(ControllerPaths::copyFolder(src, dst, true));
        QCOMPARE(readFile(dst + "/a.txt"), QByteArray("new"));
        QCOMPARE(readFile(dst + "/sub/b.txt"), QByteArray("b"));
        // The parent folder "no" does not exist, and the copy is refused, not made along with its
        // missing parents.
        QVERIFY(!ControllerPaths::copyFolder(src, tmp->filePath("no/parent"), true));
    }

    // Only names directly in the folder with the small-letter suffix ".zip" count: "c.ZIP",
    // "e.zipx" and the one in "sub" are left out, and the result is sorted by name. A missing
    // folder gives an empty list.
    void listZipFiles()
    {
        const QString root = tmp->filePath("z");
        for (const char* n : {"b.zip", "A.zip", "c.ZIP", "d.tar.zip", "e.zipx", "sub/f.zip"})
            writeFile(root + "/" + n, "");
        QStringList names;
        for (const QFileInfo& fi : ControllerPaths::listZipFiles(root))
            names << fi.fileName();
        QCOMPARE(names, QStringList({"A.zip", "b.zip", "d.tar.zip"}));
        QVERIFY(ControllerPaths::listZipFiles(tmp->filePath("missing")).isEmpty());
    }

    // As an ordinary user: an application-data folder that only root may
    // read stops the staging and the packing, and so does a file only root
    // may read; each refusal names it with the system's reason.
    void unreadableStopsStagingWithTheReason()
    {
        // The scratch folder is used in place of tmp, since QTemporaryDir makes a folder that its
        // owner alone may enter, and the other user would be stopped there and not at the path
        // under test.
        const QString root = testenv::scratchDir() + "/shut";
        testenv::removeRawTree(root);
        const QString source = root + "/src";
        writeFile(source + "/a.qm", "q");
        writeFile(source + "/app/orvaServer", "s");
        const QString map = root + "/m.ini";
        writeFile(map, "[General]\n");
        for (const QString& open : {root, source})
            QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
        const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
        // One obstacle is shut in each round: first the folder, with the file in it readable, then
        // the file, inside an open folder. The path in the refusal can then be checked exactly.
        for (const bool folderShut : {true, false}) {
            const QString shut = folderShut ? source + "/app" : source + "/app/orvaServer";
            QCOMPARE(::chmod(QFile::encodeName(source + "/app").constData(), folderShut ? 0700 : 0777), 0);
            QCOMPARE(::chmod(QFile::encodeName(source + "/app/orvaServer").constData(), folderShut ? 0644 : 0600), 0);
            QString staged;
            QString listed;
            QStringList names;
            bool listedAll = false;
            {
                // The block bounds the life of this object, so the mode changes of the next round
                // come after it has ended. The results are declared outside the block to be
                // checked afterwards.
                testenv::AsOtherUser user;
                QVERIFY(user.ok());
                ControllerPaths::stage(source, root + "/stage", map, nullptr, &staged);
                listedAll = PackageArchive::listEntries(source, QString(), &names, &listed);
            }
            QVERIFY2(staged.startsWith(shut) && staged.endsWith(": " + denied), qPrintable(staged));
            // Listing reads folders but opens no file, so a shut file does not stop it, while
            // stage() has to read the file to copy it and fails.
            QCOMPARE(listedAll, !folderShut);
            if (folderShut)
                QCOMPARE(listed, shut + ": " + denied);
        }
    }

    // Files already in the target are overwritten and missing folders such as sys0001 are made.
    // The merge is refused for a target that does not exist and for a source folder not named
    // "orva".
    void mergeIntoTree()
    {
        const QString src = tmp->filePath("pkg/orva");
        writeFile(src + "/system/config/a.ini", "a");
        writeFile(src + "/sys0001/program/O1.cnc", "o");
        const QString dst = tmp->filePath("tree/orva");
        writeFile(dst + "/system/config/a.ini", "old");
        QVERIFY(ControllerPaths::mergeIntoTree(src, dst));
        QCOMPARE(readFile(dst + "/system/config/a.ini"), QByteArray("a"));
        QCOMPARE(readFile(dst + "/sys0001/program/O1.cnc"), QByteArray("o"));
        QVERIFY(!ControllerPaths::mergeIntoTree(src, tmp->filePath("tree/other")));
        writeFile(tmp->filePath("loose/a.ini"), "a");
        QVERIFY(!ControllerPaths::mergeIntoTree(tmp->filePath("loose"), dst));
    }

private:
    // Owns the folder of the current test; init() replaces it, and its destructor deletes the
    // files on disk.
    QScopedPointer<QTemporaryDir> tmp;
};

// Runs the tests with a QCoreApplication, so no display is needed; a test that opens a widget
// could not run here.
QTEST_GUILESS_MAIN(TestPackagePaths)
#include "test_package_paths.moc"
