// The MDI dock's files and transfers against the simulator: files in any
// encoding keep their bytes unless the user edits their tab, and an edited
// one goes back in its own encoding; GO sends the whole text also when polls
// were queued ahead of it at a low Max FPS. A save that fails says why, and
// closing the console asks before an edit that cannot be saved is dropped.
// A file that is not UTF-8 is read in the eight-bit encoding its bytes
// point to; the console's language settles bytes that read as well in
// Latin-1 as in GB18030.

#include "consolerig.h"
#include "mdidockwidget.h"
#include "ntransmissionmode.h"
#include "sftpexpolorwindow.h"
#include "textshaper.h"
#include "writerrig.h"

#include <QJsonObject>
#include <QMessageBox>
#include <QTextCodec>

#include <cerrno>
#include <cstring>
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
// GBK, UTF-8 with a byte-order mark, mixed line ends (CR alone among them),
// and a file missing when the console starts.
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

// A fresh program folder with the files, each but "MDI.cnc" on a tab of its
// own and, with `missing`, a last tab whose file does not exist.
QString prepareMdiFolder(const QString& name, const QList<MdiFile>& files = mdiFiles(), bool missing = true)
{
    const QString dir = consolerig::prepareFolders(name);
    QSettings s(dir + "/dialogProtocol.ini", QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    int key = 0;
    for (const MdiFile& f : files) {
        writeFile(dir + '/' + f.name, f.bytes);
        if (f.name != "MDI.cnc")
            s.setValue(QString("/mdiInformation/display%1").arg(key++), dir + '/' + f.name);
    }
    if (missing)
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

void verifyUnchanged(const QString& dir, const QList<MdiFile>& files = mdiFiles())
{
    for (const MdiFile& f : files)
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


// What a message box said and offered.
struct BoxSeen {
    QString text;
    bool offersSave = false;
};

// Answers the next message boxes, one button each, in order.
void answerBoxes(QList<int> buttons, QList<BoxSeen>* seen, const QString& shot = QString())
{
    if (buttons.isEmpty())
        return;
    testenv::answerNextModal([buttons, seen, shot](QWidget* w) mutable {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) {
            qWarning("answerBoxes: not a message box");
            return;
        }
        if (!shot.isEmpty())
            testenv::screenshot(box, shot + QString::number(seen->size()));
        seen->append({box->text(), box->button(QMessageBox::Save) != nullptr});
        testenv::clickMessageBoxButton(box, buttons.takeFirst());
        answerBoxes(buttons, seen, shot);
    });
}

QLabel* noteOf(MDIDockWidget* dock)
{
    return dock->findChild<QLabel*>("saveNote");
}

// A Latin-1 MDI tab whose bytes are also valid GB18030 (each Western letter
// before an ASCII one), a GBK tab with Chinese comments, a Latin-1 tab
// whose one pair of letters reads as a Chinese character as well, and a
// UTF-8 one, in a console set to English or Chinese.
const QByteArray kLatin1Mdi("(St\xfc" "ck)\r\n(L\xe4nge)\r\nG01 X5\r\n");
const QByteArray kEitherMdi("(Gr\xf6\xdf" "e)\nG01 X5\n");

QList<MdiFile> languageFiles()
{
    return {
        {"MDI.cnc", kLatin1Mdi},
        {"gbk.cnc", gbk(QString::fromUtf8("(粗加工)\nG01 Z-1\n"))},
        {"utf8.cnc", QString::fromUtf8("(Länge 完)\nG02 X1\n").toUtf8()},
        {"either.cnc", kEitherMdi},
    };
}

QString prepareLanguageFolder(const QString& name, bool english)
{
    const QString dir = prepareMdiFolder(name, languageFiles(), false);
    QSettings(dir + "/OptionSettingIni/displaySettings.ini", QSettings::IniFormat).setValue("/Language/", english);
    return dir;
}

}  // namespace

class TestConsoleMdi : public QObject
{
    Q_OBJECT
private slots:
    void untouchedFilesKeepTheirBytes();
    void editedFilesKeepTheirEncoding();
    void goAfterQueuedPollsAtLowFps();
    void startAnsweredByAnotherReplyGoesAgain();
    void staleEndLeavesTheTransferRunning();
    void goThatSendsNothingSaysSo_data();
    void goThatSendsNothingSaysSo();
    void failedSaveSaysWhyAndKeepsTheEdit_data();
    void failedSaveSaysWhyAndKeepsTheEdit();
    void closeAsksBeforeDroppingAnEdit();
    void savedWithANoteSaysIt();
    void readOnlyTabSaysSo();
    void eightBitFilesFollowTheLanguage_data();
    void eightBitFilesFollowTheLanguage();
    void characterLatin1LacksIsNotSavedSilently();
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
        // Mixed line ends are kept line by line: the tab can be edited.
        QVERIFY(!editorOf(dock, "lonecr")->isReadOnly());
        QCOMPARE(editorOf(dock, "lonecr")->toPlainText(), QString("G01 X1\nG01 X2\nG01 X3\n"));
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
        for (const char* name : {"MDI", "gbk", "bom", "latin1", "lonecr"}) {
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
    // Each line keeps its end; the added one takes LF (the three kinds tie).
    QCOMPARE(readFile(dir + "/lonecr.cnc"),
             QByteArray("G01 X1\rG01 X2\r\nG01 X3\n") + QString::fromUtf8("(Ende é 完)\n").toUtf8());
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

// The controller answers the start with a read reply: that answers no
// request on the wire, so the start goes again and the text arrives whole;
// an accepted start answering a read later starts nothing.
void TestConsoleMdi::startAnsweredByAnotherReplyGoesAgain()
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
    QCOMPARE(go(window, sim, 0), QByteArray("G01 X1\n"));
    QVERIFY(sim.setFault("reply", 1, {{"hex", "64 01 01 05 00"}, {"request", 0x46}}));
    QVERIFY(consolerig::pageFollows(window, sim, 2, 5000));
    QVERIFY(consolerig::pageFollows(window, sim, 3, 5000));
    QStringList steps;
    for (const QByteArray& pdu : consolerig::requestsSince(sim, first)) {
        if (pdu.startsWith('d'))
            steps << testenv::toHex(pdu.left(2));
    }
    QCOMPARE(steps, (QStringList{"64 01", "64 01", "64 03", "64 04"}));
}

// The end reply of an earlier transfer's close, arriving right after GO,
// answers no request of the new transfer: it goes on and the text arrives
// whole.
void TestConsoleMdi::staleEndLeavesTheTransferRunning()
{
    consolerig::prepareFolders("mdi_stale_end");
    CncSim sim;
    QVERIFY(sim.start() && consolerig::setSimValues(sim));
    Relaydesk window;
    window.show();
    consolerig::connectTo(window, sim.host());
    QVERIFY(consolerig::pageFollows(window, sim, 1));
    const QByteArray text = QByteArray("G01 X10 Y-5 F1000\n").repeated(40);
    editorOf(window.mdi(), "MDI")->setPlainText(QString::fromLatin1(text));
    auto* goButton = window.mdi()->findChild<QPushButton*>("MDIGo");
    goButton->click();
    // No reply is handled before the event loop runs.
    window.mdiTransferEnd();
    QVERIFY(window.mdiTransferRunning());
    QVERIFY(!goButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(goButton->isEnabled(), 10000);
    QCOMPARE(window.toolMessageText(), QString());
    const QJsonObject mdi = sim.mdi();
    QCOMPARE(mdi.value("text").toString().toLatin1(), text);
    QVERIFY(mdi.value("ended").toBool());
}

// GO that sends no text tells the user so: without a link, over a link the
// controller has closed, and when the controller refuses the start. GO is
// given back and nothing but the start reaches the controller. The next GO
// over a sound link sends the text whole and says nothing.
void TestConsoleMdi::goThatSendsNothingSaysSo_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("message");
    const QString notConnected("MDI transfer failed: not connected");
    const QString refused("MDI transfer failed: the controller refused it");
    QTest::newRow("never connected") << "never connected" << notConnected;
    QTest::newRow("link closed") << "close" << notConnected;
    QTest::newRow("start status 1") << "64 01 01 05 01" << refused;
    QTest::newRow("start status 255") << "64 01 01 05 FF" << refused;
    QTest::newRow("start without status") << "64 01 01 05" << refused;
    QTest::newRow("start answered with an error") << "E4" << refused;
}

void TestConsoleMdi::goThatSendsNothingSaysSo()
{
    QFETCH(QString, cause);
    QFETCH(QString, message);
    consolerig::prepareFolders(QString("mdi_nothing_") + QTest::currentDataTag());
    CncSim sim;
    QVERIFY(sim.start() && consolerig::setSimValues(sim));
    Relaydesk window;
    window.resize(1800, 900);
    window.show();
    auto* goButton = window.mdi()->findChild<QPushButton*>("MDIGo");
    const QByteArray text = QByteArray("G01 X10 Y-5 F1000\n").repeated(20);
    editorOf(window.mdi(), "MDI")->setPlainText(QString::fromLatin1(text));
    if (cause != "never connected") {
        consolerig::connectTo(window, sim.host());
        QVERIFY(consolerig::pageFollows(window, sim, 1));
    }
    const int first = sim.received("protocol").size();
    if (cause == "close") {
        QVERIFY(sim.setFault("close", 1, {{"service", "protocol"}}));
        QTRY_VERIFY_WITH_TIMEOUT(window.channel()->state() != 3, 5000);
    } else if (cause != "never connected") {
        QVERIFY(sim.setFault("reply", 1, {{"hex", cause}, {"request", 0x64}}));
    }
    goButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(goButton->isEnabled(), 5000);
    QCOMPARE(window.toolMessageText(), message);
    testenv::screenshot(&window, QString("mdi_nothing_sent_") + QTest::currentDataTag());
    QVERIFY(window.mdi()->pendingText().isEmpty());
    QStringList steps;
    for (const QByteArray& pdu : consolerig::requestsSince(sim, first)) {
        if (pdu.startsWith('d'))
            steps << testenv::toHex(pdu.left(2));
    }
    QCOMPARE(steps, message.contains("refused") ? QStringList{"64 01"} : QStringList());
    QVERIFY(!sim.mdi().value("ended").toBool());

    if (cause == "close" || cause == "never connected") {
        QVERIFY(sim.clearFaults());
        consolerig::connectTo(window, sim.host());
        QVERIFY(consolerig::pageFollows(window, sim, 2));
    }
    QCOMPARE(go(window, sim, 0), text);
    QCOMPARE(window.toolMessageText(), QString());
}

void TestConsoleMdi::failedSaveSaysWhyAndKeepsTheEdit_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("immutable");
    QTest::addColumn<QString>("reason");
    QTest::newRow("encoding") << "latin1" << QString::fromUtf8("(完)\n") << false << "ISO-8859-1";
    // An immutable file: the system's word, as a copy onto it would say.
    QTest::newRow("unwritable") << "gbk" << "G04 P1\n" << true << QString::fromLocal8Bit(strerror(EPERM));
}

// Ctrl+S and GO on a tab whose file cannot take the edit: the user is told
// which file and why, in a box and beside the editor; the file stays as it
// was and the edit stays in the tab. GO still sends what the editor shows.
// Once the cause is gone, Ctrl+S saves and the note goes.
void TestConsoleMdi::failedSaveSaysWhyAndKeepsTheEdit()
{
    QFETCH(QString, tab);
    QFETCH(QString, typed);
    QFETCH(bool, immutable);
    QFETCH(QString, reason);
    const QString dir = prepareMdiFolder(QString("mdi_failed_save_") + QTest::currentDataTag());
    const QString path = dir + '/' + tab + ".cnc";
    const QByteArray before = readFile(path);
    testenv::Immutable lock(immutable ? path : QString());
    if (!lock.ok())
        QSKIP("chattr +i is not available here");
    CncSim sim;
    QVERIFY(sim.start() && consolerig::setSimValues(sim));
    Relaydesk window;
    window.resize(1300, 800);
    window.show();
    consolerig::connectTo(window, sim.host());
    QVERIFY(consolerig::pageFollows(window, sim, 1));
    MDIDockWidget* dock = window.mdi();
    dock->tabs()->setCurrentIndex(tabOf(dock, tab));
    Textshaper* editor = editorOf(dock, tab);
    editor->moveCursor(QTextCursor::End);
    editor->insertPlainText(typed);
    const QString text = editor->toPlainText();

    const QString shot = QString("mdi_save_failed_") + QTest::currentDataTag();
    testenv::clickNextMessageBox(QMessageBox::Ok, shot);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    QVERIFY2(testenv::lastModalText().contains(path) && testenv::lastModalText().contains(reason),
             qPrintable(testenv::lastModalText()));
    QCOMPARE(readFile(path), before);
    QCOMPARE(editor->toPlainText(), text);
    QLabel* note = noteOf(dock);
    QVERIFY(note && note->isVisible());
    QVERIFY2(note->text().startsWith(QString::fromUtf8("未保存")) && note->text().contains(reason),
             qPrintable(note->text()));
    testenv::screenshot(dock, shot + "_dock");

    testenv::clickNextMessageBox(QMessageBox::Ok);
    QCOMPARE(go(window, sim, tabOf(dock, tab)), text.toUtf8());
    QVERIFY2(testenv::lastModalText().contains(path) && testenv::lastModalText().contains(reason),
             qPrintable(testenv::lastModalText()));
    QCOMPARE(readFile(path), before);
    QCOMPARE(editor->toPlainText(), text);
    QVERIFY(note->isVisible());

    lock.lift();
    editor->setPlainText(text.left(text.size() - typed.size()) + "G04 P2\n");
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(readFile(path), before + "G04 P2\n");
    QVERIFY(!note->isVisible());
}

// Closing the console with edits that cannot be saved asks for each: save
// in UTF-8 (offered only when the encoding is what stops the save), discard,
// or cancel. A cancel keeps the console open and every edit, also one the
// user chose to discard in an earlier question.
void TestConsoleMdi::closeAsksBeforeDroppingAnEdit()
{
    const QString dir = prepareMdiFolder("mdi_close");
    const QString latin1 = dir + "/latin1.cnc";
    const QString gbkPath = dir + "/gbk.cnc";
    const QByteArray latin1Bytes("(Fr\xe4se \xd8 1)\r\nG00 X1\r\n");
    QVERIFY(writeFile(latin1, latin1Bytes));
    const QByteArray gbkBytes = readFile(gbkPath);
    testenv::Immutable lock(gbkPath);
    if (!lock.ok())
        QSKIP("chattr +i is not available here");
    auto window = std::make_unique<Relaydesk>();
    window->show();
    MDIDockWidget* dock = window->mdi();
    editorOf(dock, "latin1")->moveCursor(QTextCursor::End);
    editorOf(dock, "latin1")->insertPlainText(QString::fromUtf8("(完)\n"));
    editorOf(dock, "gbk")->insertPlainText("G04 P1\n");
    const QString latin1Text = editorOf(dock, "latin1")->toPlainText();
    const QString gbkText = editorOf(dock, "gbk")->toPlainText();

    QList<BoxSeen> seen;
    answerBoxes({QMessageBox::Discard, QMessageBox::Cancel}, &seen, "mdi_close_question");
    QVERIFY(!window->close());
    QCOMPARE(seen.size(), 2);
    QVERIFY2(seen.at(0).text.contains(latin1) && seen.at(0).offersSave, qPrintable(seen.at(0).text));
    QVERIFY2(seen.at(1).text.contains(gbkPath) && !seen.at(1).offersSave, qPrintable(seen.at(1).text));
    QVERIFY(window->isVisible());
    QCOMPARE(editorOf(dock, "latin1")->toPlainText(), latin1Text);
    QCOMPARE(editorOf(dock, "gbk")->toPlainText(), gbkText);
    QCOMPARE(readFile(latin1), latin1Bytes);
    QCOMPARE(readFile(gbkPath), gbkBytes);

    seen.clear();
    answerBoxes({QMessageBox::Save, QMessageBox::Discard}, &seen);
    QVERIFY(window->close());
    QCOMPARE(seen.size(), 2);
    // In UTF-8 with the file's own line ends.
    const QByteArray utf8 = QString(latin1Text).replace("\n", "\r\n").toUtf8();
    QCOMPARE(readFile(latin1), utf8);
    window.reset();
    QCOMPARE(readFile(latin1), utf8);
    QCOMPARE(readFile(gbkPath), gbkBytes);
}

// A save that succeeded but could not sync the file's folder says so
// beside the editor, naming the file, until the file is written again.
void TestConsoleMdi::savedWithANoteSaysIt()
{
    const QString dir = prepareMdiFolder("mdi_saved_with_note");
    const QString path = dir + "/gbk.cnc";
    Relaydesk window;
    window.resize(1300, 800);
    window.show();
    MDIDockWidget* dock = window.mdi();
    dock->tabs()->setCurrentIndex(tabOf(dock, "gbk"));
    Textshaper* editor = editorOf(dock, "gbk");
    editor->setFocus();
    // Each run writes new text: the second meets the failing sync.
    const QString old = editor->toPlainText();
    QString text;
    const auto save = [&] {
        text = old + QString("G04 P%1\n").arg(text.size());
        editor->setPlainText(text);
        QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    };
    QVERIFY(writerrig::failingCall(dir, "fsync", writerrig::Which::Last, EIO, save));
    QCOMPARE(readFile(path), gbk(text));
    QLabel* note = noteOf(dock);
    QVERIFY(note->isVisible());
    QVERIFY2(note->text().startsWith(QString::fromUtf8("已保存")) && note->text().contains(path)
                 && note->text().contains(QString::fromLocal8Bit(strerror(EIO))),
             qPrintable(note->text()));
    testenv::screenshot(dock, "mdi_saved_with_note");
    // Another tab shows its own state; the next write says nothing more.
    dock->tabs()->setCurrentIndex(tabOf(dock, "latin1"));
    QVERIFY(!note->isVisible());
    dock->tabs()->setCurrentIndex(tabOf(dock, "gbk"));
    QVERIFY(note->isVisible());
    editor->setPlainText(text + "G04 P4\n");
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(readFile(path), gbk(text + "G04 P4\n"));
    QVERIFY(!note->isVisible());
}

// A tab whose file opened read-only (there, but it cannot be read) says so
// beside the editor while it is the current tab.
void TestConsoleMdi::readOnlyTabSaysSo()
{
    const QString dir = prepareMdiFolder("mdi_read_only", mdiFiles(), false);
    QVERIFY(QDir().mkpath(dir + "/unreadable.cnc"));
    QSettings(dir + "/dialogProtocol.ini", QSettings::IniFormat).setValue("/mdiInformation/display9", dir + "/unreadable.cnc");
    Relaydesk window;
    window.resize(1300, 800);
    window.show();
    MDIDockWidget* dock = window.mdi();
    QLabel* note = noteOf(dock);
    QVERIFY(note);
    QVERIFY(!note->isVisible());
    dock->tabs()->setCurrentIndex(tabOf(dock, "unreadable"));
    QVERIFY(editorOf(dock, "unreadable")->isReadOnly());
    QVERIFY(note->isVisible());
    QVERIFY2(note->text().startsWith(QString::fromUtf8("只读")), qPrintable(note->text()));
    testenv::screenshot(dock, "mdi_read_only");
    dock->tabs()->setCurrentIndex(tabOf(dock, "lonecr"));
    QVERIFY(!note->isVisible());
}

void TestConsoleMdi::eightBitFilesFollowTheLanguage_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QByteArray>("codec");
    QTest::newRow("English") << true << QByteArray("ISO-8859-1");
    QTest::newRow("Chinese") << false << QByteArray("GB18030");
}

// A file that is not UTF-8 is read as its bytes point, Latin-1 or GB18030,
// in either language; one that reads as well either way as Latin-1 in
// English and as GB18030 in Chinese; in the MDI tabs and in the SFTP page's
// editor alike. UTF-8 files are UTF-8 in both. GO sends the text as shown,
// in UTF-8, and no file changes a byte.
void TestConsoleMdi::eightBitFilesFollowTheLanguage()
{
    QFETCH(bool, english);
    QFETCH(QByteArray, codec);
    const QString dir = prepareLanguageFolder(QString("mdi_language_") + QTest::currentDataTag(), english);
    CncSim sim;
    QVERIFY(sim.start() && consolerig::setSimValues(sim));
    {
        auto window = std::make_unique<Relaydesk>();
        MDIDockWidget* dock = window->mdi();
        QCOMPARE(editorOf(dock, "MDI")->codecName(), QByteArray("ISO-8859-1"));
        QCOMPARE(editorOf(dock, "MDI")->toPlainText(), QString::fromUtf8("(Stück)\n(Länge)\nG01 X5\n"));
        QCOMPARE(editorOf(dock, "gbk")->codecName(), QByteArray("GB18030"));
        QCOMPARE(editorOf(dock, "gbk")->toPlainText(), QString::fromUtf8("(粗加工)\nG01 Z-1\n"));
        QCOMPARE(editorOf(dock, "utf8")->codecName(), QByteArray("UTF-8"));
        QCOMPARE(editorOf(dock, "utf8")->toPlainText(), QString::fromUtf8("(Länge 完)\nG02 X1\n"));
        QCOMPARE(editorOf(dock, "either")->codecName(), codec);
        QCOMPARE(editorOf(dock, "either")->toPlainText(), QTextCodec::codecForName(codec)->toUnicode(kEitherMdi));
        // The SFTP page's editor, a copy of its own in the explorer's library,
        // reads by the same rule.
        auto* explorer = window->findChild<SftpExpolorWindow*>();
        QVERIFY(QMetaObject::invokeMethod(explorer, "onOpenFileRequest", Q_ARG(QString, dir + "/either.cnc"),
                                          Q_ARG(QString, QString())));
        const QPlainTextEdit* explorerEditor = nullptr;
        for (const QPlainTextEdit* edit : explorer->findChildren<QPlainTextEdit*>()) {
            if (QByteArray(edit->metaObject()->className()) == "Textshaper")
                explorerEditor = edit;
        }
        QVERIFY(explorerEditor);
        QCOMPARE(explorerEditor->toPlainText(), editorOf(dock, "either")->toPlainText());
        window->show();
        consolerig::connectTo(*window, sim.host());
        QVERIFY(consolerig::pageFollows(*window, sim, 1));
        for (const char* tab : {"MDI", "gbk", "utf8", "either"})
            QCOMPARE(go(*window, sim, tabOf(dock, tab)), editorOf(dock, tab)->toPlainText().toUtf8());
        verifyUnchanged(dir, languageFiles());
        QVERIFY(window->close());
    }
    verifyUnchanged(dir, languageFiles());
}

// In English a "€" typed into the Latin-1 MDI tab is not written as other
// bytes: GO says that the file's encoding cannot hold it and sends the text
// as shown; closing asks, and a discarded edit leaves the file as it was.
void TestConsoleMdi::characterLatin1LacksIsNotSavedSilently()
{
    const QString dir = prepareLanguageFolder("mdi_language_euro", true);
    const QString path = dir + "/MDI.cnc";
    CncSim sim;
    QVERIFY(sim.start() && consolerig::setSimValues(sim));
    {
        auto window = std::make_unique<Relaydesk>();
        window->show();
        consolerig::connectTo(*window, sim.host());
        QVERIFY(consolerig::pageFollows(*window, sim, 1));
        Textshaper* editor = editorOf(window->mdi(), "MDI");
        editor->moveCursor(QTextCursor::End);
        editor->insertPlainText(QString::fromUtf8("(5 €)\n"));

        testenv::clickNextMessageBox(QMessageBox::Ok, "mdi_save_failed_euro");
        QCOMPARE(go(*window, sim, 0), QString::fromUtf8("(Stück)\n(Länge)\nG01 X5\n(5 €)\n").toUtf8());
        QVERIFY2(testenv::lastModalText().contains(path) && testenv::lastModalText().contains("ISO-8859-1"),
                 qPrintable(testenv::lastModalText()));
        QCOMPARE(readFile(path), kLatin1Mdi);

        QList<BoxSeen> seen;
        answerBoxes({QMessageBox::Discard}, &seen);
        QVERIFY(window->close());
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen.at(0).text.contains(path) && seen.at(0).offersSave, qPrintable(seen.at(0).text));
    }
    verifyUnchanged(dir, languageFiles());
}

QTEST_MAIN(TestConsoleMdi)
#include "test_console_mdi.moc"
