// The package description (notes dialog, OK), the learned path map
// (rebuild) and the update package (packing, the replacement agreed to)
// written onto each kind of file a user meets, on a disk with room, a full
// one and one whose folder fails to sync: the file ends old or new whole
// with all but its bytes kept, what was said names it, and the dialog is
// accepted, the rebuild or the packing done, only once it is written.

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

namespace {

// Notes and learned names long enough that the new file takes more pages
// than the old one: a full disk cannot take it.
constexpr int LongText = 8000;
constexpr int LearnedFiles = 150;
// Bytes that deflate cannot shrink, enough for a package of several pages.
constexpr int PackedBytes = 12000;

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
    const QString stage = testenv::scratchDir() + "/stage";
    QDir(stage).removeRecursively();
    ziptools::writeFile(stage + "/orva/system/config/gCode.ini", "[g]\n");
    ziptools::writeFile(stage + "/orva/sys0001/program/O0001.cnc", incompressible(PackedBytes));
    const QString room = testenv::scratchDir() + "/room.kxBin";
    QFile::remove(room);
    PackageTool tool;
    QVERIFY(tool.zipFolder(stage, room));

    writerrig::Rig rig(QStringLiteral("update.kxBin"));
    QString why;
    if (!rig.lay(writerrig::Kind(kind), writerrig::Disk(disk), "old package", &why))
        QSKIP(qPrintable(why));
    const QString wrong = rig.run(
        [&] {
            bool packed = false;
            const QString words = writerrig::boxTextsDuring([&] { packed = tool.zipFolder(stage, rig.path()); });
            return writerrig::Said{packed, words};
        },
        testenv::readFile(room));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

WRITERRIG_MAIN(TestPackageSaves)

#include "test_package_saves.moc"
