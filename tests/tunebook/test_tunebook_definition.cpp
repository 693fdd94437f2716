// The definition file: golden round trip, number texts, row addresses,
// broken and hostile files.

#include "paraddress.h"
#include "parxmlfile.h"
#include "programdir.h"
#include "testenv.h"

#include <QFile>
#include <QtTest>

namespace {

// Paths are taken from CNC_SOURCE_DIR, which must be set for the run. With it unset the result
// starts at the file system root, "/tests/...", and the stored files are not found.
QString source(const QString& relative)
{
    return qEnvironmentVariable("CNC_SOURCE_DIR") + QLatin1Char('/') + relative;
}

// Each row is address, name, value, type, access. value(i) gives an empty string for a missing
// cell, so a short row still adds one entry to all five lists and they stay equally long.
SubFunctionRecord page(const QString& name, const QStringList& columns, const QList<QStringList>& rows)
{
    SubFunctionRecord p;
    p.name = name;
    // Taken from the columns, so pages made here keep size and names in step. The test of broken
    // invariants fills its record by hand to get round this.
    p.displaySize = columns.size();
    p.columnNames = columns;
    for (const QStringList& row : rows) {
        p.addresses << row.value(0);
        p.names << row.value(1);
        p.values << row.value(2);
        p.types << row.value(3);
        p.access << row.value(4);
    }
    return p;
}

// These records and tests/tunebook/data/golden.xml describe the same content, so a change to one
// needs the same change in the other.
QList<FunctionRecord> goldenRecords()
{
    FunctionRecord axes;
    axes.id = 7;  // not written: the position counts
    // The ampersand and angle brackets here, and the quotes in the page name below, must be
    // escaped in XML and come back unchanged.
    axes.name = QStringLiteral("Axes & <limits>");
    axes.subFunctions << page("X \"soft\"", {"Name", "Value", "Type", "Access"},
                              {{"usr12", "X max", "120000", "int32", "rw"}, {"sys3", "X min", "-5", "int32", "r"}})
                      << page("empty", {}, {});
    FunctionRecord system;
    system.name = QStringLiteral("系统");
    // Two columns are shown but the row has five cells. The empty type and access must come back
    // as empty entries, not vanish from their lists.
    system.subFunctions << page("通讯", {"Name", "Value"}, {{"com0", "在线", "1", "", ""}});
    return {axes, system};
}

// Ends the program on failure because QVERIFY, which returns without a value, cannot be used in a
// function that returns a path.
QString scratchFile(const QString& name, const QByteArray& bytes)
{
    const QString path = testenv::scratchDir() + QLatin1Char('/') + name;
    if (!testenv::writeFile(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A failing QCOMPARE leaves only this helper. The caller's loop goes on to the next page, though
// the test is already marked as failed.
void comparePages(const SubFunctionRecord& a, const SubFunctionRecord& b)
{
    QCOMPARE(a.name, b.name);
    QCOMPARE(a.displaySize, b.displaySize);
    QCOMPARE(a.columnNames, b.columnNames);
    QCOMPARE(a.addresses, b.addresses);
    QCOMPARE(a.names, b.names);
    QCOMPARE(a.values, b.values);
    QCOMPARE(a.types, b.types);
    QCOMPARE(a.access, b.access);
}

}  // namespace

// The slots share no members. Each makes its own readers and writers and uses its own scratch file
// names, so they can run singly.
class TestTunebookDefinition : public QObject
{
    Q_OBJECT

private slots:
    void goldenRoundTrip();
    void defaultFileIsItsOwnSave();
    void hexNumbers_data();
    void hexNumbers();
    void varNumbers_data();
    void varNumbers();
    void eachAddressStandsAlone();
    void badFiles_data();
    void badFiles();
    void blankFileHoldsNoDefinition();
    void lenientReading();
    void brokenInvariantsAreBoundedOnWrite();
    void failedWriteKeepsTheOldFile();
};

// Goes from records to file, compares that with the stored file, reads it back into records, then
// repeats the save with CR LF line ends.
void TestTunebookDefinition::goldenRoundTrip()
{
    const QString path = testenv::scratchDir() + "/golden.xml";
    const QList<FunctionRecord> records = goldenRecords();
    ParXmlFile writer;
    QVERIFY(writer.write(path, records, 0x1001, records.size()));
    const QByteArray written = testenv::readFile(path);
    QCOMPARE(QString::fromUtf8(written), QString::fromUtf8(testenv::readFile(source("tests/tunebook/data/golden.xml"))));

    ParXmlFile reader;
    QVERIFY(reader.read(path));
    QCOMPARE(reader.header().version, 0x1001);
    QCOMPARE(reader.header().moduleCount, 2);
    const QList<FunctionRecord> back = reader.functions();
    QCOMPARE(back.size(), records.size());
    for (int i = 0; i < back.size(); ++i) {
        // Ids come back as positions counted from 1: the first record went in with 7 and returns
        // as 1.
        QCOMPARE(back.at(i).id, i + 1);
        QCOMPARE(back.at(i).name, records.at(i).name);
        // Compared before the loop below, since a mismatch returns here and keeps at(k) within
        // both lists.
        QCOMPARE(back.at(i).subFunctions.size(), records.at(i).subFunctions.size());
        for (int k = 0; k < back.at(i).subFunctions.size(); ++k)
            comparePages(back.at(i).subFunctions.at(k), records.at(i).subFunctions.at(k));
    }
    // Escaped texts are no part of the form: in CR LF, it is kept whole.
    const QString crlf = scratchFile("golden-crlf.xml", QByteArray(written).replace("\n", "\r\n"));
    ParXmlFile again;
    QVERIFY(again.read(crlf));
    QVERIFY(again.form().kept);
    QCOMPARE(again.form().lost, QStringList());
    // The form from the read is handed to the write, which is what makes the output match the CR
    // LF file byte for byte.
    QVERIFY(writer.write(path, again.functions(), 0x1001, 2, again.form()));
    QCOMPARE(testenv::readFile(path), testenv::readFile(crlf));
}

void TestTunebookDefinition::defaultFileIsItsOwnSave()
{
    const QString shipped = source("tunebook/data/Tunebook.xml");
    ParXmlFile reader;
    QVERIFY(reader.read(shipped));
    QVERIFY(reader.header().moduleCount >= 1);
    const QString path = testenv::scratchDir() + "/default.xml";
    ParXmlFile writer;
    // No form is passed, so the delivered file must match the writer's own layout. Editing it by
    // hand with other spacing or order fails this test.
    QVERIFY(writer.write(path, reader.functions(), reader.header().version, reader.header().moduleCount));
    QCOMPARE(QString::fromUtf8(testenv::readFile(path)), QString::fromUtf8(testenv::readFile(shipped)));
}

// Digits are base 16 with or without the prefix, so "10" is 16 and "0x1001" is 4096 + 1 = 4097.
// Text that is no number gives 0, which cannot be told from a real zero.
void TestTunebookDefinition::hexNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("0xc") << "0xc" << 12;
    QTest::newRow("C") << "C" << 12;
    QTest::newRow("c") << "c" << 12;
    QTest::newRow("10") << "10" << 16;
    QTest::newRow("0x1001") << "0x1001" << 4097;
    QTest::newRow("zz") << "zz" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("0x alone") << "0x" << 0;
}

void TestTunebookDefinition::hexNumbers()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(ParXmlFile::hexNumber(text), value);
    // Only the value has to survive, not the spelling: "C", "c" and "0xc" all stand for 12.
    QCOMPARE(ParXmlFile::hexNumber(ParXmlFile::hexText(value)), value);
}

// A known area gives channel * 1000000 + area offset + index: reg5 on channel 2 is 2000000 + 40000
// + 5 = 2040005. Without a known area the channel is dropped too and just the index remains.
void TestTunebookDefinition::varNumbers_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("number");
    QTest::newRow("usr12 ch1") << "usr12" << 1 << 1000012;
    QTest::newRow("sys3 ch1") << "sys3" << 1 << 1010003;
    QTest::newRow("com0 ch1") << "com0" << 1 << 1070000;
    QTest::newRow("reg5 ch2") << "reg5" << 2 << 2040005;
    QTest::newRow("mcm7 ch3") << "mcm7" << 3 << 3050007;
    QTest::newRow("bus1 ch8") << "bus1" << 8 << 8060001;
    // Area names are matched by case, so USR12 counts as unknown and gives 12 instead of 1000012.
    QTest::newRow("USR12 upper case") << "USR12" << 1 << 12;
    QTest::newRow("abc7 unknown area") << "abc7" << 1 << 7;
    QTest::newRow("12 short") << "12" << 1 << 12;
    QTest::newRow("usrx no number") << "usrx" << 1 << 1000000;
    QTest::newRow("empty") << "" << 1 << 0;
}

void TestTunebookDefinition::varNumbers()
{
    QFETCH(QString, address);
    QFETCH(int, channel);
    QFETCH(int, number);
    QCOMPARE(tunebook::addressToVarNumber(address, channel), number);
}

// An unknown area between two known ones must neither borrow the offset before it nor disturb the
// one after it: abc2 gives 2 and sys3 still gives 1010003.
void TestTunebookDefinition::eachAddressStandsAlone()
{
    const QVector<int32_t> numbers = tunebook::addressesToVarNumbers({"usr1", "abc2", "sys3"}, 1);
    QCOMPARE(numbers, (QVector<int32_t>{1000001, 2, 1010003}));
}

// Empty, blank or a declaration alone: no definition, and nothing a save
// over it would lose.
void TestTunebookDefinition::blankFileHoldsNoDefinition()
{
    for (const QByteArray& bytes : {QByteArray(), QByteArray("\n \n"), QByteArray("<?xml version=\"1.0\"?>\n")}) {
        ParXmlFile reader;
        // The read must succeed here, unlike for the damaged files in badFiles.
        QVERIFY2(reader.read(scratchFile("blank.xml", bytes)), qPrintable(reader.errorString()));
        QVERIFY(reader.functions().isEmpty());
        QCOMPARE(reader.header().moduleCount, 0);
    }
}

void TestTunebookDefinition::badFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray whole = testenv::readFile(source("tests/tunebook/data/golden.xml"));
    // Half of a valid file leaves its elements unclosed. Were the golden file empty, this row
    // would be a blank file, which reads successfully, and the test would fail.
    QTest::newRow("truncated") << whole.left(whole.size() / 2);
    QTest::newRow("corrupt") << QByteArray("<TunebookInf><version>0x1</version><Module Size=\"0x1\"><Function Id=");
    // Well-formed XML with a version element, so the root's name is what gets it refused.
    QTest::newRow("another root") << QByteArray("<labels><version>0x1</version></labels>");
    QTest::newRow("not xml") << QByteArray("\x01\x02garbage\xff");
}

void TestTunebookDefinition::badFiles()
{
    QFETCH(QByteArray, bytes);
    ParXmlFile reader;
    QVERIFY(!reader.read(scratchFile("bad.xml", bytes)));
    // A file that does not exist is an error, whereas an empty one is not.
    ParXmlFile missing;
    QVERIFY(!missing.read(testenv::scratchDir() + "/no-such-file.xml"));
}

void TestTunebookDefinition::lenientReading()
{
    // Unknown elements are skipped, names are case-sensitive, a second
    // Display adds its columns and its Size wins.
    const QString path = scratchFile("lenient.xml", R"(<?xml version="1.0"?>
<TunebookInf>
  <!-- a comment -->
  <module Size="0x5"/>
  <version>0x2</version>
  <Module Size="0x3">
    <Note>ignored <b>entirely</b></Note>
    <Function Id="0x9" Name="m">
      <SubFunction Name="p">
        <Display Size="0x1"><SubItem>Name</SubItem></Display>
        <Display Size="0x2"><SubItem>Value</SubItem><Other>x</Other></Display>
        <Object><Unit>mm</Unit><Address>usr1</Address><Name>n</Name><Value>5</Value><Type>t</Type><Access>a</Access></Object>
        <Object><Address>usr2</Address></Object>
      </SubFunction>
    </Function>
  </Module>
</TunebookInf>
)");
    ParXmlFile reader;
    QVERIFY(reader.read(path));
    QCOMPARE(reader.header().version, 2);
    QCOMPARE(reader.header().moduleCount, 3);  // as the file says; users bound it
    QCOMPARE(reader.functions().size(), 1);
    const FunctionRecord f = reader.functions().first();
    // Reading takes the Id from the file, although writing numbers the functions by position.
    QCOMPARE(f.id, 9);
    const SubFunctionRecord p = f.subFunctions.first();
    QCOMPARE(p.displaySize, 2);
    QCOMPARE(p.columnNames, (QStringList{"Name", "Value"}));
    QCOMPARE(p.addresses, (QStringList{"usr1", "usr2"}));
    // The second Object has only an address, so names holds one entry against two addresses. After
    // a read the lists may differ in length, and a row index valid for one may be out of range in
    // another.
    QCOMPARE(p.names, QStringList{"n"});
    QCOMPARE(p.values, QStringList{"5"});
    // What a save of these records would drop, in file order.
    QCOMPARE(reader.form().lost, (QStringList{"第3行的注释", "第4行的元素 module", "第7行的元素 Note",
                                              "第11行的元素 Other", "第12行的元素 Unit"}));
}

// The address count decides how many rows are written, and shorter lists are filled up with empty
// texts.
void TestTunebookDefinition::brokenInvariantsAreBoundedOnWrite()
{
    FunctionRecord f;
    f.name = "m";
    SubFunctionRecord p;
    p.name = "p";
    p.displaySize = 9;  // more than the column names
    p.columnNames = QStringList{"Name", "Value"};
    p.addresses = QStringList{"usr1", "usr2"};
    p.names = QStringList{"only one"};
    f.subFunctions << p;
    const QString path = testenv::scratchDir() + "/bounded.xml";
    ParXmlFile writer;
    QVERIFY(writer.write(path, {f}, 1, 12));  // more modules than records
    ParXmlFile reader;
    QVERIFY(reader.read(path));
    // The 12 passed in is cut to the one record given. The reader reports the count as the file
    // states it, so this shows what was written.
    QCOMPARE(reader.header().moduleCount, 1);
    const SubFunctionRecord back = reader.functions().first().subFunctions.first();
    // Cut from 9 to the two column names present.
    QCOMPARE(back.displaySize, 2);
    QCOMPARE(back.names, (QStringList{"only one", ""}));
    QCOMPARE(back.values, (QStringList{"", ""}));
    QVERIFY(testenv::readFile(path).contains("<Module Size=\"0x1\">"));
}

void TestTunebookDefinition::failedWriteKeepsTheOldFile()
{
    // A path below a plain file cannot be written, whoever runs the test.
    const QString blocker = scratchFile("blocker", "old");
    ParXmlFile writer;
    QVERIFY(!writer.write(blocker + "/Tunebook.xml", goldenRecords(), 1, 2));
    // The plain file standing in the way must keep its bytes when the write fails.
    QCOMPARE(testenv::readFile(blocker), QByteArray("old"));
}

// Runs with a QCoreApplication and needs no display, so tests that use widgets cannot be added to
// this program.
QTEST_GUILESS_MAIN(TestTunebookDefinition)
#include "test_tunebook_definition.moc"
