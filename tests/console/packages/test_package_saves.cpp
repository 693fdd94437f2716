// The package description (notes dialog, OK), the learned path map
// (rebuild) and the update package (packing, the replacement agreed to)
// written onto each kind of file a user meets, on a disk with room, a full
// one and one whose folder fails to sync: the file ends old or new whole
// with all but its bytes kept, what was said names it, and the dialog is
// accepted, the rebuild or the packing done, only once it is written. A
// package is saved on a FAT disk too and reads back whole; a disk filling up
// part way through it is said as such.

#include "packagearchive.h"
#include "packagenotes.h"
#include "packagetool.h"
#include "testenv.h"
#include "writerrig.h"
#include "ziptools.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <cerrno>
#include <cstring>

namespace {

// Notes and learned names long enough that the new file takes more pages
// than the old one: a full disk cannot take it.
constexpr int LongText = 8000;
constexpr int LearnedFiles = 150;
// Bytes that deflate cannot shrink, enough for a package of several pages.
constexpr int PackedBytes = 12000;
// What the rig's small disk gives a file at a time.
constexpr int PageSize = 4096;

QByteArray incompressible(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 1;
    for (char& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = char(state >> 24);
    }
    return bytes;
}

// A staged tree of several files, each some pages that deflate cannot shrink.
QString stageTree(const QString& stage = testenv::scratchDir() + "/stage")
{
    QDir(stage).removeRecursively();
    ziptools::writeFile(stage + "/orva/system/config/gCode.ini", "[g]\n");
    ziptools::writeFile(stage + "/orva/sys0001/program/O0001.cnc", incompressible(PackedBytes));
    ziptools::writeFile(stage + "/orva/sys0002/program/O0002.cnc", incompressible(PackedBytes * 2));
    return stage;
}

// Why the package does not unpack to the staged tree, or nothing.
QString unpacksTo(const QString& package, const QString& stage)
{
    const QString out = testenv::scratchDir() + "/unpacked";
    QDir(out).removeRecursively();
    QString why;
    if (!PackageArchive::unzipPackage(package, out, &why))
        return QStringLiteral("%1 does not unpack: %2").arg(package, why);
    QStringList names, unpacked;
    if (!PackageArchive::listEntries(stage, QString(), &names, &why)
        || !PackageArchive::listEntries(out, QString(), &unpacked, &why))
        return QStringLiteral("%1: cannot list: %2").arg(package, why);
    if (unpacked != names)
        return QStringLiteral("%1 unpacks to other names").arg(package);
    for (const QString& name : names) {
        if (ziptools::readFile(out + '/' + name) != ziptools::readFile(stage + '/' + name))
            return QStringLiteral("%1 unpacks %2 to other bytes").arg(package, name);
    }
    return {};
}

}  // namespace

class TestPackageSaves : public QObject
{
    Q_OBJECT

private slots:
    void descriptionOnlyWhole_data();
    void descriptionOnlyWhole();
    void learnedMapOnlyWhole_data();
    void learnedMapOnlyWhole();
    void failedLearningOnAFullDiskKeepsTheMap();
    void packageOnlyWhole_data();
    void packageOnlyWhole();
    void packageWriteFailureSaysWhy();
    void newPackageOnAStick_data();
    void newPackageOnAStick();
};

void TestPackageSaves::descriptionOnlyWhole_data()
{
    writerrig::addRows();
}

void TestPackageSaves::descriptionOnlyWhole()
{
    QFETCH(int, kind);
    QFETCH(int, disk);
    writerrig::Rig rig(QStringLiteral("packageInf.json"));
    QString why;
    if (!rig.lay(writerrig::Kind(kind), writerrig::Disk(disk), "{\"publisher\": \"old\"}\n", &why))
        QSKIP(qPrintable(why));
    PackageNotes notes;
    notes.setPackagePath(rig.folder());
    notes.findChild<QLineEdit*>("publisher")->setText("Ann");
    notes.findChild<QLineEdit*>("Co")->setText("ORVA");
    notes.findChild<QLineEdit*>("dateTime")->setText("2024/5/6 7:8:9");
    const QString text = QString(LongText, QLatin1Char('n'));
    notes.findChild<QPlainTextEdit*>("notes")->setPlainText(text);
    const QJsonObject info{{"publisher", "Ann"}, {"Co", "ORVA"}, {"datetime", "2024/5/6 7:8:9"}, {"notes", text}};
    const QString wrong = rig.run(
        [&notes] {
            const QString words = writerrig::boxTextsDuring(
                [&notes] { QTest::mouseClick(notes.findChild<QPushButton*>("OK"), Qt::LeftButton); });
            return writerrig::Said{notes.isAccepted(), words};
        },
        PackageArchive::infoJson(info));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestPackageSaves::learnedMapOnlyWhole_data()
{
    writerrig::addRows();
}

void TestPackageSaves::learnedMapOnlyWhole()
{
    QFETCH(int, kind);
    QFETCH(int, disk);
    // A copy of a controller tree, and the map it teaches as the settings
    // class writes it.
    const QString copy = testenv::scratchDir() + "/copy";
    const QString expected = testenv::scratchDir() + "/expected.ini";
    QDir(copy).removeRecursively();
    QFile::remove(expected);
    {
        QSettings map(expected, QSettings::IniFormat);
        for (int i = 0; i < LearnedFiles; ++i) {
            const QString name = QStringLiteral("parameter-file-of-axis-%1.ini").arg(i);
            ziptools::writeFile(copy + "/orva/system/config/axes/" + name, "");
            map.setValue(name, "/orva/system/config/axes/");
        }
    }
    writerrig::Rig rig(QStringLiteral("fileUpdata.ini"));
    QString why;
    if (!rig.lay(writerrig::Kind(kind), writerrig::Disk(disk), "[General]\nold.ini=/orva/old/\n", &why))
        QSKIP(qPrintable(why));
    PackageTool tool;
    tool.setPath(rig.path());
    const QString wrong = rig.run(
        [&] {
            bool rebuilt = false;
            const QString words = writerrig::boxTextsDuring([&] { rebuilt = tool.rebuildLearnedMap(copy, QString()); });
            return writerrig::Said{rebuilt, words};
        },
        testenv::readFile(expected));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestPackageSaves::failedLearningOnAFullDiskKeepsTheMap()
{
    const QString bad = testenv::scratchDir() + "/bad";
    QDir(bad).removeRecursively();
    ziptools::writeFile(bad + "/orva/system/new.ini", "");
    ziptools::writeFile(bad + "/zz.txt", "");
    const QByteArray old = "[General]\ngCode.ini=/orva/system/config/\ntop.ini=/orva/\n";
    writerrig::Rig rig(QStringLiteral("fileUpdata.ini"));
    QString why;
    if (!rig.lay(writerrig::Kind::Own, writerrig::Disk::Full, old, &why))
        QSKIP(qPrintable(why));
    PackageTool tool;
    tool.setPath(rig.path());
    bool rebuilt = true;
    const QString words = writerrig::boxTextsDuring([&] { rebuilt = tool.rebuildLearnedMap(bad, QString()); });
    QVERIFY(!rebuilt);
    QCOMPARE(words, QString::fromUtf8("路径中没有包含 \"/orva\" .终止!"));
    QCOMPARE(testenv::readFile(rig.path()), old);
}

void TestPackageSaves::packageOnlyWhole_data()
{
    writerrig::addRows();
}

void TestPackageSaves::packageOnlyWhole()
{
    QFETCH(int, kind);
    QFETCH(int, disk);
    // A staged tree, and its package where nothing goes wrong.
    const QString stage = stageTree();
    const QString room = testenv::scratchDir() + "/room.kxBin";
    QFile::remove(room);
    PackageTool tool;
    QVERIFY(tool.zipFolder(stage, room));

    writerrig::Rig rig(QStringLiteral("update.kxBin"));
    QString why;
    if (!rig.lay(writerrig::Kind(kind), writerrig::Disk(disk), "old package", &why))
        QSKIP(qPrintable(why));
    writerrig::Said said;
    const QString wrong = rig.run(
        [&] {
            bool packed = false;
            const QString words = writerrig::boxTextsDuring([&] { packed = tool.zipFolder(stage, rig.path()); });
            said = writerrig::Said{packed, words};
            return said;
        },
        testenv::readFile(room));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // The FAT driver's refusal of a write past the end after a seek back
    // does not stop the package: it is written straight through.
    if (writerrig::Disk(disk) == writerrig::Disk::Fat)
        QVERIFY2(said.saved, qPrintable(said.words));
    if (said.saved) {
        const QString unread = unpacksTo(rig.path(), stage);
        QVERIFY2(unread.isEmpty(), qPrintable(unread));
    }
}

void TestPackageSaves::packageWriteFailureSaysWhy()
{
    // The disk fills up at each page of the package in turn: the old package
    // stays, nothing is left beside it, and the refusal names the file and
    // says the system's reason, not only the zip library's code.
    const QString stage = stageTree();
    const QString room = testenv::scratchDir() + "/room.kxBin";
    QFile::remove(room);
    PackageTool tool;
    QVERIFY(tool.zipFolder(stage, room));
    const int pages = int((QFileInfo(room).size() + PageSize - 1) / PageSize);
    const QString full = QString::fromLocal8Bit(std::strerror(ENOSPC));
    writerrig::Rig rig(QStringLiteral("update.kxBin"));
    QString why;
    for (int free = 0; free < pages; ++free) {
        if (!rig.lay(writerrig::Kind::Own, writerrig::Disk::Full, "old package", &why))
            QSKIP(qPrintable(why));
        const QStringList before = QDir(rig.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // The rig's full disk is full by its file "filler".
        QFile filler(rig.folder() + "/filler");
        QVERIFY(filler.resize(filler.size() - qint64(free) * PageSize));
        bool packed = false;
        const QString words = writerrig::boxTextsDuring([&] { packed = tool.zipFolder(stage, rig.path()); });
        const QString row = QStringLiteral("%1 pages free: %2").arg(free).arg(words);
        QVERIFY2(!packed, qPrintable(row));
        QCOMPARE(testenv::readFile(rig.path()), QByteArray("old package"));
        QCOMPARE(QDir(rig.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        QVERIFY2(words.contains(rig.path()) && words.contains(full) && !words.contains("zip error"), qPrintable(row));
    }
}

void TestPackageSaves::newPackageOnAStick_data()
{
    QTest::addColumn<int>("disk");
    QTest::newRow("FAT") << int(writerrig::Disk::Fat);
    QTest::newRow("exFAT") << int(writerrig::Disk::ExFat);
}

void TestPackageSaves::newPackageOnAStick()
{
    // The source folder on a stick, its package made beside it.
    QFETCH(int, disk);
    const QString stick = testenv::scratchDir() + "/stick";
    const writerrig::OwnDisk fuse(writerrig::Disk(disk), stick, testenv::scratchDir() + "/stick-work");
    if (!fuse.why().isEmpty())
        QSKIP(qPrintable(fuse.why()));
    const QString stage = stageTree(stick + "/update/orva");
    PackageTool tool;
    bool packed = false;
    const QString words = writerrig::boxTextsDuring([&] { packed = tool.zipFolder(stage, stick + "/update.kxBin"); });
    QVERIFY2(packed, qPrintable(words));
    QVERIFY2(words.isEmpty(), qPrintable(words));
    QCOMPARE(writerrig::OwnDisk::settledEntries(stick), QStringList({"update", "update.kxBin"}));
    const QString unread = unpacksTo(stick + "/update.kxBin", stage);
    QVERIFY2(unread.isEmpty(), qPrintable(unread));
}

WRITERRIG_MAIN(TestPackageSaves)

#include "test_package_saves.moc"
