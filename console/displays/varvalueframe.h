#pragma once

// One controller value shown as decimal, hexadecimal, character name and
// bits side by side; which forms appear is read from the display settings
// when the cell is made.

#include <QFrame>
#include <QString>

namespace Ui {
class VarValueFrame;
}

class VarValueFrame : public QFrame
{
    Q_OBJECT

public:
    explicit VarValueFrame(QWidget* parent);
    ~VarValueFrame() override;

    void setValue(int value);
    // Back to a new cell: value 0, the forms shown as the display settings
    // say now.
    void reset();
    int value() const { return m_value; }
    void setFontPointSize(int size);
    QString decText() const { return m_decText; }
    QString hexText() const { return m_hexText; }
    void setDecVisible(bool visible);
    void setHexVisible(bool visible);

    // " " and bits 31 to 0 in groups of four, then three spaces (43 characters).
    static QString binaryText(int value);

private:
    void loadVisibility();
    void refresh();

    Ui::VarValueFrame* ui;
    int m_value = 0;
    QString m_decText = QStringLiteral("0");
    QString m_hexText = QStringLiteral("0");
    bool m_decEnabled = true;
    bool m_hexEnabled = true;
    bool m_asciiEnabled = false;
    bool m_binEnabled = false;
};
