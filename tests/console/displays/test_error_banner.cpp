// Error texts from "error.ini" and the scrolling error banner.

#include "displayfixture.h"
#include "errortextcatalog.h"
#include "modalanswer.h"
#include "nerrordisplay.h"

#include <QtTest>

namespace {

// Keys are the main number padded to four digits and the sub number padded to six. Types 1, 3, 8,
// 11 and 12 have no Name entry and type 4 has no section at all, so their expected names, such as
// MOTION for type 3, have to come from the catalogue itself.
const QByteArray kErrorIni =
    "[Type01]\n0020/000003=Program end missing\n"
    "[Type02]\nName=PLC\n0005/000001=Door open\n"
    "[Type03]\n0012/000007=Following error\n"
    "[Type08]\n1005/000001=Bus slave lost\n0050/000003=Bus timing\n"
    "[Type09]\nName=Custom code\n"
    "[Type10]\nName=Custom PLC\n"
    "[Type11]\n0007/000001=Panel key stuck\n0007/000042=never used\n"
    "[Type12]\n0001/000001=" "\xe6\x80\xa5\xe5\x81\x9c\xe6\x8c\x89\xe9\x92\xae\xe5\xb7\xb2\xe6\x8c\x89\xe4\xb8\x8b" "\n";

// split() keeps empty parts, so a record without detail still gives five fields. A slash inside
// the detail would add a sixth.
QStringList fields(const QString& text)
{
    return text.split('/');
}

}  // namespace

// The catalogue tests take the slash-separated record of ErrorTextCatalog apart. The banner tests
// pass six numbers to updateValues(), two groups of type, main number and sub number, and read
// back the text, the scroll step and the visibility.
class TestErrorBanner : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void catalogueTexts_data();
    void catalogueTexts();
    void catalogueTimeField();
    void customKindTwoTurnsIntoCustomPlc();
    void missingOrCorruptFileGivesBuiltinNames_data();
    void missingOrCorruptFileGivesBuiltinNames();
    void recordLines_data();
    void recordLines();
    void addressList();
    void zerosHideAndStop();
    void onlyErrorB();
    void typeZeroWithMainNumberCounts();
    void typeChangeAloneKeepsText();
    void shortListTakesNothing();
    void hiddenErrorComesBackWithEarlierText();
    void scrollSteps();
    void screenshotTwoRecords();
};

// QtTest runs this before each test function and before each data row, so a test that removes or
// replaces error.ini does not affect the next one.
void TestErrorBanner::init()
{
    displayfixture::enter(QTest::currentTestFunction());
    displayfixture::writeFile("error.ini", kErrorIni);
}

void TestErrorBanner::catalogueTexts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("mainNumber");
    QTest::addColumn<int>("subNumber");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("detail");
    // Type 1 is the one type here whose file text gets a prefix, "L0" and two spaces. The test
    // passes 0 as the last argument of text().
    QTest::newRow("type 1: line and text") << 1 << 20 << 3 << "S_CODE" << "0020/000003" << "L0  Program end missing";
    QTest::newRow("type 2: name from file") << 2 << 5 << 1 << "PLC" << "0005/000001" << "Door open";
    QTest::newRow("type 3") << 3 << 12 << 7 << "MOTION" << "0012/000007" << "Following error";
    QTest::newRow("type 3: missing key") << 3 << 12 << 8 << "MOTION" << "0012/000008" << "";
    // Type 4 builds its detail from the numbers. The main number picks the area (11 COM SYS, 10
    // COM MCM, 1 MCM, 2 SYS, 3 none), and the sub number follows without padding.
    QTest::newRow("type 4: COM SYS") << 4 << 11 << 300 << "PARA" << "0011/000300" << "COM SYS 300";
    QTest::newRow("type 4: COM MCM") << 4 << 10 << 1 << "PARA" << "0010/000001" << "COM MCM 1";
    QTest::newRow("type 4: MCM") << 4 << 1 << 9 << "PARA" << "0001/000009" << "MCM 9";
    QTest::newRow("type 4: SYS") << 4 << 2 << 5 << "PARA" << "0002/000005" << "SYS 5";
    QTest::newRow("type 4: no area") << 4 << 3 << 300 << "PARA" << "0003/000300" << "300";
    // The file has no 1005/000003, so the detail comes from 1005/000001 while the key fields still
    // show sub number 3. Main number 50 is looked up under its own sub number.
    QTest::newRow("type 8: bus range uses sub 1") << 8 << 1005 << 3 << "BUS" << "1005/000003" << "Bus slave lost";
    QTest::newRow("type 8: outside range") << 8 << 50 << 3 << "BUS" << "0050/000003" << "Bus timing";
    QTest::newRow("type 9: no custom file") << 9 << 1 << 1 << "Custom code" << "0001/000001" << "";
    // Sub number 42 has its own entry in the file, yet the text of 0007/000001 is expected. The
    // "never used" entry is there to expose a direct lookup.
    QTest::newRow("type 11: sub 1 whatever") << 11 << 7 << 42 << "HMI" << "0007/000042" << "Panel key stuck";
    QTest::newRow("type 12: Chinese") << 12 << 1 << 1 << "OPERATION" << "0001/000001"
                                      << QString::fromUtf8("急停按钮已按下");
    // The padding is a minimum width: 65535 keeps five digits and 1234567 keeps seven. 65535 is
    // also the largest main number a quint16 can hold.
    QTest::newRow("wide number keeps digits") << 3 << 65535 << 1234567 << "MOTION" << "65535/1234567" << "";
}

void TestErrorBanner::catalogueTexts()
{
    QFETCH(int, type);
    QFETCH(int, mainNumber);
    QFETCH(int, subNumber);
    QFETCH(QString, name);
    QFETCH(QString, key);
    QFETCH(QString, detail);
    ErrorTextCatalog catalog("error.ini", QString());
    // The sub number stays an int, because a value such as 1234567 would not survive a cast to 16
    // bits.
    const QStringList f = fields(catalog.text(quint16(type), quint16(mainNumber), subNumber, 0));
    QCOMPARE(f.size(), 5);
    QCOMPARE(f.at(0), name);
    // Field 3 is the time. It is left out here and checked for its format in catalogueTimeField().
    QCOMPARE(f.at(1) + '/' + f.at(2), key);
    QCOMPARE(f.at(4), detail);
}

void TestErrorBanner::catalogueTimeField()
{
    ErrorTextCatalog catalog("error.ini", QString());
    const QString t = catalog.text(2, 5, 1, 0);
    QVERIFY(QDateTime::fromString(fields(t).at(3), "yyyy.MM.dd-hh:mm:ss").isValid());
    // Types 0 and 13 lie just outside the types 1 to 12 and give an empty string, not a record
    // with five blank fields.
    QVERIFY(catalog.text(0, 5, 1, 0).isEmpty());
    QVERIFY(catalog.text(13, 5, 1, 0).isEmpty());
    QCOMPARE(ErrorTextCatalog::key(12, 7), QString("0012/000007"));
}

// A custom text may start with a kind and a slash. Kind 2 turns type 9 into type 10 through the
// reference argument, kind 1 leaves it at 9, and a value without a kind is used whole.
void TestErrorBanner::customKindTwoTurnsIntoCustomPlc()
{
    displayfixture::writeFile("custom.ini", "[Custom]\nR0012.07=2/Coolant low\nR0012.08=Spindle warm\nR0012.09=1/Oil\n");
    ErrorTextCatalog catalog("error.ini", "custom.ini");
    quint16 type = 9;
    QCOMPARE(catalog.customText(12, 7, type), QString("Coolant low"));
    QCOMPARE(type, quint16(10));
    // The first call left type at 10, so it has to be set back before the next entries are tried.
    type = 9;
    QCOMPARE(catalog.customText(12, 8, type), QString("Spindle warm"));
    QCOMPARE(catalog.customText(12, 9, type), QString("Oil"));
    QCOMPARE(type, quint16(9));
    // text() applies the same change by itself: asked for type 9, it names the record after
    // section [Type10].
    const QStringList f = fields(catalog.text(9, 12, 7, 0));
    QCOMPARE(f.at(0), QString("Custom PLC"));
    QCOMPARE(f.at(4), QString("Coolant low"));
}

void TestErrorBanner::missingOrCorruptFileGivesBuiltinNames_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("present");
    QTest::newRow("missing") << QByteArray() << false;
    // The data starts with a zero byte. A QByteArray built from a plain C string would end there
    // and be empty.
    QTest::newRow("binary garbage") << displayfixture::raw("\x00\xff\xfe[[[\n=\x01\x02\n[Type03\n") << true;
    QTest::newRow("broken groups") << QByteArray("[Type03\n0012/000007\n===\n[]\n") << true;
}

void TestErrorBanner::missingOrCorruptFileGivesBuiltinNames()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, present);
    // init() has just written a good error.ini, which the "missing" row would otherwise find.
    QFile::remove("error.ini");
    if (present)
        displayfixture::writeFile("error.ini", contents);
    ErrorTextCatalog catalog("error.ini", QString());
    const QStringList f = fields(catalog.text(3, 12, 7, 0));
    QCOMPARE(f.size(), 5);
    QCOMPARE(f.at(0), QString("MOTION"));
    QCOMPARE(f.at(1), QString("0012"));

    NErrorDisplay banner;
    QList<int> values = {3, 12, 7, 0, 0, 0};
    banner.updateValues(values);
    QVERIFY(!banner.isHidden());
    // The banner still shows the error when no text is found: name and numbers stay, and the
    // detail between its label and the time is blank.
    QVERIFY(banner.bannerText().contains(QString::fromUtf8(" 类型:MOTION 主错误号:0012 副错误号:000007 详细: 时间:")));
}

void TestErrorBanner::recordLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("five fields") << "MOTION/0012/000007/2026.01.02-03:04:05/Following error"
                                 << QString::fromUtf8(" 类型:MOTION 主错误号:0012 副错误号:000007 详细:Following error 时间:2026.01.02-03:04:05");
    // The detail "A/B" makes six parts instead of five, so the record comes back unchanged,
    // without labels.
    QTest::newRow("slash in detail: raw") << "MOTION/0012/000007/2026.01.02-03:04:05/A/B"
                                          << "MOTION/0012/000007/2026.01.02-03:04:05/A/B";
    QTest::newRow("empty") << "" << "";
}

void TestErrorBanner::recordLines()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(NErrorDisplay::recordLine(text), line);
}

void TestErrorBanner::addressList()
{
    NErrorDisplay banner;
    // Six addresses in two runs of three, as many as the values that updateValues() takes.
    QCOMPARE(banner.addressList(), QList<int>({20240, 20241, 20242, 110060, 110061, 110062}));
    QVERIFY(banner.isHidden());
    QCOMPARE(banner.minimumHeight(), 25);
}

void TestErrorBanner::zerosHideAndStop()
{
    NErrorDisplay banner;
    // updateValues() removes its six values from the front of the caller's list and leaves the 9.
    // That is why the tests fill the list again before each further call.
    QList<int> values = {0, 0, 0, 0, 0, 0, 9};
    banner.updateValues(values);
    QCOMPARE(values, QList<int>({9}));
    QVERIFY(banner.isHidden());
    QVERIFY(!banner.isScrolling());
    QVERIFY(banner.bannerText().isEmpty());

    values = {2, 5, 1, 0, 0, 0};
    banner.updateValues(values);
    QVERIFY(banner.isScrolling());
    QVERIFY(!banner.isHidden());
    values = {0, 0, 0, 0, 0, 0};
    banner.updateValues(values);
    QVERIFY(banner.isHidden());
    QVERIFY(!banner.isScrolling());
}

void TestErrorBanner::onlyErrorB()
{
    NErrorDisplay banner;
    QList<int> values = {0, 0, 0, 2, 5, 1};
    banner.updateValues(values);
    QVERIFY(banner.bannerText().startsWith(QString::fromUtf8(" 类型:PLC 主错误号:0005 副错误号:000001 详细:Door open 时间:")));
    // One type label means that the empty first group adds no blank record in front of the second.
    QCOMPARE(banner.bannerText().count(QString::fromUtf8("类型")), 1);
}

void TestErrorBanner::typeZeroWithMainNumberCounts()
{
    NErrorDisplay banner;
    // Type 0 has no text, but the main number 3 is enough to show the banner. Visibility follows
    // the numbers, not the text.
    QList<int> values = {0, 3, 0, 0, 0, 0};
    banner.updateValues(values);
    QVERIFY(!banner.isHidden());
    QVERIFY(banner.bannerText().isEmpty());
}

void TestErrorBanner::typeChangeAloneKeepsText()
{
    NErrorDisplay banner;
    QList<int> values = {2, 5, 1, 0, 0, 0};
    banner.updateValues(values);
    const QString text = banner.bannerText();
    // Moves the banner off step 0, so that a restart of the scrolling can be told from no change.
    for (int i = 0; i < 5; ++i)
        banner.updateIndex();
    // Only the type changes, from 2 to 3. The text keeps the name PLC and the scrolling goes on,
    // since a new text is made when the main or sub number changes, as the next update does with
    // sub number 2.
    values = {3, 5, 1, 0, 0, 0};
    banner.updateValues(values);
    QCOMPARE(banner.bannerText(), text);
    QCOMPARE(banner.step(), 5);
    values = {3, 5, 2, 0, 0, 0};
    banner.updateValues(values);
    QCOMPARE(banner.step(), 0);
    QVERIFY(banner.bannerText().contains("MOTION"));
}

void TestErrorBanner::shortListTakesNothing()
{
    NErrorDisplay banner;
    // One value short of the six needed: nothing is taken from the list and the banner stays
    // hidden.
    QList<int> values = {2, 5, 1, 0, 0};
    banner.updateValues(values);
    QCOMPARE(values.size(), 5);
    QVERIFY(banner.isHidden());
}

void TestErrorBanner::hiddenErrorComesBackWithEarlierText()
{
    NErrorDisplay banner;
    QList<int> values = {2, 5, 1, 0, 0, 0};
    banner.updateValues(values);
    const QString text = banner.bannerText();
    banner.updateIndex();
    banner.updateIndex();
    // Zeros hide the banner but keep its text and step. When the same numbers return, it goes on
    // from step 2 with the earlier text, including the earlier time.
    values = {0, 0, 0, 0, 0, 0};
    banner.updateValues(values);
    values = {2, 5, 1, 0, 0, 0};
    banner.updateValues(values);
    QCOMPARE(banner.bannerText(), text);
    QCOMPARE(banner.step(), 2);
    QVERIFY(banner.isScrolling());
}

// The text restarts at the right edge after it moved its length plus 49
// character widths: each step is one timer tick and one paint.
void TestErrorBanner::scrollSteps()
{
    NErrorDisplay banner;
    banner.resize(400, 25);
    QList<int> values = {4, 3, 300, 0, 0, 0};
    banner.updateValues(values);
    const int length = banner.bannerText().size();
    QVERIFY(length > 0);
    int steps = 0;
    // The five extra rounds let a late restart show. If none comes, steps stays 0 and the
    // comparison below fails instead of the loop running on.
    for (int i = 1; i <= length + NErrorDisplay::kTrailingSteps + 5; ++i) {
        banner.updateIndex();
        // grab() paints the widget although it was never shown, which supplies the paint that
        // belongs to each step.
        banner.grab();
        if (banner.step() == 0) {
            steps = i;
            break;
        }
    }
    // The restart comes one step after the limit is passed. For a text of 60 characters and 49
    // trailing steps, that is step 110.
    QCOMPARE(steps, length + NErrorDisplay::kTrailingSteps + 1);
}

void TestErrorBanner::screenshotTwoRecords()
{
    NErrorDisplay banner;
    banner.resize(1000, 25);
    QList<int> values = {12, 1, 1, 3, 12, 7};
    banner.updateValues(values);
    banner.show();
    // The text starts at the right edge, so it is moved 80 steps into view by hand instead of
    // waiting for the timer.
    for (int i = 0; i < 80; ++i)
        banner.updateIndex();
    const QString path = testenv::screenshot(&banner, "error_banner_two_records");
    QVERIFY(QFile::exists(path));
    QVERIFY(banner.bannerText().contains(QString::fromUtf8("急停按钮已按下")));
    QVERIFY(banner.bannerText().contains("Following error"));
}

QTEST_MAIN(TestErrorBanner)
#include "test_error_banner.moc"
