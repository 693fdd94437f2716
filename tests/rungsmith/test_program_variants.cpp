// Every form a user's copy of an NC program takes (UTF-8 with and without a
// byte-order mark, GB18030, Latin-1, CR LF, mixed line ends, CR alone, a
// NUL, tabs and a form feed, a no-break space, a 20,000-character line,
// 5 MB) opened in a Rungsmith document and in the code editor (with the
// console's either language), one edit typed at the end of the first line
// and saved: nothing is said, and the file holds its old bytes with the
// edit in the file's own encoding. The same file reads the same in both.

#include "editorfixture.h"
#include "mdichild.h"
#include "textshaper.h"
#include "writerrig.h"

#include <QTextBlock>
#include <QTextCodec>
#include <QtTest>

#include <functional>

namespace {

const char* const Sample = "O1000 (粗加工 外圆)\n"
                           "N10 G90 G54 G00 X0 Y0\n"
                           "#100=5.5\n"
                           "N20 M03 S1200\n"
                           "N30 G01 Z-1.0 F200 (进给)\n"
                           "N40 X[#100*2] Y20.\n"
                           "N50 G02 X30. Y10. R10.\n"
                           "N60 M30\n";
const char* const Latin1Sample = "N10 (Kühlung ein, 5°C, Ø 12)\nN20 G01 X1.5 F200\nM30\n";
// Typed at the end of the first line (see typeAtEndOfFirstLine); a Latin-1
// letter every encoding holds.
const char* const Typed = " ü";

const QByteArray Utf8("UTF-8");
const QByteArray Gb18030("GB18030");
const QByteArray Latin1("ISO-8859-1");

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
    QByteArray codec;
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
    };
}

const QVector<Variant>& variants()
{
    static const QVector<Variant> all = makeVariants();
    return all;
}

// The variant's bytes with the typed text in its encoding before the end
// of its first line.
QByteArray withEdit(const Variant& v)
{
    const int start = v.bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    int end = start;
    while (end < v.bytes.size() && v.bytes.at(end) != '\r' && v.bytes.at(end) != '\n')
        ++end;
    return v.bytes.left(end) + QTextCodec::codecForName(v.codec)->fromUnicode(QString::fromUtf8(Typed))
           + v.bytes.mid(end);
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
    if (editor != Rungsmith)
        QCOMPARE(o.codec, v.codec);
    const QString wrong = difference(editorfixture::readFile(path), withEdit(v));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

QTEST_MAIN(TestProgramVariants)

#include "test_program_variants.moc"
