// The description catalogue: folder and language choice, the index it
// rewrites, lookups by section, and missing or corrupt files.

#include "parnotecatalog.h"
#include "programfolder.h"

#include <QtTest>

namespace {

// The 17 keys the index must hold. COMSYS and COMSERVO are listed here but belong to none of the
// 15 kinds in kindKeys_data().
const QStringList indexKeys = {"SYS",  "MCM",  "USR",  "REG",  "SYSINFO", "COMSYS", "COMSERVO", "COM",       "BUS",
                               "IBIT", "OBIT", "CBIT", "SBIT", "ABIT",    "TMBIT",  "CNBIT",    "CUSTOM_VAR"};

// CUSTOM_VAR is the exception: its file is CUSTOM.ini, while the other keys are also the file
// names.
QString fileOfKey(const QString& key)
{
    return key == QLatin1String("CUSTOM_VAR") ? QStringLiteral("CUSTOM.ini") : key + QStringLiteral(".ini");
}

}  // namespace

// A catalogue picks its folder and language and brings iniPath.ini up to date when it is
// constructed. The tests therefore write settings and files first and build a new catalogue for
// each choice.
class TestParNoteCatalog : public QObject
{
    Q_OBJECT

private slots:
    void init() { programfolder::reset(); }
    void cleanupTestCase() { cnc::setProgramDir(QString()); }

    void indexFolders_data();
    void indexFolders();
    void handEditedIndexOverwritten();
    void currentIndexLeftAlone();
    void kindKeys_data();
    void kindKeys();
    void lookups();
    void kindOutsideRangeIsEmpty();
    void missingAndCorruptFiles();
    void shippedNotes_data();
    void shippedNotes();
};

void TestParNoteCatalog::indexFolders_data()
{
    // QVariant columns let a row leave a setting out: an invalid value is not written, so the "no
    // keys" row tests the defaults.
    QTest::addColumn<QVariant>("language");
    QTest::addColumn<QVariant>("iniSelect");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("languageFolder");
    QTest::newRow("no keys") << QVariant() << QVariant() << "/noteIni/" << "K8Ini/";
    // The two settings act separately. IniSelect 1 or 2 gives noteIni1, and 0 or no key gives
    // noteIni; Language true gives K8Ini_en.
    QTest::newRow("english, second set") << QVariant(true) << QVariant(1) << "/noteIni1/" << "K8Ini_en/";
    QTest::newRow("chinese, second set") << QVariant(false) << QVariant(2) << "/noteIni1/" << "K8Ini/";
    QTest::newRow("english, first set") << QVariant(true) << QVariant(0) << "/noteIni/" << "K8Ini_en/";
}

void TestParNoteCatalog::indexFolders()
{
    QFETCH(QVariant, language);
    QFETCH(QVariant, iniSelect);
    QFETCH(QString, folder);
    QFETCH(QString, languageFolder);
    if (language.isValid())
        programfolder::setDisplaySetting("/Language/", language);
    if (iniSelect.isValid())
        programfolder::setDisplaySetting("/IniSelect/", iniSelect);

    ParNoteCatalog catalog(ParNoteCatalog::SYS);
    const QString noteFolder = cnc::programDir() + folder;
    QCOMPARE(catalog.noteFolder(), noteFolder);
    QCOMPARE(catalog.notePath(), noteFolder + languageFolder + "SYS.ini");

    const QSettings index(noteFolder + "iniPath.ini", QSettings::IniFormat);
    // The count catches extra keys, and the loop below catches missing or wrong ones.
    QCOMPARE(index.allKeys().size(), indexKeys.size());
    for (const QString& key : indexKeys)
        QCOMPARE(index.value(key).toString(), noteFolder + languageFolder + fileOfKey(key));
}

void TestParNoteCatalog::handEditedIndexOverwritten()
{
    // The path in the index disagrees with the one that follows from the settings. The path from
    // the settings wins, both in notePath() and in the file.
    programfolder::writeFile("noteIni/iniPath.ini", "[General]\nUSR=/elsewhere/USR.ini\nEXTRA=1\n");
    ParNoteCatalog catalog(ParNoteCatalog::USR);
    QCOMPARE(catalog.notePath(), cnc::programDir() + "/noteIni/K8Ini/USR.ini");
    const QSettings index(programfolder::path("noteIni/iniPath.ini"), QSettings::IniFormat);
    QCOMPARE(index.value("USR").toString(), cnc::programDir() + "/noteIni/K8Ini/USR.ini");
}

// An index that lists the paths of the current choice is not written again;
// one of another language is.
void TestParNoteCatalog::currentIndexLeftAlone()
{
    const QString indexPath = programfolder::path("noteIni/iniPath.ini");
    // A date far in the past: if the index is written again, its modification time becomes the
    // current one and no longer equals this.
    const QDateTime old(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    const auto stamp = [&] {
        QFile file(indexPath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    };
    {
        // Creates the index. The catalogue is destroyed before stamp() runs, so it cannot write to
        // the file after the old time has been set.
        ParNoteCatalog first(ParNoteCatalog::USR);
    }
    stamp();
    // A different kind on purpose: the index lists the paths of all kinds, so asking for SYS after
    // USR needs no new index.
    ParNoteCatalog again(ParNoteCatalog::SYS);
    QCOMPARE(QFileInfo(indexPath).lastModified().toUTC(), old);
    QCOMPARE(again.notePath(), cnc::programDir() + "/noteIni/K8Ini/SYS.ini");

    // The expected paths now lead to K8Ini_en, so the stored index no longer matches and has to be
    // written.
    programfolder::setDisplaySetting("/Language/", true);
    ParNoteCatalog english(ParNoteCatalog::SYS);
    QVERIFY(QFileInfo(indexPath).lastModified().toUTC() != old);
    QCOMPARE(english.notePath(), cnc::programDir() + "/noteIni/K8Ini_en/SYS.ini");
}

void TestParNoteCatalog::kindKeys_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("key");
    const QStringList keys = {"SYS",  "MCM",  "USR",  "REG",  "SYSINFO", "COM",   "BUS",       "IBIT",
                              "OBIT", "CBIT", "SBIT", "ABIT", "CNBIT",   "TMBIT", "CUSTOM_VAR"};
    // The position in the list is the kind number, from 0 for SYS to 14 for CUSTOM_VAR. A key
    // inserted in the middle shifts the later kinds. The rows -1 and 15 lie just outside.
    for (int kind = 0; kind < keys.size(); ++kind)
        QTest::newRow(qPrintable(keys.at(kind))) << kind << keys.at(kind);
    QTest::newRow("-1") << -1 << "";
    QTest::newRow("15") << 15 << "";
}

void TestParNoteCatalog::kindKeys()
{
    QFETCH(int, kind);
    QFETCH(QString, key);
    QCOMPARE(ParNoteCatalog::kindKey(kind), key);
}

void TestParNoteCatalog::lookups()
{
    // Section names are the variable numbers, negative ones included. The quotes matter: QSettings
    // reads an unquoted comma as a list separator and an unquoted semicolon as the start of a
    // comment.
    programfolder::writeFile("noteIni/K8Ini/REG.ini",
                             "[0]\nproperty=RW\ndefault=5\nunit=mm\nbackup=yes\neffect=now\n"
                             "range=\"0, 10\"\nnote=\"zero; first\"\n"
                             "[-3]\nnote=negative\n"
                             "[12]\nunit=s\n");
    ParNoteCatalog catalog(ParNoteCatalog::REG);
    QCOMPARE(ParNoteCatalog::groupKey(12), QString("/12"));
    QCOMPARE(ParNoteCatalog::groupKey(-3), QString("/-3"));
    QCOMPARE(catalog.property(0), QString("RW"));
    QCOMPARE(catalog.defaultValue(0), QString("5"));
    QCOMPARE(catalog.unit(0), QString("mm"));
    QCOMPARE(catalog.backup(0), QString("yes"));
    QCOMPARE(catalog.effect(0), QString("now"));
    QCOMPARE(catalog.range(0), QString("0, 10"));
    QCOMPARE(catalog.note(0), QString("zero; first"));
    QCOMPARE(catalog.note(-3), QString("negative"));
    QCOMPARE(catalog.unit(12), QString("s"));
    // Section 12 exists but has no note, and section 13 does not exist. Both give an empty string,
    // so a caller cannot tell the two cases apart.
    QCOMPARE(catalog.note(12), QString());
    QCOMPARE(catalog.note(13), QString());
}

void TestParNoteCatalog::kindOutsideRangeIsEmpty()
{
    // Section 1 has a note here, so the empty results below come from the kind and not from a
    // missing file.
    programfolder::writeFile("noteIni/K8Ini/USR.ini", "[1]\nnote=one\n");
    for (int kind : {-1, 15, 1000}) {
        ParNoteCatalog catalog(kind);
        QCOMPARE(catalog.notePath(), QString());
        QCOMPARE(catalog.note(1), QString());
    }
}

void TestParNoteCatalog::missingAndCorruptFiles()
{
    {
        ParNoteCatalog catalog(ParNoteCatalog::MCM);  // no note file
        QCOMPARE(catalog.note(1), QString());
    }
    QByteArray garbage;
    // 7919 is odd, so the low byte runs through all 256 values before it repeats, 16 times in 4096
    // bytes. It starts 0, 239, 222 and includes zero bytes, line breaks and brackets.
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 7919) & 0xFF));
    programfolder::writeFile("noteIni/K8Ini/MCM.ini", garbage);
    // The settings are garbage as well, so both the choice of folder and the lookup run on corrupt
    // input.
    programfolder::writeFile("OptionSettingIni/displaySettings.ini", garbage);
    ParNoteCatalog catalog(ParNoteCatalog::MCM);
    // The results are not compared. The point is that both calls return, also for -1.
    catalog.note(1);
    catalog.property(-1);

    // An index that cannot be written: the catalogue reads what it holds.
    programfolder::reset();
    programfolder::writeFile("noteIni/K8Ini/USR.ini", "[1]\nnote=one\n");
    // This index lists only USR, so it differs from the full one and the catalogue has reason to
    // rewrite it.
    programfolder::writeFile("noteIni/iniPath.ini",
                             "[General]\nUSR=" + (cnc::programDir() + "/noteIni/K8Ini/USR.ini").toUtf8() + "\n");
    QFile::setPermissions(programfolder::path("noteIni/iniPath.ini"), QFile::ReadOwner);
    // Without write access to the folder, the index cannot be replaced by a new file either. The
    // execute right stays because opening files inside the folder needs it.
    QFile::setPermissions(programfolder::path("noteIni"), QFile::ReadOwner | QFile::ExeOwner);
    ParNoteCatalog readOnly(ParNoteCatalog::USR);
    QCOMPARE(readOnly.note(1), QString("one"));
    // Gives write access back so that later tests can change or remove files in this folder.
    QFile::setPermissions(programfolder::path("noteIni"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestParNoteCatalog::shippedNotes_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("note");
    // The shipped notes must match these texts word for word, so rewording one there means
    // changing its row here.
    QTest::newRow("scan time") << true << int(ParNoteCatalog::SYS) << 10222 << "Scan time (shown in the status bar)";
    QTest::newRow("key code") << true << int(ParNoteCatalog::SYS) << 10210 << "Key code (shown in the status bar)";
    QTest::newRow("status word") << true << int(ParNoteCatalog::SYS) << 22242
                                 << "Status word; bit 16 lights the status label of the coordinate dock";
    QTest::newRow("clock handshake") << true << int(ParNoteCatalog::COM) << 50000
                                     << "Clock handshake: 0 starts, 1 is written with the date and time, 2 ends";
    QTest::newRow("clear all") << true << int(ParNoteCatalog::COM) << 50135
                               << "Clear all: writing 1999 clears the controller";
    QTest::newRow("status bit") << true << int(ParNoteCatalog::SBIT) << 80
                                << "Bit 16 of the status word 32242: the status label of the coordinate dock";
    QTest::newRow("scan time zh") << false << int(ParNoteCatalog::SYS) << 10222 << "扫描时间（状态栏显示）";
    QTest::newRow("pc online zh") << false << int(ParNoteCatalog::COM) << 40037 << "PC 在线标志：连接后写 1，断开时写 0";
}

void TestParNoteCatalog::shippedNotes()
{
    QFETCH(bool, english);
    QFETCH(int, kind);
    QFETCH(int, index);
    QFETCH(QString, note);
    // The notes and the language have to be in place before the catalogue is built, since it
    // chooses its file at that point.
    programfolder::copyShippedNotes();
    programfolder::setDisplaySetting("/Language/", english);
    ParNoteCatalog catalog(kind);
    QCOMPARE(catalog.note(index), note);
    // The shipped entries tried here carry a note but no property, which reads as an empty string.
    QCOMPARE(catalog.property(index), QString());
}

// The catalogue needs no widgets, so this test runs with a QCoreApplication and without a display.
QTEST_GUILESS_MAIN(TestParNoteCatalog)
#include "test_parnotecatalog.moc"
