// The parameter window against a controller that refuses a write at once or
// late, or never answers it, while it answers reads at once, late, not at
// all or with a reply the client cannot read: the page says a refusal as a
// refusal however long it took, silence as silence, an unreadable reply as
// such, and the panels on that controller go on showing its values whenever
// it answers.

#include "cncsim.h"
#include "splitform.h"
#include "tunebook.h"
#include "tunebookfixture.h"

#include <QStatusBar>
#include <QtTest>

#include <memory>

using namespace tunebookfixture;

namespace {

constexpr int kValueColumn = 1;
// usr13 on channel 1, the second row of the first page.
constexpr int kRow = 1;
constexpr int32_t kVar = 1000013;
// Request codes of the older revision's reads and writes.
constexpr int kReadCode = 'B';
constexpr int kWriteCode = 'D';
// How a request is answered: at once (0), that many ms late, or never.
constexpr int kNever = -1;
// Long enough for a read that gives up, the pause and one more read.
constexpr int kRecoverMs = 3 * splitForm::NotAnsweringPauseMs + 10000;

// One module, one page of `rows` rows usr100, usr101, ... with a Value column.
QByteArray longPage(int rows)
{
    QByteArray objects;
    for (int r = 0; r < rows; ++r)
        objects += QByteArray("<Object><Address>usr") + QByteArray::number(100 + r) +
                   "</Address><Name>n</Name><Value>0</Value><Type>int32</Type><Access>rw</Access></Object>";
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<TunebookInf><version>0x1001</version><Module Size="0x1"><Function Id="0x1" Name="Long"><SubFunction Name="Rows">
<Display Size="0x2"><SubItem>Name</SubItem><SubItem>Value</SubItem></Display>)" +
           objects + "</SubFunction></Function></Module></TunebookInf>\n";
}

}  // namespace

class TestTunebookRefusals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void writeFailureSaidAsTheControllerAnswered_data();
    void writeFailureSaidAsTheControllerAnswered();
    void pasteOverSeveralFrames_data();
    void pasteOverSeveralFrames();
    void unreadableReadReplyIsAnAnswer_data();
    void unreadableReadReplyIsAnAnswer();

private:
    // Faults for one request code: refused (`refuse`) or served, at once, `ms`
    // late or never answered.
    bool setReplies(int code, int ms, bool refuse);

    CncSim sim;
};

void TestTunebookRefusals::initTestCase()
{
    QVERIFY(sim.start());
}

void TestTunebookRefusals::init()
{
    installDefinition();
    QFile::remove("dialogProtocol.ini");
    QVERIFY(sim.clearFaults());
    QVERIFY(sim.setVar(kVar, 11));
}

void TestTunebookRefusals::cleanup()
{
    QVERIFY(sim.clearFaults());
}

bool TestTunebookRefusals::setReplies(int code, int ms, bool refuse)
{
    const QJsonObject which{{"service", "protocol"}, {"request", code}};
    if (ms == kNever)
        return sim.setFault("drop", 0, which);
    if (refuse && !sim.setFault("error", 0, which))
        return false;
    if (ms == 0)
        return true;
    QJsonObject late = which;
    late.insert("ms", ms);
    return sim.setFault("delay", 0, late);
}

void TestTunebookRefusals::writeFailureSaidAsTheControllerAnswered_data()
{
    QTest::addColumn<int>("writeMs");
    QTest::addColumn<int>("readMs");
    const QList<QPair<const char*, int>> writes{
        {"refused at once", 0}, {"refused 300 ms late", 300}, {"refused 1.5 s late", 1500}, {"unanswered", kNever}};
    const QList<QPair<const char*, int>> reads{{"at once", 0}, {"600 ms late", 600}, {"never", kNever}};
    for (const auto& write : writes) {
        for (const auto& read : reads)
            QTest::addRow("write %s, reads answered %s", write.first, read.first) << write.second << read.second;
    }
}

void TestTunebookRefusals::writeFailureSaidAsTheControllerAnswered()
{
    QFETCH(int, writeMs);
    QFETCH(int, readMs);
    auto window = std::make_unique<Tunebook>(nullptr, sim.host());
    window->resize(660, 420);
    window->show();
    for (int i = 0; i < 2; ++i)
        action(window.get(), "增加显示窗口")->trigger();
    const QList<splitForm*> panels = window->panels();
    QCOMPARE(panels.size(), 2);
    for (splitForm* panel : panels)
        QTRY_COMPARE(cell(panel->currentTable(), kRow, kValueColumn), QString("11"));

    QVERIFY(setReplies(kWriteCode, writeMs, true));
    QVERIFY(setReplies(kReadCode, readMs, false));
    splitForm* edited = panels.at(0);
    answerValueEditor("777", true);
    QMetaObject::invokeMethod(edited, "onVarTableCellClicked", Q_ARG(int, kRow), Q_ARG(int, kValueColumn));

    const QString reason = writeMs == kNever ? "设备无应答" : "设备拒绝";
    QCOMPARE(window->statusBar()->currentMessage(), "写入usr13=777失败：" + reason);
    QCOMPARE(edited->currentTable()->item(kRow, kValueColumn)->toolTip(), "写入777失败：" + reason);
    QCOMPARE(deviceLabel(edited), reason + ":" + sim.host());
    QCOMPARE(cell(edited->currentTable(), kRow, kValueColumn), QString("11"));
    if (writeMs != kNever)
        QCOMPARE(sim.var(kVar), 11);
    if (readMs == 0 && writeMs == 0)
        testenv::screenshot(window.get(), "tunebook_write_refused_reads_answered");

    QVERIFY(sim.setVar(kVar, 12));
    if (writeMs != kNever && readMs != kNever) {
        // The controller answered every request: no panel waits, the very
        // next poll of each shows its value.
        for (splitForm* panel : panels) {
            QMetaObject::invokeMethod(panel, "updataTimeOutFunction");
            QCOMPARE(cell(panel->currentTable(), kRow, kValueColumn), QString("12"));
            QVERIFY(panel->isAnswering());
            QCOMPARE(deviceLabel(panel), "当前设备:" + sim.host());
        }
    }
    // Once it answers reads again, every panel shows its values again.
    QVERIFY(sim.clearFaults());
    QVERIFY(sim.setVar(kVar, 13));
    for (splitForm* panel : panels) {
        QTRY_COMPARE_WITH_TIMEOUT(cell(panel->currentTable(), kRow, kValueColumn), QString("13"), kRecoverMs);
        QTRY_VERIFY(panel->isAnswering());
        QCOMPARE(deviceLabel(panel), "当前设备:" + sim.host());
    }
}

void TestTunebookRefusals::pasteOverSeveralFrames_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<bool>("refuse");
    QTest::newRow("first frame refused") << 1 << true;
    QTest::newRow("first frame unanswered") << 1 << false;
    QTest::newRow("second frame refused") << 2 << true;
    QTest::newRow("second frame unanswered") << 2 << false;
}

// More values than one write frame holds go out as several frames, and the
// write ends at the first that fails: its answer is said, not an earlier
// frame's, and only for the values from that frame on, whose cells keep
// their marks until they are written.
void TestTunebookRefusals::pasteOverSeveralFrames()
{
    QFETCH(int, frame);
    QFETCH(bool, refuse);
    const int rows = 40;
    installDefinition(longPage(rows));
    for (int r = 0; r < rows; ++r)
        QVERIFY(sim.setVar(1000100 + r, r == 0 ? 5 : 0));
    Tunebook window(nullptr, sim.host());
    window.resize(660, 420);
    window.show();
    action(&window, "增加显示窗口")->trigger();
    splitForm* panel = window.panels().at(0);
    QTableWidget* table = panel->currentTable();
    QCOMPARE(table->rowCount(), rows);
    QTRY_COMPARE(cell(table, 0, kValueColumn), QString("5"));

    const QJsonObject which{{"service", "protocol"}, {"request", kWriteCode}};
    QVERIFY(sim.setFault(refuse ? "error" : "drop", frame, which));
    QStringList texts;
    for (int r = 0; r < rows; ++r)
        texts.append(QString::number(1000 + r));
    QMetaObject::invokeMethod(&window, "splitFormCopyFunction", Q_ARG(QStringList, texts));
    focusTable(panel);
    table->setCurrentCell(0, kValueColumn);
    QMetaObject::invokeMethod(panel, "pasteColumData");

    // The frame that failed holds values 31 on; those before it were taken.
    const int taken = frame == 2 ? 31 : 0;
    const QString reason = refuse ? "设备拒绝" : "设备无应答";
    QCOMPARE(window.statusBar()->currentMessage(),
             QString("写入usr%1起%2个值失败：%3").arg(100 + taken).arg(rows - taken).arg(reason));
    QCOMPARE(deviceLabel(panel), reason + ":" + sim.host());
    auto failedMark = [&](int row) { return "写入" + texts.at(row) + "失败：" + reason; };
    for (int r = 0; r < rows; ++r) {
        if (r < taken) {
            QCOMPARE(cell(table, r, kValueColumn), texts.at(r));
            QCOMPARE(table->item(r, kValueColumn)->toolTip(), QString());
            QCOMPARE(sim.var(1000100 + r), 1000 + r);
        } else {
            QCOMPARE(table->item(r, kValueColumn)->toolTip(), failedMark(r));
        }
    }
    if (refuse)
        QCOMPARE(sim.var(1000100 + taken), taken ? 0 : 5);

    // Polls show what the controller holds and keep the marks of the
    // values it did not take.
    QVERIFY(sim.clearFaults());
    QVERIFY(sim.setVar(1000139, 7));
    QVERIFY(sim.setVar(1000100, 6));
    QTRY_COMPARE_WITH_TIMEOUT(cell(table, 0, kValueColumn), QString("6"), kRecoverMs);
    QTRY_VERIFY(panel->isAnswering());
    QCOMPARE(cell(table, rows - 1, kValueColumn), QString("7"));
    for (int r = taken; r < rows; ++r)
        QCOMPARE(table->item(r, kValueColumn)->toolTip(), failedMark(r));

    // An edit of a marked cell writes it and clears its mark alone.
    answerValueEditor("42", true);
    QMetaObject::invokeMethod(panel, "onVarTableCellClicked", Q_ARG(int, rows - 1), Q_ARG(int, kValueColumn));
    QCOMPARE(sim.var(1000139), 42);
    QCOMPARE(table->item(rows - 1, kValueColumn)->toolTip(), QString());
    QCOMPARE(table->item(rows - 2, kValueColumn)->toolTip(), failedMark(rows - 2));
    // The same paste taken whole clears every mark.
    focusTable(panel);
    table->setCurrentCell(0, kValueColumn);
    QMetaObject::invokeMethod(panel, "pasteColumData");
    QCOMPARE(window.statusBar()->currentMessage(), QString());
    for (int r = 0; r < rows; ++r) {
        QCOMPARE(table->item(r, kValueColumn)->toolTip(), QString());
        QCOMPARE(sim.var(1000100 + r), 1000 + r);
    }
}

void TestTunebookRefusals::unreadableReadReplyIsAnAnswer_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("a count of 3 with one value") << QByteArray("420300000001");
    QTest::newRow("the code byte alone") << QByteArray("42");
}

// A reply that came and could not be read is an answer: the panels say so,
// pause nothing, and show the controller's values once it answers again.
void TestTunebookRefusals::unreadableReadReplyIsAnAnswer()
{
    QFETCH(QByteArray, reply);
    Tunebook window(nullptr, sim.host());
    window.resize(660, 420);
    window.show();
    for (int i = 0; i < 2; ++i)
        action(&window, "增加显示窗口")->trigger();
    const QList<splitForm*> panels = window.panels();
    for (splitForm* panel : panels)
        QTRY_COMPARE(cell(panel->currentTable(), kRow, kValueColumn), QString("11"));

    QVERIFY(sim.setFault("reply", 0, {{"service", "protocol"}, {"request", kReadCode}, {"hex", QString(reply)}}));
    QVERIFY(sim.setVar(kVar, 77));
    for (splitForm* panel : panels) {
        QMetaObject::invokeMethod(panel, "updataTimeOutFunction");
        QCOMPARE(deviceLabel(panel), "设备应答无法识别:" + sim.host());
        QVERIFY(!panel->isAnswering());
        QCOMPARE(cell(panel->currentTable(), kRow, kValueColumn), QString("11"));
    }
    testenv::screenshot(&window, "tunebook_read_reply_unreadable");
    // No panel waits: each poll asks the controller.
    QVERIFY(sim.clearReceived());
    for (splitForm* panel : panels)
        QMetaObject::invokeMethod(panel, "updataTimeOutFunction");
    QCOMPARE(sim.received("protocol").size(), panels.size());

    QVERIFY(sim.clearFaults());
    for (splitForm* panel : panels) {
        QMetaObject::invokeMethod(panel, "updataTimeOutFunction");
        QCOMPARE(cell(panel->currentTable(), kRow, kValueColumn), QString("77"));
        QVERIFY(panel->isAnswering());
        QCOMPARE(deviceLabel(panel), "当前设备:" + sim.host());
    }
}

QTEST_MAIN(TestTunebookRefusals)
#include "test_tunebook_refusals.moc"
