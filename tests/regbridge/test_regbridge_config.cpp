// The register-map row's stored form, the link settings' two default sets and
// the file's text made in memory.

#include "configfile.h"
#include "devicecommpar.h"
#include "regmaprow.h"
#include "testenv.h"

#include <QtTest>

// Pins down, value by value, how a register-map row turns into table cells and back, and how
// configuration text is built without a file. Slots ending in _data supply named rows, which Qt
// Test feeds to the slot of the same name through QFETCH. The two conversion tests call the regmap
// functions directly, while the draft test runs one fill function against both a real settings
// file and configfile::draft and compares the bytes. This registration lets RegMapRow travel in a
// QVariant, which the QFETCH columns and the refusal test both need.
Q_DECLARE_METATYPE(RegMapRow)

class TestRegbridgeConfig : public QObject
{
    Q_OBJECT
private slots:
    void recordFromCells_data();
    void recordFromCells();
    void cellsFromRecord_data();
    void cellsFromRecord();
    void groupNames();
    void defaults();
    void draftIsWhatQSettingsWrites_data();
    void draftIsWhatQSettingsWrites();
    void draftRefusesOtherTypes();
};

// The expected row lists channel, station, variable address, length, first and second register,
// access, so the station moves ahead of the variable although the cells hold them the other way
// round.
void TestRegbridgeConfig::recordFromCells_data()
{
    QTest::addColumn<QStringList>("cells");  // channel, variable, length, <->, station, registers, access
    QTest::addColumn<RegMapRow>("row");      // length as the dialog's index
    // An empty length gives index 0, the same as "16", whereas unsupported text gives -1.
    QTest::newRow("empty row") << QStringList{"", "", "", "<->", "", "", ""} << RegMapRow{0, 0, 0, 0, 0, 0, 0};
    // A single register fills both register fields: "R100" becomes 100 and 100. Length "16"
    // becomes index 0 and "W" becomes access 1.
    QTest::newRow("16 bits") << QStringList{"1", "200", "16", "<->", "3", "R100", "W"}
                             << RegMapRow{1, 3, 200, 0, 100, 100, 1};
    QTest::newRow("32 bits") << QStringList{"2", "300", "32", "<->", "1", "R100 R101", "RW"}
                             << RegMapRow{2, 1, 300, 1, 100, 101, 2};
    QTest::newRow("length 8") << QStringList{"1", "1", "8", "<->", "0", "R1 R2", "R"} << RegMapRow{1, 0, 1, -1, 1, 2, 0};
    // The double space matters: split at single spaces it gives "R1", "" and "R2", and with three
    // parts both registers fall back to 0.
    QTest::newRow("three parts") << QStringList{"1", "1", "32", "<->", "0", "R1  R2", "R"}
                                 << RegMapRow{1, 0, 1, 1, 0, 0, 0};
    // Unreadable numbers become 0, but unknown access text becomes 2, the same value as "RW".
    QTest::newRow("no numbers") << QStringList{"x", "y", "z", "<->", "s", "Rq", "other"}
                                << RegMapRow{0, 0, 0, -1, 0, 0, 2};
}

void TestRegbridgeConfig::recordFromCells()
{
    QFETCH(QStringList, cells);
    QFETCH(RegMapRow, row);
    const RegMapRow got = regmap::recordFromCells(cells);
    // Comparing lists makes a failure report the index of the differing field; index 3, for
    // example, is the length.
    QCOMPARE(QList<int>({got.channel, got.stationNo, got.varAddress, got.length, got.reg1, got.reg2, got.access}),
             QList<int>({row.channel, row.stationNo, row.varAddress, row.length, row.reg1, row.reg2, row.access}));
}

void TestRegbridgeConfig::cellsFromRecord_data()
{
    // Here the length is the bit count itself, 16 or 32, not the index that the opposite
    // conversion yields, so a row from one cannot be passed unchanged to the other.
    QTest::addColumn<RegMapRow>("row");  // length in bits
    QTest::addColumn<QStringList>("cells");
    QTest::newRow("16 bits shows one register") << RegMapRow{1, 2, 7, 16, 5, 6, 0}
                                                << QStringList{"1", "7", "16", "<->", "2", "R5", "R", ""};
    QTest::newRow("32 bits") << RegMapRow{7, 0, 300, 32, 10, 11, 2}
                             << QStringList{"7", "300", "32", "<->", "0", "R10 R11", "RW", ""};
    // Only a length of 16 hides the second register in these rows; 0 still gives "R1 R2".
    QTest::newRow("length 0 shows two") << RegMapRow{0, 0, 0, 0, 1, 2, 1}
                                        << QStringList{"0", "0", "0", "<->", "0", "R1 R2", "W", ""};
    QTest::newRow("unknown access keeps the cell") << RegMapRow{1, 0, 1, 16, 0, 0, 5}
                                                   << QStringList{"1", "1", "16", "<->", "0", "R0", "old", ""};
}

void TestRegbridgeConfig::cellsFromRecord()
{
    QFETCH(RegMapRow, row);
    QFETCH(QStringList, cells);
    regmap::Cells got = regmap::emptyCells();
    // Filled beforehand so that the unknown access code 5 can be seen to leave the cell alone,
    // while codes 0 to 2 must replace "old" with R, W or RW.
    got[regmap::Access] = QStringLiteral("old");
    regmap::setCellsFromRecord(got, row);
    QCOMPARE(got, cells);
}

// Numbers are padded to two digits, so 9 gives Device09 and 99 still fits.
void TestRegbridgeConfig::groupNames()
{
    QCOMPARE(configfile::deviceGroup(0), QStringLiteral("Device00"));
    QCOMPARE(configfile::deviceGroup(9), QStringLiteral("Device09"));
    QCOMPARE(configfile::deviceGroup(99), QStringLiteral("Device99"));
    QCOMPARE(configfile::defaultDeviceName(10), QStringLiteral("Device10"));
}

void TestRegbridgeConfig::defaults()
{
    const DeviceCommPar file = DeviceCommPar::fileDefaults();
    const DeviceCommPar form = DeviceCommPar::formDefaults();
    // Both lists use the same field order, so each position can be compared between the sets. The
    // file set has nonzero values throughout and the form set is all zeros; swapping them would
    // change every one of these fields.
    QCOMPARE(QList<int>({file.serialType, file.baudRate, file.dataBit, file.parity, file.stopBits, file.decodeOrder}),
             QList<int>({1, 5, 3, 2, 1, 1}));
    QCOMPARE(QList<int>({form.serialType, form.baudRate, form.dataBit, form.parity, form.stopBits, form.decodeOrder}),
             QList<int>({0, 0, 0, 0, 0, 0}));
    QCOMPARE(file.serialPort, QStringLiteral("/dev/ttyO2"));
    QCOMPARE(form.serialPort, QStringLiteral("/dev/ttyO1"));
    QVERIFY(!file.tcpEnable);
    QVERIFY(form.tcpEnable);
}

// The text made in memory is byte for byte what QSettings writes into a new
// file for the same keys.
void TestRegbridgeConfig::draftIsWhatQSettingsWrites_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    const QString name = QStringLiteral("Device00/name");
    QTest::newRow("plain") << name << QVariant("Pump 1");
    QTest::newRow("empty") << name << QVariant("");
    QTest::newRow("spaces at the ends") << name << QVariant(" a b ");
    QTest::newRow("separators") << name << QVariant("a;b,c=d");
    QTest::newRow("quotes and backslashes") << name << QVariant("say \"hi\" C:\\x");
    // The literal is split after \x01 and \x1b because a hex escape in C++ would otherwise swallow
    // the following "f" or "9" as another digit.
    QTest::newRow("control characters") << name << QVariant("a\tb\nc\rd\ae\x01" "f\x1b" "9");
    // QSettings may write non-Latin characters as hex escapes, so a following "a" or "B" must not
    // be read as part of the escape.
    QTest::newRow("Chinese, then hex digits") << name << QVariant(QString::fromUtf8("泵a1 主轴B"));
    QTest::newRow("outside the basic plane") << name << QVariant(QString::fromUtf8("\xF0\x9F\x94\xA7x"));
    // A leading @ marks encoded types in the INI format, so this plain string has to be escaped to
    // stay a string.
    QTest::newRow("at sign") << name << QVariant("@ByteArray(x)");
    // The explicit length 3 keeps the text after the NUL, which would otherwise end the string at
    // "a".
    QTest::newRow("NUL inside") << name << QVariant(QString::fromUtf16(u"a\0b", 3));
    QTest::newRow("true") << "Device00/COM/SerialPar/enable" << QVariant(true);
    QTest::newRow("false") << "Device00/COM/TcpPar/enable" << QVariant(false);
    QTest::newRow("negative") << "Device00/COM/SerialPar/type" << QVariant(-1);
    // The value is 1099511627776, beyond a 32-bit int. It also replaces the 2 that the fill
    // function stores under the same key.
    QTest::newRow("large") << "Head/DevCnt" << QVariant(qint64(1) << 40);
    QTest::newRow("key without group") << "loose" << QVariant(1);
    // QSettings uses the General section for keys without a group, so a real group of that name,
    // in whatever case, needs a different heading.
    QTest::newRow("group General") << "general/x" << QVariant(1);
    QTest::newRow("key to escape") << QString::fromUtf8("Dev ice/名 字/a%b") << QVariant("v");
    // What a file read back may hold beside the tool's own keys.
    QTest::newRow("list") << name << QVariant(QStringList{"a", " b", "c,d", "@e", ""});
    QTest::newRow("empty list") << name << QVariant(QStringList{});
    QTest::newRow("one variant in a list") << name << QVariant(QVariantList{QVariant(7)});
    QTest::newRow("list of variants") << name << QVariant(QVariantList{QByteArray("x"), QVariant(), 2.5});
    // Size 6 takes in the five written bytes plus the literal's terminating NUL, so binary data
    // with an embedded zero is covered.
    QTest::newRow("byte array") << name << QVariant(QByteArray("\x01\xff)(\"", 6));
    QTest::newRow("invalid") << name << QVariant();
    QTest::newRow("double") << name << QVariant(0.1);
    QTest::newRow("float") << name << QVariant(1.5f);
    QTest::newRow("rect") << name << QVariant(QRect(1, -2, 3, 4));
    QTest::newRow("size") << name << QVariant(QSize(5, 6));
    QTest::newRow("point") << name << QVariant(QPoint(-7, 8));
    QTest::newRow("date and time")
        << name << QVariant(QDateTime(QDate(2026, 1, 5), QTime(9, 3, 7), Qt::OffsetFromUTC, 3600));
    QTest::newRow("map") << name << QVariant(QVariantMap{{"k", 1}, {"l", "v"}});
}

// The same lambda fills both sides, so a difference in the result can come only from how the text
// is produced.
void TestRegbridgeConfig::draftIsWhatQSettingsWrites()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    // Beside the row's key: groups and keys in an order other than the one
    // they were set in, names that differ only in case.
    const auto fill = [&](QSettings& s) {
        // The trailing slash is deliberate input: QSettings normalises the key to Head/DevCnt.
        s.setValue(QStringLiteral("Head/DevCnt/"), 2);
        s.setValue(QStringLiteral("Device01/name"), "b");
        s.setValue(QStringLiteral("device00/name"), "lower");
        s.setValue(QStringLiteral("Device00/RegMap/Row0/Channel"), "1");
        s.setValue(QStringLiteral("Device00/COM/CtrlPar/waitTime"), 20);
        // Set last, so a row that reuses one of the keys above wins over it.
        s.setValue(key, value);
    };
    const QString path = testenv::scratchDir() + QStringLiteral("/written-%1.config").arg(QTest::currentDataTag());
    // A file left from an earlier run would be merged with the new keys, and the comparison needs
    // a fresh one.
    QFile::remove(path);
    {
        // The inner scope ends the object's life before the file is read; its destructor flushes
        // the pending keys to disk.
        QSettings written(path, QSettings::IniFormat);
        fill(written);
    }
    QByteArray text;
    QString error;
    QVERIFY2(configfile::draft(fill, &text, &error), qPrintable(error));
    QCOMPARE(text, testenv::readFile(path));
    // The draft wrote nothing anywhere and left no keys behind.
    QByteArray again;
    QVERIFY(configfile::draft([](QSettings& s) { s.setValue("Head/DevCnt", 0); }, &again, &error));
    QCOMPARE(again, QByteArray("[Head]\nDevCnt=0\n"));
}

// RegMapRow is a known metatype but cannot be streamed, so draft must return false, and the error
// must name the key that caused it.
void TestRegbridgeConfig::draftRefusesOtherTypes()
{
    QByteArray text;
    QString error;
    // Without stream operators the settings class would write part of it.
    QVERIFY(!configfile::draft([](QSettings& s) { s.setValue("Device00/row", QVariant::fromValue(RegMapRow())); },
                               &text, &error));
    QVERIFY2(error.contains("Device00/row"), qPrintable(error));
}

// Runs with a core application only, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRegbridgeConfig)
#include "test_regbridge_config.moc"
