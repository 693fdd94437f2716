// Package format: entry order, description bytes, round trip, hostile
// packages and failed packing.
#include <QDateTime>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <quazipfileinfo.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include "controllerpaths.h"
#include "packagearchive.h"
#include "testenv.h"
#include "ziptools.h"

using namespace ziptools;

namespace {

// The entries below folder; none, with a warning, where a listing fails.
QStringList entriesOf(const QString& folder, const QString& prefix)
{
    QStringList names;
    QString error;
    if (!PackageArchive::listEntries(folder, prefix, &names, &error))
        qWarning("%s", qPrintable(error));
    return names;
}

const QByteArray kDefaultInfo =
    "{\n"
    "    \"Co\": \"ORVA\",\n"
    "    \"datetime\": \"2026/1/5 9:3:7\",\n"
    "    \"notes\": \"\",\n"
    "    \"publisher\": \"anymous\"\n"
    "}\n";

QJsonObject defaultInfo()
{
    return QJsonObject{{"publisher", "anymous"}, {"Co", "ORVA"}, {"datetime", "2026/1/5 9:3:7"}, {"notes", ""}};
}

// Files below root, as relative path -> content.
QMap<QString, QByteArray> treeOf(const QString& root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        tree.insert(rel, QFileInfo(path).isDir() ? QByteArray("<dir>") : readFile(path));
    }
    return tree;
}

// What a folder holds, hidden entries too.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Peak resident memory (VmHWM) in kB, and its reset to the current figure.
long peakKb()
{
    for (const QByteArray& line : readFile("/proc/self/status").split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

bool resetPeak()
{
    QFile refs("/proc/self/clear_refs");
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// A zip whose entries hold `size` zero bytes each, written in pieces.
bool makeZeroZip(const QString& zipPath, const QStringList& names, qint64 size)
{
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    const QByteArray zeros(1 << 20, '\0');
    for (const QString& name : names) {
        QuaZipFile out(&zip);
        if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(name)))
            return false;
        for (qint64 left = name.endsWith('/') ? 0 : size; left > 0; left -= zeros.size())
            out.write(zeros.constData(), qMin<qint64>(left, zeros.size()));
        out.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}

// A zip of one-byte entries whose headers then declare the given unpacked
// sizes (local and central headers alike).
bool makeLyingZip(const QString& zipPath, const QList<QPair<QString, quint32>>& entries)
{
    QList<QPair<QString, QByteArray>> real;
    for (const auto& e : entries)
        real.append({e.first, e.first.endsWith('/') ? QByteArray() : QByteArray("x")});
    if (!makeZip(zipPath, real))
        return false;
    QByteArray bytes = readFile(zipPath);
    auto patch = [&](const char* signature, int sizeAt, int nameLengthAt, int nameAt) {
        for (int at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 4)) {
            const int nameLength = uchar(bytes[at + nameLengthAt]) | uchar(bytes[at + nameLengthAt + 1]) << 8;
            const QString name = QString::fromUtf8(bytes.mid(at + nameAt, nameLength));
            for (const auto& e : entries)
                if (e.first == name)
                    for (int i = 0; i < 4; ++i)
                        bytes[at + sizeAt + i] = char(e.second >> (8 * i));
        }
    };
    patch("PK\x03\x04", 22, 26, 30);
    patch("PK\x01\x02", 24, 28, 46);
    writeFile(zipPath, bytes);
    return true;
}

// Why another zip reader (Python's) finds the package damaged, or nothing:
// every entry read through its local header and checked against its sum.
QString otherReaderFinds(const QString& zipPath)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {"-c", "import sys, zipfile\n"
                        "bad = zipfile.ZipFile(sys.argv[1]).testzip()\n"
                        "sys.exit('damaged entry: %s' % bad if bad else 0)",
                  zipPath});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("python3 did not run: ") + python.errorString();
    return python.exitCode() == 0 ? QString() : QString::fromLocal8Bit(python.readAllStandardError());
}

}  // namespace

class TestPackageArchive : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        tmp.reset(new QTemporaryDir);
        QVERIFY(tmp->isValid());
    }

    void examplePacksToEightEntriesInOrder()
    {
        const QString source = tmp->filePath("pkg/update");
        writeFile(source + "/gCode.ini", "[g]\n");
        writeFile(source + "/packageInf.json", PackageArchive::infoJson(defaultInfo()));
        writeFile(source + "/sys0002/O0001.cnc", "G0 X1\n");
        const QStringList unknown = ControllerPaths::stage(source, source + "/orva", tmp->filePath("none.ini"),
                                                           [](const QFileInfo&) { return ChannelChoice{}; });
        QVERIFY(unknown.isEmpty());
        const QString zipPath = source + ".kxBin";
        const QStringList names = entriesOf(source + "/orva", QString());
        const QStringList beside = entriesOf(tmp->filePath("pkg"));
        QString note;
        QVERIFY(PackageArchive::zipEntries(QDir(source + "/orva"), names, zipPath, &note));
        QVERIFY2(note.isEmpty(), qPrintable(note));
        const QStringList expected{"orva/", "orva/sys0002/", "orva/sys0002/program/",
                                   "orva/sys0002/program/O0001.cnc", "orva/system/", "orva/system/config/",
                                   "orva/system/config/gCode.ini", "orva/system/config/packageInf.json"};
        QCOMPARE(entryNames(zipPath), expected);

        // Deflate, no encryption, each entry dated like its source.
        QuaZip zip(zipPath);
        QVERIFY(zip.open(QuaZip::mdUnzip));
        QVERIFY(zip.getComment().isEmpty());
        QVERIFY(zip.setCurrentFile("orva/system/config/gCode.ini"));
        QuaZipFileInfo64 info;
        QVERIFY(zip.getCurrentFileInfo(&info));
        QCOMPARE(int(info.method), Z_DEFLATED);
        QCOMPARE(info.flags & 1, 0);
        const QDateTime staged = QFileInfo(source + "/orva/orva/system/config/gCode.ini").lastModified();
        QVERIFY(qAbs(info.dateTime.secsTo(staged)) <= 2);

        // The description comes back byte for byte and as an object.
        QuaZipFile entry(&zip);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        entry.close();
        QVERIFY(zip.setCurrentFile(PackageArchive::kInfoEntry));
        QuaZipFile infoEntry(&zip);
        QVERIFY(infoEntry.open(QIODevice::ReadOnly));
        QCOMPARE(infoEntry.readAll(), kDefaultInfo);
        infoEntry.close();
        zip.close();
        QCOMPARE(PackageArchive::readPackageInfo(zipPath), defaultInfo());
        QCOMPARE(entriesOf(tmp->filePath("pkg")), beside + QStringList{"update.kxBin"});
    }

    void descriptionBytes()
    {
        QCOMPARE(PackageArchive::infoJson(defaultInfo()), kDefaultInfo);
        QJsonObject multi = defaultInfo();
        multi["notes"] = "line1\nline2";
        QVERIFY(PackageArchive::infoJson(multi).contains("\"notes\": \"line1\\nline2\",\n"));
    }

    void roundTripReproducesTree()
    {
        const QString root = tmp->filePath("stage");
        writeFile(root + "/orva/system/config/a.ini", "a=1\n");
        writeFile(root + "/orva/system/lib/libx.so.1", QByteArray(10000, 'x'));
        writeFile(root + "/orva/Ünïcode/名字.txt", "u");
        writeFile(root + "/orva/.hidden", "not packed");
        QDir().mkpath(root + "/orva/empty");
        QDir().mkpath(root + "/home/root");
        const QString zipPath = tmp->filePath("p.kxBin");
        QVERIFY(PackageArchive::zipEntries(QDir(root), entriesOf(root, QString()), zipPath));
        QVERIFY(entryNames(zipPath).contains("orva/empty/"));
        QVERIFY(!entryNames(zipPath).contains("orva/.hidden"));
        const QString damaged = otherReaderFinds(zipPath);
        QVERIFY2(damaged.isEmpty(), qPrintable(damaged));

        const QString out = tmp->filePath("out");
        QVERIFY(PackageArchive::unzipPackage(zipPath, out));
        QFile::remove(root + "/orva/.hidden");
        QCOMPARE(treeOf(out), treeOf(root));

        // Unpacking again over existing files replaces their content.
        writeFile(out + "/orva/system/config/a.ini", "changed and longer\n");
        QVERIFY(PackageArchive::unzipPackage(zipPath, out));
        QCOMPARE(readFile(out + "/orva/system/config/a.ini"), QByteArray("a=1\n"));
    }

    void listOrderIgnoresCase()
    {
        const QString root = tmp->filePath("order");
        writeFile(root + "/b.txt", "");
        writeFile(root + "/A/z.txt", "");
        writeFile(root + "/a.txt", "");
        writeFile(root + "/C.txt", "");
        QCOMPARE(entriesOf(root, "p/"),
                 QStringList({"p/A", "p/A/z.txt", "p/a.txt", "p/b.txt", "p/C.txt"}));
        QVERIFY(entriesOf(tmp->filePath("missing"), QString()).isEmpty());
    }

    void hostilePackagesAreRefusedWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "../evil.txt";
        QTest::newRow("parent inside") << "orva/../../evil.txt";
        QTest::newRow("absolute") << "/tmp/evil.txt";
        QTest::newRow("drive") << "C:/evil.txt";
        QTest::newRow("drive relative") << "c:evil.txt";
        QTest::newRow("backslash") << "orva\\..\\..\\evil.txt";
        QTest::newRow("dot") << "./";
    }
    void hostilePackagesAreRefusedWhole()
    {
        QFETCH(QString, name);
        const QString zipPath = tmp->filePath("hostile.kxBin");
        QVERIFY(makeZip(zipPath, {{"orva/", {}}, {"orva/good.txt", "good"}, {name, "evil"}}));
        const QString dest = tmp->filePath("a/b/dest");
        QVERIFY(!PackageArchive::unzipPackage(zipPath, dest));
        QVERIFY(!QFileInfo::exists(tmp->filePath("a")));
        QVERIFY(!QFileInfo::exists(tmp->filePath("evil.txt")));
    }

    void cleanedInsideNamesAreAccepted()
    {
        QString cleaned;
        QVERIFY(PackageArchive::safeEntryName("orva/x/../y.txt", &cleaned));
        QCOMPARE(cleaned, QString("orva/y.txt"));
        QVERIFY(PackageArchive::safeEntryName("orva/./sub/", &cleaned));
        QCOMPARE(cleaned, QString("orva/sub/"));
    }

    void fileEntriesWithoutFoldersFailIntoEmptyFolder()
    {
        const QString zipPath = tmp->filePath("flat.zip");
        QVERIFY(makeZip(zipPath, {{"orva/system/a.ini", "a"}}));
        QVERIFY(!PackageArchive::unzipPackage(zipPath, tmp->filePath("dest")));
        QVERIFY(PackageArchive::unzipPackage(tmp->filePath("missing.zip"), tmp->filePath("d2")) == false);
    }

    void readPackageInfoFailures()
    {
        QCOMPARE(PackageArchive::readPackageInfo(tmp->filePath("missing.kxBin")), QJsonObject());
        const QString noInfo = tmp->filePath("noinfo.zip");
        QVERIFY(makeZip(noInfo, {{"orva/a", "a"}}));
        QCOMPARE(PackageArchive::readPackageInfo(noInfo), QJsonObject());
        const QString badJson = tmp->filePath("bad.zip");
        QVERIFY(makeZip(badJson, {{PackageArchive::kInfoEntry, "{ not json"}}));
        QCOMPARE(PackageArchive::readPackageInfo(badJson), QJsonObject());
        const QString array = tmp->filePath("array.zip");
        QVERIFY(makeZip(array, {{PackageArchive::kInfoEntry, "[1,2]"}}));
        QCOMPARE(PackageArchive::readPackageInfo(array), QJsonObject());
        const QString notZip = tmp->filePath("notzip.kxBin");
        writeFile(notZip, "PK\x03\x04 truncated");
        QCOMPARE(PackageArchive::readPackageInfo(notZip), QJsonObject());
    }

    void failedPackLeavesNothingBehind()
    {
        const QString root = tmp->filePath("src");
        writeFile(root + "/orva/a.txt", "a");
        writeFile(root + "/orva/secret.txt", "s");
        QFile::setPermissions(root + "/orva/secret.txt", QFileDevice::Permissions());
        if (QFile(root + "/orva/secret.txt").open(QIODevice::ReadOnly))
            QSKIP("running as a user who reads any file");
        const QString zipPath = tmp->filePath("old.kxBin");
        writeFile(zipPath, "old package");
        const QStringList before = entriesOf(tmp->path());
        QString why;
        QVERIFY(!PackageArchive::zipEntries(QDir(root), entriesOf(root, QString()), zipPath, &why));
        QCOMPARE(readFile(zipPath), QByteArray("old package"));
        QCOMPARE(entriesOf(tmp->path()), before);
        QVERIFY2(why.contains(root + "/orva/secret.txt") && why.contains("Permission denied"), qPrintable(why));
    }

    void packOntoFolderFailsCleanly()
    {
        const QString root = tmp->filePath("src");
        writeFile(root + "/orva/a.txt", "a");
        const QString zipPath = tmp->filePath("taken.kxBin");
        writeFile(zipPath + "/inside", "x");
        const QStringList before = entriesOf(tmp->path());
        QString why;
        QVERIFY(!PackageArchive::zipEntries(QDir(root), {"orva", "orva/a.txt"}, zipPath, &why));
        QCOMPARE(readFile(zipPath + "/inside"), QByteArray("x"));
        QCOMPARE(entriesOf(tmp->path()), before);
        QVERIFY2(why.contains("Is a directory"), qPrintable(why));
    }

    void packingLeavesTheFilesBesideItAlone()
    {
        // A file of the user's whose name an older packer used for its own
        // scratch file, beside the package replaced.
        const QString root = tmp->filePath("src");
        writeFile(root + "/orva/a.txt", "a");
        const QString zipPath = tmp->filePath("p.kxBin");
        writeFile(zipPath, "old package");
        writeFile(zipPath + ".part", "mine");
        const QStringList before = entriesOf(tmp->path());
        QVERIFY(PackageArchive::zipEntries(QDir(root), {"orva", "orva/a.txt"}, zipPath));
        QCOMPARE(entryNames(zipPath), QStringList({"orva/", "orva/a.txt"}));
        QCOMPARE(readFile(zipPath + ".part"), QByteArray("mine"));
        QCOMPARE(entriesOf(tmp->path()), before);
    }

    void packIntoMissingFolderFails()
    {
        const QString root = tmp->filePath("src");
        writeFile(root + "/orva/a.txt", "a");
        const QString zipPath = tmp->filePath("no/such/folder/p.kxBin");
        QString why;
        QVERIFY(!PackageArchive::zipEntries(QDir(root), {"orva", "orva/a.txt"}, zipPath, &why));
        QVERIFY(!QFileInfo::exists(tmp->filePath("no")));
        QVERIFY2(why.contains("No such file or directory"), qPrintable(why));
        // Names that vanished are skipped.
        const QString ok = tmp->filePath("ok.kxBin");
        QVERIFY(PackageArchive::zipEntries(QDir(root), {"orva", "orva/gone.txt", "orva/a.txt"}, ok));
        QCOMPARE(entryNames(ok), QStringList({"orva/", "orva/a.txt"}));
    }

    void unpackingStreamsEachEntry()
    {
        // Three 64 MiB entries of zeros in a package of a few hundred kB.
        constexpr qint64 entrySize = 64ll << 20;
        const QString zipPath = tmp->filePath("zeros.kxBin");
        const QStringList names{"orva/", "orva/z0.bin", "orva/z1.bin", "orva/z2.bin"};
        QVERIFY(makeZeroZip(zipPath, names, entrySize));
        QVERIFY(QFileInfo(zipPath).size() < (1 << 20));

        const QString out = tmp->filePath("out");
        QVERIFY(resetPeak());
        const long before = testenv::rssKb();
        QString error;
        QVERIFY2(PackageArchive::unzipPackage(zipPath, out, &error), qPrintable(error));
        const long grewKb = peakKb() - before;
        for (int i = 0; i < 3; ++i)
            QCOMPARE(QFileInfo(out + QString("/orva/z%1.bin").arg(i)).size(), entrySize);
        qInfo("unpacking 3 x 64 MiB raised the peak resident memory by %ld kB", grewKb);
        if (!testenv::sanitized)
            QVERIFY2(grewKb < 16 * 1024, qPrintable(QString::number(grewKb)));
        QDir(out).removeRecursively();
    }

    void oversizedPackagesAreRefusedWhole()
    {
        // Declared sizes over the bound in all, each entry alone below it.
        const QString zipPath = tmp->filePath("huge.kxBin");
        QVERIFY(makeLyingZip(zipPath, {{"orva/", 0}, {"orva/a.bin", 1500u << 20}, {"orva/b.bin", 1500u << 20}}));
        const QString dest = tmp->filePath("a/dest");
        QString error;
        QVERIFY(!PackageArchive::unzipPackage(zipPath, dest, &error));
        QVERIFY2(error.contains("more than"), qPrintable(error));
        QVERIFY(!QFileInfo::exists(tmp->filePath("a")));

        // An entry that holds less than it declares is damaged.
        const QString liar = tmp->filePath("liar.kxBin");
        QVERIFY(makeLyingZip(liar, {{"orva/", 0}, {"orva/a.bin", 1000}}));
        QVERIFY(!PackageArchive::unzipPackage(liar, tmp->filePath("d2"), &error));
        QVERIFY2(error.contains("damaged"), qPrintable(error));
    }

    void packageLargerThanFreeSpaceIsRefused()
    {
        // A small file system of its own, in a mount namespace of a child.
        const QString zipPath = tmp->filePath("four.kxBin");
        QVERIFY(makeZeroZip(zipPath, {"orva/", "orva/big.bin"}, 4 << 20));
        const QString small = tmp->filePath("small");
        QVERIFY(QDir().mkpath(small));
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=1m") != 0)
                _exit(2);
            QString error;
            const bool unpacked = PackageArchive::unzipPackage(zipPath, small + "/dest", &error);
            const bool untouched = !QFileInfo::exists(small + "/dest");
            _exit(!unpacked && untouched && error.contains("free") ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2)
            QSKIP("no mount namespace here (needs root)");
        QCOMPARE(WEXITSTATUS(status), 0);
    }

private:
    QScopedPointer<QTemporaryDir> tmp;
};

QTEST_GUILESS_MAIN(TestPackageArchive)
#include "test_package_archive.moc"
