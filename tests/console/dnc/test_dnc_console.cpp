// The DNC page of the whole console: choosing "DNC" while connected by TCP
// connects the dock to the controller, and a 5 MB program is drip-fed end to
// end through memory-full waits while the running view follows the line the
// controller executes (variables 20229 and 20228 in the console's poll).

#include "../mainwindow/consolerig.h"
#include "codedisplay.h"
#include "dncrig.h"
#include "ntransmissionmode.h"

#include <QFileDialog>

using CODE_DISPLAY::CodeDisplay;

namespace {

// A sanitized debug build feeds a smaller program the same way.
#ifndef CNC_DNC_PROGRAM_KB
#define CNC_DNC_PROGRAM_KB (5 * 1024)
#endif
constexpr int kProgramBytes = CNC_DNC_PROGRAM_KB * 1024;

// Numbered lines of about 40 bytes: a line's number is its own.
QByteArray bigProgram(int size, int& lines)
{
    QByteArray text;
    text.reserve(size + 64);
    lines = 0;
    while (text.size() < size) {
        ++lines;
        text += "N" + QByteArray::number(lines).rightJustified(7, '0') + " G01 X"
                + QByteArray::number(lines % 1000) + ".250 Y-12.5 F1500\n";
    }
    return text;
}

// The line the view highlights, by its gutter number.
int shownLine(const CodeDisplay* view)
{
    return view->lineOffset() + view->currentRow();
}

}  // namespace

class TestDncConsole : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void dncPageDripFeedsALargeProgram();

private:
    CncSim m_sim;
};

void TestDncConsole::initTestCase()
{
    consolerig::prepareFolders("dncconsole");
    QVERIFY(m_sim.start());
    QVERIFY(consolerig::setSimValues(m_sim));
}

void TestDncConsole::dncPageDripFeedsALargeProgram()
{
    Relaydesk window;
    window.resize(1200, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    consolerig::answerConnect(m_sim.host());
    window.on_actionConnect_triggered();
    QTRY_VERIFY_WITH_TIMEOUT(window.channel() && window.channel()->state() == 3, 10000);

    window.onVarTypeChannged(Relaydesk::DncPage, VarDisplayTable::VarType(0));
    DncTransWidget* dock = window.dnc();
    QVERIFY(dock);
    QVERIFY(dock->isVisible());
    dncrig::DockForm form(dock);
    QVERIFY(!window.table()->isVisible());
    QCOMPARE(form.ipAddress->text(), m_sim.host());
    QVERIFY(dock->isConnected());
    QCOMPARE(dock->windowTitle(), QStringLiteral("connect success!"));
    QVERIFY(window.pollAddressList().contains(20229));

    int lines = 0;
    const QByteArray text = bigProgram(kProgramBytes, lines);
    const QString path = dncrig::writeProgram("big.cnc", text);
    testenv::answerNextModal([path](QWidget* w) {
        if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    QTest::mouseClick(form.openFile, Qt::LeftButton);
    QCOMPARE(dock->filePath(), path);

    // A small memory: the program runs slower than the feed, and each time
    // the feed waits, it executes a memory's worth at once.
    constexpr int kCapacity = kProgramBytes / 10;
    QVERIFY(m_sim.control({{"cmd", "dnc_capacity"}, {"value", kCapacity}}).value("ok").toBool());
    QVERIFY(m_sim.control({{"cmd", "drain"}, {"rate", kProgramBytes / 160}}).value("ok").toBool());
    int waits = 0;
    QList<int> followed;
    connect(dock, &QWidget::windowTitleChanged, this, [&](const QString& title) {
        if (title == QStringLiteral("sendRequestSendNextCmd")) {
            ++waits;
            m_sim.control({{"cmd", "drain"}, {"bytes", kCapacity * 3 / 4}});
        }
    });
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
        const int line = shownLine(dock->runningView());
        if (followed.isEmpty() || followed.last() != line)
            followed << line;

    });
    sampler.start(50);

    QTest::mouseClick(form.send2Cnc, Qt::LeftButton);
    QVERIFY2(dncrig::waitFor([&] { return dock->windowTitle() == dncrig::kDone; }, 240000),
             qPrintable(dock->windowTitle()));
    testenv::screenshot(&window, "dnc_page_transfer_done");

    // The controller executes the rest; the running view arrives at the end.
    QVERIFY(m_sim.control({{"cmd", "drain"}}).value("ok").toBool());
    QVERIFY2(dncrig::waitFor([&] { return shownLine(dock->runningView()) == lines; }, 60000),
             qPrintable(QString::number(shownLine(dock->runningView()))));
    sampler.stop();
    const QStringList rows = dock->runningView()->getTxt().split('\n');
    QCOMPARE(rows.at(dock->runningView()->currentRow() - 1).toLatin1(),
             text.mid(text.lastIndexOf('\n', text.size() - 2) + 1).trimmed());

    QVERIFY2(waits >= 2, qPrintable(QString::number(waits)));
    QVERIFY2(followed.size() >= 4, qPrintable(QString::number(followed.size())));
    for (int i = 1; i < followed.size(); ++i)
        QVERIFY2(followed.at(i) > followed.at(i - 1), "the running line only moves on");
    const QJsonObject dnc = m_sim.dnc();
    QCOMPARE(dnc.value("line").toInt(), lines);
    QVERIFY(dnc.value("text").toString().toLatin1() == text);
    QVERIFY(testenv::readFile(DncTransWidget::sentRecordFile()) == text);
    QCOMPARE(form.transProgress->value(), 100);
    QCOMPARE(dock->bytesSent(), qint64(text.size()));
    testenv::screenshot(&window, "dnc_page_running_end");
}

QTEST_MAIN(TestDncConsole)
#include "test_dnc_console.moc"
