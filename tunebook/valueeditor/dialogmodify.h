#pragma once

#include <QDialog>
#include <QMap>

class BinFrame;

namespace Ui {
class DialogModify;
}

// Edits one signed 32-bit value as decimal, hexadecimal, character name and
// 32 bits at once; editing one view rewrites the other three. OK writes the
// decimal field's value into the caller's int; both buttons close the dialog,
// so exec() returns Rejected either way and the caller compares the int.
class DialogModify : public QDialog
{
    Q_OBJECT

public:
    DialogModify(int* value, QWidget* parent);
    ~DialogModify() override;

    static QString asciiName(int code);
    BinFrame* binFrame() const { return bits; }

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void on_lineEditDec_textChanged(const QString& text);
    void on_lineEditHex_textChanged(const QString& text);
    void binValueCahnged(int value);
    void on_lineEditAscii_textChanged(const QString& text);

private:
    void initAsciiMap();

    Ui::DialogModify* ui;
    int* target;
    BinFrame* bits = nullptr;
    QMap<QString, int> asciiMap;
};
