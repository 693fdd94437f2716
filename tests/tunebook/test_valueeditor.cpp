// The value editor: code names, the four views kept in step by keystrokes
// and clicks, and what OK and Cancel leave in the caller's int.

#include "asciicodenames.h"
#include "binframe.h"
#include "bitframe.h"
#include "dialogmodify.h"
#include "modalanswer.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QtTest>

#include <memory>

namespace {

// A shown, active editor on its own int, so the focus rule lets typing through.
struct Editor
{
    // A failed check in this constructor returns from the constructor alone: the test is marked as
    // failed but its body still runs.
    explicit Editor(int start) : value(start), dialog(new DialogModify(&value, nullptr))
    {
        dialog->show();
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    }
    QLineEdit* field(const char* name) const { return dialog->findChild<QLineEdit*>(name); }
    QString dec() const { return field("lineEditDec")->text(); }
    QString hex() const { return field("lineEditHex")->text(); }
    QString ascii() const { return field("lineEditAscii")->text(); }
    // Rebuilds the int from the 32 cells, cell i giving bit i. Cell 31 is the sign bit, so all
    // cells set compare equal to -1.
    int bits() const
    {
        int v = 0;
        for (int i = 0; i < 32; ++i)
            v |= dialog->binFrame()->cell(i)->state() << i;
        return v;
    }
    // Focuses a field and types over its selected text (an empty text clears
    // it with Backspace), or behind its text.
    void type(const char* name, const QString& text, bool replace = true)
    {
        QLineEdit* edit = field(name);
        edit->setFocus();
        QVERIFY(edit->hasFocus());
        if (replace) {
            edit->selectAll();
            // keyClicks() sends nothing for an empty text, so the selection has to be deleted
            // explicitly.
            if (text.isEmpty())
                QTest::keyClick(edit, Qt::Key_Backspace);
        } else {
            // Also drops the selection the decimal field opens with; otherwise the first key would
            // replace the text instead of following it.
            edit->end(false);
        }
        QTest::keyClicks(edit, text);
    }
    void click(QDialogButtonBox::StandardButton which)
    {
        dialog->findChild<QDialogButtonBox*>("buttonBox")->button(which)->click();
    }

    // Must stay declared before the dialog: members are initialised in this order, and the dialog
    // receives this int's address. It also outlives the dialog on destruction.
    int value;
    std::unique_ptr<DialogModify> dialog;
};

}  // namespace

// Checks the editor from its parts to the whole: the code names, the opening state, keystrokes in
// each text field, clicks on the bits, and the result left in the int. The table-driven tests send
// real key events, so a field's filtering applies after each character and not just to the final
// text.
class TestValueEditor : public QObject
{
    Q_OBJECT

private slots:
    void codeNames_data();
    void codeNames();
    void codeNamesDistinct();
    void opening_data();
    void opening();
    void typing_data();
    void typing();
    void bitClicks();
    void okAndCancel();
    void setValueIsSilent();
};

// The rows sit at the edges of the ranges: control codes up to 31, the spelled-out 32, printable
// characters to 126, DEL, then 128 to 255 as the character itself. Codes outside 0 to 255 have an
// empty name.
void TestValueEditor::codeNames_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "NUL";
    QTest::newRow("9") << 9 << "HT";
    QTest::newRow("17") << 17 << "DC1";
    QTest::newRow("23") << 23 << "ETB";
    QTest::newRow("31") << 31 << "US";
    QTest::newRow("32") << 32 << "space";
    QTest::newRow("33") << 33 << "!";
    QTest::newRow("65") << 65 << "A";
    QTest::newRow("126") << 126 << "~";
    QTest::newRow("127") << 127 << "DEL";
    QTest::newRow("128") << 128 << QString(QChar(0x80));
    QTest::newRow("255") << 255 << QString(QChar(0xFF));
    QTest::newRow("-1") << -1 << "";
    QTest::newRow("256") << 256 << "";
}

void TestValueEditor::codeNames()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(AsciiCodeNames::name(code), name);
    QCOMPARE(DialogModify::asciiName(code), name);
}

void TestValueEditor::codeNamesDistinct()
{
    const QMap<QString, int> map = AsciiCodeNames::codeMap();
    // Two codes with the same name would share one key and leave fewer than 256 entries. The -1
    // default below cannot be mistaken for a code.
    QCOMPARE(map.size(), 256);
    for (int code = 0; code <= 255; ++code)
        QCOMPARE(map.value(AsciiCodeNames::name(code), -1), code);
}

void TestValueEditor::opening_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("dec");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("ascii");
    QTest::newRow("65") << 65 << "65" << "41" << "A";
    // Hex shows the two's complement pattern, and the ASCII field stays empty because -1 is
    // outside 0 to 255.
    QTest::newRow("-1") << -1 << "-1" << "FFFFFFFF" << "";
    QTest::newRow("32") << 32 << "32" << "20" << "space";
    QTest::newRow("0") << 0 << "0" << "0" << "NUL";
    QTest::newRow("2016") << 2016 << "2016" << "7E0" << "";
}

void TestValueEditor::opening()
{
    QFETCH(int, value);
    QFETCH(QString, dec);
    QFETCH(QString, hex);
    QFETCH(QString, ascii);
    Editor e(value);
    QCOMPARE(e.dec(), dec);
    QCOMPARE(e.hex(), hex);
    QCOMPARE(e.ascii(), ascii);
    QCOMPARE(e.bits(), value);
    QVERIFY(e.field("lineEditDec")->hasFocus());
    // The selected text means the first key typed replaces the old value.
    QCOMPARE(e.field("lineEditDec")->selectedText(), dec);
    if (value == 65)
        testenv::screenshot(e.dialog.get(), "valueeditor_65");
}

void TestValueEditor::typing_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("dec");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("ascii");
    QTest::addColumn<int>("bits");
    const QString ff(QChar(0xFF));
    QTest::newRow("dec 65") << 0 << "lineEditDec" << "65" << true << "65" << "41" << "A" << 65;
    QTest::newRow("dec -1") << 0 << "lineEditDec" << "-1" << true << "-1" << "FFFFFFFF" << "" << -1;
    // Typed behind "-5" without replacing it; the rejected key leaves all four views as they were.
    QTest::newRow("dec x restores") << -5 << "lineEditDec" << "x" << false << "-5" << "FFFFFFFB" << "" << -5;
    // A lone minus is accepted as the start of a number, but the other views keep -5 until digits
    // follow. OK then yields 0, since "-" does not convert.
    QTest::newRow("dec lone minus") << -5 << "lineEditDec" << "-" << true << "-" << "FFFFFFFB" << "" << -5;
    QTest::newRow("dec cleared") << -5 << "lineEditDec" << "" << true << "" << "0" << "NUL" << 0;
    // Nine nines still fit an int; the tenth would exceed 2147483647 and is refused, leaving
    // 999999999.
    QTest::newRow("dec too big restores") << 7 << "lineEditDec" << "9999999999" << true << "999999999" << "3B9AC9FF"
                                          << "" << 999999999;
    // The field being typed in keeps the user's lower case; values written by the other views
    // appear in upper case.
    QTest::newRow("hex ff") << 0 << "lineEditHex" << "ff" << true << "255" << "ff" << ff << 255;
    QTest::newRow("hex g restores") << 65 << "lineEditHex" << "g" << false << "65" << "41" << "A" << 65;
    QTest::newRow("hex FFFFFFFF") << 0 << "lineEditHex" << "FFFFFFFF" << true << "-1" << "FFFFFFFF" << "" << -1;
    // The ninth digit is refused, so the value stays at 0x12345678, which is 305419896.
    QTest::newRow("hex nine digits") << 0 << "lineEditHex" << "123456789" << true << "305419896" << "12345678"
                                     << "" << 0x12345678;
    QTest::newRow("ascii DEL") << 0 << "lineEditAscii" << "DEL" << true << "127" << "7F" << "DEL" << 127;
    // Names are case-sensitive: "del" matches no code, so the other views go to -1 while the typed
    // text stays.
    QTest::newRow("ascii del") << 0 << "lineEditAscii" << "del" << true << "-1" << "FFFFFFFF" << "del" << -1;
    QTest::newRow("ascii space") << 0 << "lineEditAscii" << "space" << true << "32" << "20" << "space" << 32;
    // An emptied ASCII field means -1, whereas an emptied decimal field means 0.
    QTest::newRow("ascii empty") << 65 << "lineEditAscii" << "" << true << "-1" << "FFFFFFFF" << "" << -1;
}

void TestValueEditor::typing()
{
    QFETCH(int, start);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(bool, replace);
    QFETCH(QString, dec);
    QFETCH(QString, hex);
    QFETCH(QString, ascii);
    QFETCH(int, bits);
    Editor e(start);
    // The temporary byte array lives until the end of this statement, so the pointer stays valid
    // throughout the call.
    e.type(field.toLatin1().constData(), typed, replace);
    QCOMPARE(e.dec(), dec);
    QCOMPARE(e.hex(), hex);
    QCOMPARE(e.ascii(), ascii);
    QCOMPARE(e.bits(), bits);

    // OK returns what the decimal field holds (0 for no number).
    e.click(QDialogButtonBox::Ok);
    bool number = false;
    // For "-" and the empty text the conversion clears the flag, which selects 0 below.
    const int expected = dec.toInt(&number);
    QCOMPARE(e.value, number ? expected : 0);
    QVERIFY(!e.dialog->isVisible());
}

void TestValueEditor::bitClicks()
{
    Editor e(0);
    // Bit 31 alone is the smallest int, -2147483648; the second click on the same cell toggles it
    // back to 0.
    BitFrame* top = e.dialog->binFrame()->cell(31);
    QTest::mouseClick(top, Qt::LeftButton);
    QCOMPARE(e.dec(), QString("-2147483648"));
    QCOMPARE(e.hex(), QString("80000000"));
    QCOMPARE(e.ascii(), QString());
    QVERIFY(e.dialog->binFrame()->hasFocus());
    QTest::mouseClick(top, Qt::LeftButton);
    QCOMPARE(e.dec(), QString("0"));
    QCOMPARE(e.ascii(), QString("NUL"));
    // Bits 6 and 0 give 64 + 1 = 65, the code of "A".
    QTest::mouseClick(e.dialog->binFrame()->cell(6), Qt::LeftButton);
    QTest::mouseClick(e.dialog->binFrame()->cell(0), Qt::LeftButton);
    QCOMPARE(e.dec(), QString("65"));
    QCOMPARE(e.hex(), QString("41"));
    QCOMPARE(e.ascii(), QString("A"));
    // Typing after a click drives the others again.
    e.type("lineEditDec", "9");
    QCOMPARE(e.bits(), 9);
}

void TestValueEditor::okAndCancel()
{
    // Types 300 into the running dialog and presses a button; exec() returns.
    const auto run = [](int& value, QDialogButtonBox::StandardButton button) {
        DialogModify dialog(&value, nullptr);
        // Armed before exec(), which blocks until the handler has pressed the button.
        testenv::answerNextModal([button](QWidget* w) {
            auto* edit = w->findChild<QLineEdit*>("lineEditDec");
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(edit, "300");
            w->findChild<QDialogButtonBox*>("buttonBox")->button(button)->click();
        });
        return dialog.exec();
    };
    int value = 12;
    QCOMPARE(run(value, QDialogButtonBox::Cancel), int(QDialog::Rejected));
    QCOMPARE(value, 12);
    // The expected exec() result is Rejected for both buttons, so the outcome is read from the
    // int: Cancel kept 12, OK stored 300.
    QCOMPARE(run(value, QDialogButtonBox::Ok), int(QDialog::Rejected));
    QCOMPARE(value, 300);
}

void TestValueEditor::setValueIsSilent()
{
    BinFrame row(nullptr);
    QSignalSpy spy(&row, &BinFrame::valueChanged);
    // Sets bits 0 and 16 from code, which must not emit valueChanged.
    row.setValue(0x10001);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(row.cell(0)->state(), 1);
    QCOMPARE(row.cell(16)->state(), 1);
    QCOMPARE(row.cell(1)->state(), 0);
    QTest::mouseClick(row.cell(1), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    // The click adds bit 1, and the single signal carries the whole value: 0x10001 + 2 = 0x10003.
    QCOMPARE(spy.at(0).at(0).toInt(), 0x10003);
}

QTEST_MAIN(TestValueEditor)
#include "test_valueeditor.moc"
