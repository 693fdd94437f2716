// Every form a user's copy of an NC program takes (UTF-8 with and without a
// byte-order mark, UTF-16 of either end with and without one, also mostly
// Chinese, GB18030, GBK with traditional characters, Latin-1 with one
// sign, Windows-1252, UTF-8 with a stray Latin-1 byte, CR LF, mixed line
// ends, CR alone, a NUL, tabs and a form feed, a no-break space, a
// 20,000-character line, 5 MB) opened in a Rungsmith document and in the
// code editor (with the console's either language), one edit typed at the
// end of the first line and saved: nothing is said, and the file holds its
// old bytes with the edit in the encoding the file reads in, in that
// language. A text the file's encoding cannot hold is not saved over it;
// Save As writes it whole in one that holds it, and says so.

#include "editorfixture.h"
#include "mdichild.h"
#include "modalanswer.h"
#include "testenv.h"
#include "textshaper.h"
#include "writerrig.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCodec>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const char* const Sample = "O1000 (粗加工 外圆)\n"
                           "N10 G90 G54 G00 X0 Y0\n"
                           "#100=5.5\n"
                           "N20 M03 S1200\n"
                           "N30 G01 Z-1.0 F200 (进给)\n"
                           "N40 X[#100*2] Y20.\n"
                           "N50 G02 X30. Y10. R10.\n"
                           "N60 M30\n";
// Chinese notes alone: as UTF-16, NULs only in the line ends.
const char* const ChineseNotes = "（粗加工外圆和端面，检查刀具与工件的夹紧，主轴冷却液打开后再进给）\n"
                                 "（精加工外圆：进给速度减半，注意尺寸公差与表面粗糙度的要求）\n";
const char* const Latin1Sample = "N10 (Kühlung ein, 5°C, Ø 12)\nN20 G01 X1.5 F200\nM30\n";
// Typed at the end of the first line (see typeAtEndOfFirstLine); a Latin-1
// letter every encoding holds.
const char* const Typed = " ü";

const QByteArray Utf8("UTF-8");
const QByteArray Utf16Le("UTF-16LE");
const QByteArray Utf16Be("UTF-16BE");
const QByteArray Gb18030("GB18030");
const QByteArray Latin1("ISO-8859-1");

// The text in the encoding, without a byte-order mark.
QByteArray encoded(const QByteArray& codec, const QString& text)
{
    const std::unique_ptr<QTextEncoder> encoder(
        QTextCodec::codecForName(codec)->makeEncoder(QTextCodec::IgnoreHeader));
    return encoder->fromUnicode(text);
}

QByteArray crlf(QByteArray bytes)
{
    bytes.replace("\r\n", "\n");
    return bytes.replace("\n", "\r\n");
}

QByteArray replacedFirst(QByteArray bytes, const QByteArray& from, const QByteArray& to, int times)
{
    int at = 0;
    for (int i = 0; i < times && (at = bytes.indexOf(from, at)) >= 0; ++i) {
        bytes.replace(at, from.size(), to);
        at += to.size();
    }
    return bytes;
}

struct Variant
{
    const char* name;
    QByteArray bytes;
    // The encoding it reads in under Chinese (Rungsmith's language), and
    // under Western where that differs.
    QByteArray codec;
    QByteArray westernCodec = {};
    int markSize = 0;

    QByteArray codecIn(bool western) const { return western && !westernCodec.isEmpty() ? westernCodec : codec; }
};

// The forms of the sample a user's copy takes.
QVector<Variant> makeVariants()
{
    const QByteArray lf = QByteArray(Sample);
    const QByteArray gb = QTextCodec::codecForName(Gb18030)->fromUnicode(QString::fromUtf8(Sample));
    const QByteArray latin1 = QString::fromUtf8(Latin1Sample).toLatin1();
    QByteArray mixed;
    const QList<QByteArray> lines = lf.split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i)
        mixed += lines.at(i) + (i % 2 ? "\r\n" : "\n");
    QByteArray longLine = "N1 (" + QByteArray(20000, 'X') + ")\n" + lf;
    QByteArray big;
    big.reserve(6 << 20);
    char line[64];
    for (int i = 0; i < 250000; ++i)
        big.append(line, qsnprintf(line, sizeof line, "N%d G01 X%d.%03d Y%d F1200\n", i, i % 500, i % 1000, i % 77));
    QByteArray noFinal = lf;
    while (noFinal.endsWith('\n'))
        noFinal.chop(1);
    const QString text = QString::fromUtf8(Sample);
    const QByteArray le = encoded(Utf16Le, QString(text).replace("\n", "\r\n"));
    const QByteArray be = encoded(Utf16Be, text);
    // Reads whole as GB18030 too, as the sample's first line does not.
    const QByteArray stray = "N10 (进给 外圆 5\xb0" "C)\nN20 G01 X1.5\nM30\n";
    return {
        {"utf8", lf, Utf8},
        {"utf8-bom", "\xEF\xBB\xBF" + lf, Utf8},
        {"crlf", crlf(lf), Utf8},
        {"mixed-eol", mixed, Utf8},
        {"cr-only", QByteArray(lf).replace('\n', '\r'), Utf8},
        {"no-final-newline", noFinal, Utf8},
        {"tabs-formfeed", replacedFirst(lf, " ", "\t", 2) + "\x0c\n", Utf8},
        {"nul", replacedFirst(lf, "\n", QByteArray("\0\n", 2), 1), Utf8},
        {"no-break-space", QByteArray(lf).replace("Y20.", "Y20.\xC2\xA0(5\xC2\xA0mm)"), Utf8},
        {"latin1", latin1, Latin1},
        {"latin1-crlf", crlf(latin1), Latin1},
        {"long-line", longLine, Utf8},
        {"big", big, Utf8},
        {"gb18030", gb, Gb18030},
        {"gb18030-crlf", crlf(gb), Gb18030},
        // A Windows editor's "Unicode", and the others of its kind.
        {"utf16le-bom-crlf", "\xFF\xFE" + le, Utf16Le, {}, 2},
        {"utf16le", encoded(Utf16Le, text), Utf16Le},
        {"utf16be-bom", "\xFE\xFF" + be, Utf16Be, {}, 2},
        {"utf16be", be, Utf16Be},
        {"utf16le-chinese-crlf", encoded(Utf16Le, QString::fromUtf8(ChineseNotes).replace("\n", "\r\n")), Utf16Le},
        // One sign reads as well in GB18030: the language decides.
        {"latin1-degree", "N10 (Temp 5\xb0" "C)\nN20 G01 X1.5\nM30\n", Gb18030, Latin1},
        {"latin1-micro", "N10 (Rz 4\xb5m)\nN20 G01 X1.5\nM30\n", Gb18030, Latin1},
        {"latin1-umlaut", "N10 (K\xfchlung ein)\nN20 G01 X1.5\nM30\n", Latin1},
        {"cp1252", "N10 (K\xfchlmittel \x96 5\xb0" "C)\r\nM30\r\n", Latin1},
        // Traditional characters whose second byte is ASCII.
        {"gbk-axes", "N10 (X\xdd" "S Y\xdd" "S Z\xdd" "S)\nN20 G01 X1.5\nM30\n", Gb18030, Latin1},
        {"gbk-before-latin-word", "N10 (\x93Q\xb5\xb6\xfc" "c" "offset)\nN20 G01 X1.5\nM30\n", Gb18030, Latin1},
        {"gbk-start", "N20 (\xe9_\x99" "C)\nN30 T1 M06 (\x93Q\xb5\xb6)\nM30\n", Gb18030, Latin1},
        // UTF-8 Chinese with one Latin-1 byte.
        {"utf8-stray", stray, Gb18030, Latin1},
    };
}

const QVector<Variant>& variants()
{
    static const QVector<Variant> all = makeVariants();
    return all;
}

// The variant's bytes with the typed text in the encoding before the end
// of its first line.
QByteArray withEdit(const Variant& v, const QByteArray& codec)
{
    const int unit = codec.startsWith("UTF-16") ? 2 : 1;
    const QByteArray lf = encoded(codec, "\n");
    const QByteArray cr = encoded(codec, "\r");
    int end = v.markSize;
    while (end < v.bytes.size() && v.bytes.mid(end, unit) != lf && v.bytes.mid(end, unit) != cr)
        end += unit;
    return v.bytes.left(end) + encoded(codec, QString::fromUtf8(Typed)) + v.bytes.mid(end);
}

// Where two byte strings part, for a message that does not print 5 MB.
QString difference(const QByteArray& got, const QByteArray& wanted)
{
    if (got == wanted)
        return {};
    int at = 0;
    while (at < got.size() && at < wanted.size() && got.at(at) == wanted.at(at))
        ++at;
    return QStringLiteral("%1 bytes, %2 wanted; from byte %3: got %4, wanted %5")
        .arg(got.size())
        .arg(wanted.size())
        .arg(at)
        .arg(testenv::toHex(got.mid(at, 16)), testenv::toHex(wanted.mid(at, 16)));
}

enum Editor { Rungsmith, CodeEditorChinese, CodeEditorWestern };

// Opens, types, saves; what was said on the way and whether each step did.
struct Outcome
{
    bool opened = false;
    bool readOnly = false;
    bool saved = false;
    QString said;
    QByteArray codec;
};

void typeAtEndOfFirstLine(QPlainTextEdit* editor)
{
    QTextCursor cursor(editor->document()->firstBlock());
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor->setTextCursor(cursor);
    // Keys with text beyond ASCII go as the key of that letter.
    QTest::keyClick(editor, ' ');
    QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_Udiaeresis, QString::fromUtf8("ü"), Qt::NoModifier);
}

Outcome inRungsmith(const QString& path)
{
    Outcome o;
    MdiChild child;
    o.said = writerrig::boxTextsDuring([&] { o.opened = child.loadFile(path); });
    o.readOnly = child.isReadOnly();
    typeAtEndOfFirstLine(&child);
    o.said += writerrig::boxTextsDuring([&] { o.saved = child.save(); });
    return o;
}

Outcome inCodeEditor(const QString& path, Textshaper::EightBitText language)
{
    Outcome o;
    Textshaper::setEightBitText(language);
    Textshaper editor;
    o.opened = editor.openFile(path);
    Textshaper::setEightBitText(Textshaper::EightBitText::Chinese);
    o.said = editor.errorString();
    o.readOnly = editor.isReadOnly();
    o.codec = editor.codecName();
    typeAtEndOfFirstLine(&editor);
    o.saved = editor.saveFile();
    o.said += editor.errorString();
    return o;
}

}  // namespace

class TestProgramVariants : public QObject
{
    Q_OBJECT
private slots:
    void editedAndSaved_data();
    void editedAndSaved();
    void untypeableSavedAs_data();
    void untypeableSavedAs();
    void traditionalShown();
};

void TestProgramVariants::editedAndSaved_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("editor");
    const QVector<Variant>& all = variants();
    const char* const editors[] = {"Rungsmith", "code editor, Chinese", "code editor, Western"};
    for (int i = 0; i < all.size(); ++i) {
        for (int e : {Rungsmith, CodeEditorChinese, CodeEditorWestern}) {
            // The 5 MB program once, in the heavier document: the code
            // editor reads it through the same class.
            if (QByteArray(all.at(i).name) == "big" && e != Rungsmith)
                continue;
            QTest::addRow("%s, %s", all.at(i).name, editors[e]) << i << e;
        }
    }
}

void TestProgramVariants::editedAndSaved()
{
    QFETCH(int, index);
    QFETCH(int, editor);
    const Variant& v = variants().at(index);
    const QString path = editorfixture::writeFile(QStringLiteral("%1.cnc").arg(v.name), v.bytes);
    const Outcome o = editor == Rungsmith
                          ? inRungsmith(path)
                          : inCodeEditor(path, editor == CodeEditorWestern ? Textshaper::EightBitText::Western
                                                                           : Textshaper::EightBitText::Chinese);
    QVERIFY(o.opened);
    QVERIFY2(!o.readOnly, qPrintable(o.said));
    QVERIFY2(o.saved && o.said.isEmpty(), qPrintable(o.said));
    const QByteArray codec = v.codecIn(editor == CodeEditorWestern);
    if (editor != Rungsmith)
        QCOMPARE(o.codec, codec);
    const QString wrong = difference(editorfixture::readFile(path), withEdit(v, codec));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestProgramVariants::untypeableSavedAs_data()
{
    QTest::addColumn<int>("index");
    const QVector<Variant>& all = variants();
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).codec == Latin1)
            QTest::addRow("%s", all.at(i).name) << i;
    }
}

// A Chinese comment typed into a program Rungsmith reads as Latin-1: Save
// refuses naming the encoding, the file keeps its bytes; Save As writes the
// whole text in GB18030 with the file's line ends and says so, and the
// document goes on in it.
void TestProgramVariants::untypeableSavedAs()
{
    QFETCH(int, index);
    const Variant& v = variants().at(index);
    const QString path = editorfixture::writeFile(QStringLiteral("%1.cnc").arg(v.name), v.bytes);
    const QString other = editorfixture::folder() + QStringLiteral("/%1-saved.cnc").arg(v.name);
    QFile::remove(other);
    MdiChild child;
    bool done = false;
    QString said = writerrig::boxTextsDuring([&] { done = child.loadFile(path); });
    QVERIFY2(done && said.isEmpty(), qPrintable(said));
    const QString comment = QString::fromUtf8("(主轴冷却)");
    QTextCursor cursor(child.document()->firstBlock());
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(comment);

    said = writerrig::boxTextsDuring([&] { done = child.save(); });
    QVERIFY(!done);
    QVERIFY2(said.contains("ISO-8859-1") && said.contains(QString::fromUtf8("主")), qPrintable(said));
    QCOMPARE(editorfixture::readFile(path), v.bytes);

    said.clear();
    testenv::answerModalsDuring(
        [&](QWidget* w) {
            if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                // Typed as the user would: selectFile leaves the name alone
                // once the name field has the focus.
                dialog->setOption(QFileDialog::DontConfirmOverwrite);
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(other);
                QMetaObject::invokeMethod(dialog, "accept");
            } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
                said += box->text();
                testenv::screenshot(box, QStringLiteral("rungsmith_save_as_recoded_%1").arg(v.name));
                testenv::clickMessageBoxButton(box, QMessageBox::Ok);
            }
        },
        [&] { done = child.saveAs(); });
    QVERIFY(done);
    QVERIFY2(said.contains("ISO-8859-1") && said.contains("GB18030"), qPrintable(said));
    QString text = QString::fromLatin1(v.bytes);
    const int end = text.indexOf(QRegularExpression("[\r\n]"));
    text.insert(end, comment);
    QCOMPARE(testenv::toHex(editorfixture::readFile(other)), testenv::toHex(encoded(Gb18030, text)));
    QCOMPARE(editorfixture::readFile(path), v.bytes);
    QCOMPARE(child.curFile(), QFileInfo(other).canonicalFilePath());

    cursor.insertText(comment);
    said = writerrig::boxTextsDuring([&] { done = child.save(); });
    QVERIFY2(done && said.isEmpty(), qPrintable(said));
    text.insert(end, comment);
    QCOMPARE(testenv::toHex(editorfixture::readFile(other)), testenv::toHex(encoded(Gb18030, text)));
}

// Traditional characters whose second byte is ASCII, as the user sees them
// in Rungsmith and in the code editor under Chinese.
void TestProgramVariants::traditionalShown()
{
    const QByteArray bytes = "N10 (X\xdd" "S Y\xdd" "S Z\xdd" "S)\nN20 (\xe9_\x99" "C)\nN30 T1 M06 (\x93Q\xb5\xb6)\n";
    const QString shown = QString::fromUtf8("N10 (X軸 Y軸 Z軸)\nN20 (開機)\nN30 T1 M06 (換刀)\n");
    const QString path = editorfixture::writeFile(QStringLiteral("traditional.cnc"), bytes);
    MdiChild child;
    bool done = false;
    const QString said = writerrig::boxTextsDuring([&] { done = child.loadFile(path); });
    QVERIFY2(done && said.isEmpty(), qPrintable(said));
    QCOMPARE(child.toPlainText(), shown);
    child.resize(420, 160);
    child.show();
    QVERIFY(QTest::qWaitForWindowExposed(&child));
    testenv::screenshot(&child, QStringLiteral("rungsmith_traditional"));

    Textshaper editor;
    QVERIFY(editor.openFile(path));
    QCOMPARE(editor.toPlainText(), shown);
    editor.resize(420, 160);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    testenv::screenshot(&editor, QStringLiteral("code_editor_traditional"));
}

QTEST_MAIN(TestProgramVariants)

#include "test_program_variants.moc"
