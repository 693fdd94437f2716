/*
 * Keeps four views of one int in step. Each text slot acts only while its own field has the focus,
 * so the fields it rewrites do not write back. The caller's int is read in the constructor and
 * written only on OK, so it must outlive the dialog.
 */
#include "dialogmodify.h"

#include "asciicodenames.h"
#include "binframe.h"
#include "ui_dialogmodify.h"
#include "valuetext.h"

DialogModify::DialogModify(int* value, QWidget* parent)
    : QDialog(parent), ui(new Ui::DialogModify), target(value)
{
    ui->setupUi(this);
    initAsciiMap();
    // bits is still null here. The slot this text fires returns before using it, as no field has
    // the focus in a dialog not yet shown.
    ui->lineEditHex->setText(ValueText::hex(*target));
    ui->lineEditDec->setText(QString::number(*target));
    ui->lineEditDec->setFocus();
    ui->lineEditDec->selectAll();
    bits = new BinFrame(nullptr);
    ui->binLayout->addWidget(bits);
    bits->setValue(*target);
    bits->show();
    ui->lineEditAscii->setText(asciiName(*target));
    connect(bits, &BinFrame::valueChanged, this, &DialogModify::binValueCahnged);
}

DialogModify::~DialogModify()
{
    delete ui;
}

QString DialogModify::asciiName(int code)
{
    return AsciiCodeNames::name(code);
}

void DialogModify::initAsciiMap()
{
    asciiMap = AsciiCodeNames::codeMap();
}

void DialogModify::on_buttonBox_accepted()
{
    // A text that is no number stores 0.
    *target = ui->lineEditDec->text().toInt(nullptr, 10);
    close();
}

void DialogModify::on_buttonBox_rejected()
{
    close();
}

// Only the field being typed in drives the others; rewriting them from here
// fires their slots, which then do nothing because they lack the focus.
void DialogModify::on_lineEditDec_textChanged(const QString& text)
{
    if (!ui->lineEditDec->hasFocus())
        return;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok && !text.isEmpty()) {
        // A lone minus is the start of a negative number, so the other views wait for the next
        // digit.
        if (text == QLatin1String("-"))
            return;
        // Restores the value shown before; this slot runs again on it.
        const int shown = int(ui->lineEditHex->text().toUInt(nullptr, 16));
        ui->lineEditDec->setText(QString::number(shown));
        return;
    }
    // An emptied field also gets here, with value 0 from the failed conversion, so the other views
    // show 0.
    ui->lineEditHex->setText(ValueText::hex(value));
    bits->setValue(value);
    ui->lineEditAscii->setText(asciiName(value));
}

void DialogModify::on_lineEditHex_textChanged(const QString& text)
{
    if (!ui->lineEditHex->hasFocus())
        return;
    bool ok = false;
    // Parsed unsigned to take the full 32-bit pattern: FFFFFFFF is read as 4294967295 and becomes
    // -1 as an int.
    const quint32 pattern = text.toUInt(&ok, 16);
    if (!ok && !text.isEmpty()) {
        const int shown = ui->lineEditDec->text().toInt(nullptr, 10);
        ui->lineEditHex->setText(ValueText::hex(shown));
        return;
    }
    const int value = int(pattern);
    ui->lineEditDec->setText(QString::number(value));
    ui->lineEditAscii->setText(asciiName(value));
    bits->setValue(value);
}

void DialogModify::binValueCahnged(int value)
{
    // Takes the focus from the text fields first; a field that kept it would run its slot on the
    // rewrite below.
    bits->setFocus();
    ui->lineEditDec->setText(QString::number(value));
    ui->lineEditHex->setText(ValueText::hex(value));
    ui->lineEditAscii->setText(asciiName(value));
}

void DialogModify::on_lineEditAscii_textChanged(const QString& text)
{
    if (!ui->lineEditAscii->hasFocus())
        return;
    // A text that is no name gives -1. Typing ESC passes through E (69) and ES (-1) before it
    // reaches 27.
    const int value = asciiMap.value(text, -1);
    ui->lineEditHex->setText(ValueText::hex(value));
    bits->setValue(value);
    ui->lineEditDec->setText(QString::number(value));
}
