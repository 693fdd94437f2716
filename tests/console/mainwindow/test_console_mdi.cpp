// The MDI dock's files and transfers against the simulator: files in any
// encoding keep their bytes unless the user edits their tab, and an edited
// one goes back in its own encoding; GO sends the whole text also when polls
// were queued ahead of it at a low Max FPS.

#include "consolerig.h"
#include "mdidockwidget.h"
#include "textshaper.h"

#include <QJsonObject>
#include <QTextCodec>

#include <memory>

using testenv::readFile;
using testenv::writeFile;

namespace {

QByteArray gbk(const QString& text)
{
    return QTextCodec::codecForName("GB18030")->fromUnicode(text);
}

struct MdiFile {
    QString name;
    QByteArray bytes;
};

// Tab files of every kind a shop has: GBK with CRLF (the MDI tab), Latin-1,
// GBK, UTF-8 with a byte-order mark, lone carriage returns (shown
// read-only), and a file missing when the console starts.
QList<MdiFile> mdiFiles()
{
    return {
        {"MDI.cnc", gbk(QString::fromUtf8("(零件一)\r\nG01 X10 F200\r\n"))},
        {"latin1.cnc", QByteArray("(Fr\xe4se \xd8 10 mm)\nG00 X1 Y2\n(\xe9tape 2)\n")},
        {"gbk.cnc", gbk(QString::fromUtf8("(粗加工)\nG01 Z-1\n(精加工)\n"))},
        {"bom.cnc", QByteArray("\xef\xbb\xbf(t\xc3\xaate)\nG02 X1\n")},
        {"lonecr.cnc", QByteArray("G01 X1\rG01 X2\r\nG01 X3\n")},
    };
}

// The program folder with the files and their tabs; the missing file's tab
// comes last.
QString prepareMdiFolder(const QString& name)
{
    const QString dir = consolerig::prepareFolders(name);
    QSettings s(dir + "/dialogProtocol.ini", QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    int key = 0;
    for (const MdiFile& f : mdiFiles()) {
        writeFile(dir + '/' + f.name, f.bytes);
        if (f.name != "MDI.cnc")
            s.setValue(QString("/mdiInformation/display%1").arg(key++), dir + '/' + f.name);
    }
    s.setValue(QString("/mdiInformation/display%1").arg(key), dir + "/missing.cnc");
    return dir;
}

int tabOf(MDIDockWidget* dock, const QString& name)
{
    for (int i = 0; i < dock->tabs()->count(); ++i) {
        if (dock->tabs()->tabText(i) == name)
            return i;
    }
    return -1;
}

Textshaper* editorOf(MDIDockWidget* dock, const QString& name)
{
    return qobject_cast<Textshaper*>(dock->tabs()->widget(tabOf(dock, name)));
}

void verifyUnchanged(const QString& dir)
{
    for (const MdiFile& f : mdiFiles())
        QVERIFY2(readFile(dir + '/' + f.name) == f.bytes, qPrintable(f.name + ": " + testenv::toHex(readFile(dir + '/' + f.name))));
}

// Runs GO on the tab and waits for the transfer to end; the simulator's MDI
// text, or "<failed>" when the console gave up.
QByteArray go(Relaydesk& window, CncSim& sim, int tab, int timeoutMs = 20000)
{
    window.mdi()->tabs()->setCurrentIndex(tab);
    auto* go = window.mdi()->findChild<QPushButton*>("MDIGo");
    go->click();
    if (!QTest::qWaitFor([&] { return go->isEnabled(); }, timeoutMs))
        return "<still running>";
    if (window.toolMessageText().contains("MDI transfer failed"))
        return "<failed>";
    const QJsonObject mdi = sim.mdi();
    if (!mdi.value("ended").toBool())
        return "<not ended>";
    return mdi.value("text").toString().toLatin1();
}

}  // namespace

class TestConsoleMdi : public QObject
{
    Q_OBJECT
private slots:
    void untouchedFilesKeepTheirBytes();
    void editedFilesKeepTheirEncoding();
    void goAfterQueuedPollsAtLowFps();
    void lateAcceptedStartIsClosed();
};

void TestConsoleMdi::untouchedFilesKeepTheirBytes()
{
    const QString dir = prepareMdiFolder("mdi_untouched");
    CncSim sim;
    QVERIFY(sim.start() && consolerig::setSimValues(sim));
    {
        auto window = std::make_unique<Relaydesk>();
        MDIDockWidget* dock = window->mdi();
        QCOMPARE(dock->tabs()->count(), 6);
        QCOMPARE(editorOf(dock, "latin1")->toPlainText(), QString::fromUtf8("(Fräse Ø 10 mm)\nG00 X1 Y2\n(étape 2)\n"));
        QCOMPARE(editorOf(dock, "gbk")->toPlainText(), QString::fromUtf8("(粗加工)\nG01 Z-1\n(精加工)\n"));
        QCOMPARE(editorOf(dock, "bom")->toPlainText(), QString::fromUtf8("(tête)\nG02 X1\n"));
        QVERIFY(!editorOf(dock, "gbk")->isReadOnly());
        // Lone carriage returns would not survive the editor: shown read-only
        // and said so on the tab.
        QVERIFY(editorOf(dock, "lonecr")->isReadOnly());
        QVERIFY(dock->tabs()->tabToolTip(tabOf(dock, "lonecr")).startsWith(QString::fromUtf8("只读")));
        window->show();
        consolerig::connectTo(*window, sim.host());
        QVERIFY(consolerig::pageFollows(*window, sim, 1));
        // The missing file turns up while the console runs (a drive mounted
        // late): its empty tab must not overwrite it.
        QVERIFY(writeFile(dir + "/missing.cnc", "KEEP\n"));

        // GO on another tab sends its text and writes no file.
        QCOMPARE(go(*window, sim, tabOf(dock, "latin1")),
                 QString::fromUtf8("(Fräse Ø 10 mm)\nG00 X1 Y2\n(étape 2)\n").toUtf8());
        verifyUnchanged(dir);
        QCOMPARE(go(*window, sim, 0), QString::fromUtf8("(零件一)\nG01 X10 F200\n").toUtf8());
        verifyUnchanged(dir);
    }
    verifyUnchanged(dir);
    QCOMPARE(readFile(dir + "/missing.cnc"), QByteArray("KEEP\n"));
}

void TestConsoleMdi::editedFilesKeepTheirEncoding()
{
    const QString dir = prepareMdiFolder("mdi_edited");
    QFile::remove(dir + "/missing.cnc");
    {
        Relaydesk window;
        MDIDockWidget* dock = window.mdi();
        const QString added = QString::fromUtf8("(Ende é 完)\n");
        for (const char* name : {"MDI", "gbk", "bom", "latin1"}) {
            Textshaper* editor = editorOf(dock, name);
            editor->moveCursor(QTextCursor::End);
            editor->insertPlainText(added);
        }
        // Typed into the tab of the file that was missing: created.
        editorOf(dock, "missing")->insertPlainText("G04\n");
        // Latin-1 cannot hold the Chinese character: the file is left as it
        // was rather than garbled; without it the edit goes back in Latin-1.
        Textshaper* latin1 = editorOf(dock, "latin1");
        QVERIFY(!latin1->saveFile());
        QVERIFY(latin1->errorString().contains("ISO-8859-1"));
        QCOMPARE(readFile(dir + "/latin1.cnc"), mdiFiles().at(1).bytes);
        latin1->textCursor().deletePreviousChar();
        latin1->textCursor().deletePreviousChar();
        latin1->textCursor().deletePreviousChar();
    }
    QCOMPARE(readFile(dir + "/latin1.cnc"), QByteArray("(Fr\xe4se \xd8 10 mm)\nG00 X1 Y2\n(\xe9tape 2)\n(Ende \xe9 "));
    QCOMPARE(readFile(dir + "/gbk.cnc"), gbk(QString::fromUtf8("(粗加工)\nG01 Z-1\n(精加工)\n(Ende é 完)\n")));
    QCOMPARE(readFile(dir + "/MDI.cnc"), gbk(QString::fromUtf8("(零件一)\r\nG01 X10 F200\r\n(Ende é 完)\r\n")));
    QCOMPARE(readFile(dir + "/bom.cnc"),
             QByteArray("\xef\xbb\xbf(t\xc3\xaate)\nG02 X1\n") + QString::fromUtf8("(Ende é 完)\n").toUtf8());
    QCOMPARE(readFile(dir + "/lonecr.cnc"), QByteArray("G01 X1\rG01 X2\r\nG01 X3\n"));
    QCOMPARE(readFile(dir + "/missing.cnc"), QByteArray("G04\n"));
}

// Polls queued ahead of GO at Max FPS 2 are answered before the start goes
// out and say nothing about the transfer: the text reaches the controller
// whole and ends.
void TestConsoleMdi::goAfterQueuedPollsAtLowFps()
{
    consolerig::prepareFolders("mdi_low_fps");
    CncSim sim;
    QVERIFY(sim.start() && consolerig::setSimValues(sim));
    Relaydesk window;
    window.show();
    consolerig::connectTo(window, sim.host(), 2);
    QVERIFY(consolerig::pageFollows(window, sim, 1, 20000));
    auto* editor = qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0));
    const QByteArray text = QByteArray("G01 X10 Y-5 F1000\n").repeated(20);
    editor->setPlainText(QString::fromLatin1(text));
    for (int i = 0; i < 3; ++i)
        window.form()->actionPageDown->trigger();
    QCOMPARE(go(window, sim, 0, 60000), text);
    QVERIFY(consolerig::pageFollows(window, sim, 2, 20000));
}

// The controller answers the start with read replies until the console
// gives the transfer up, then accepts the start after all: the console
// closes that transfer, which holds no text, with the end request.
void TestConsoleMdi::lateAcceptedStartIsClosed()
{
    consolerig::prepareFolders("mdi_late_start");
    CncSim sim;
    QVERIFY(sim.start() && consolerig::setSimValues(sim));
    Relaydesk window;
    window.show();
    consolerig::connectTo(window, sim.host());
    QVERIFY(consolerig::pageFollows(window, sim, 1));
    editorOf(window.mdi(), "MDI")->setPlainText("G01 X1\n");
    const int first = sim.received("protocol").size();
    QVERIFY(sim.setFault("reply", 1, {{"hex", "46 01 00"}, {"request", 0x64}}));
    QCOMPARE(go(window, sim, 0), QByteArray("<failed>"));
    QVERIFY(sim.setFault("reply", 1, {{"hex", "64 01 01 05 00"}, {"request", 0x46}}));
    QStringList steps;
    QVERIFY(QTest::qWaitFor(
        [&] {
            steps.clear();
            for (const QByteArray& pdu : consolerig::requestsSince(sim, first)) {
                if (pdu.startsWith('d'))
                    steps << testenv::toHex(pdu.left(2));
            }
            return steps.size() >= 2;
        },
        5000));
    QCOMPARE(steps, (QStringList{"64 01", "64 04"}));
    QVERIFY(consolerig::pageFollows(window, sim, 2, 5000));
}

QTEST_MAIN(TestConsoleMdi)
#include "test_console_mdi.moc"
