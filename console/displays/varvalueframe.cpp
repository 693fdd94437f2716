/*
 * Holds one integer and writes it into up to four line edits; the decimal and hexadecimal texts
 * are stored, while the character name and the bits are worked out at each refresh(). Four
 * switches read from the display settings decide both which edits are shown and which ones
 * refresh() fills, so loadVisibility() runs before refresh() in the constructor and in reset().
 */
#include "varvalueframe.h"

#include "asciicodenames.h"
#include "consolefiles.h"
#include "ui_varvalueframe.h"
#include "valuetext.h"

#include <QSettings>

VarValueFrame::VarValueFrame(QWidget* parent) : QFrame(parent), ui(new Ui::VarValueFrame)
{
    ui->setupUi(this);
    loadVisibility();
    refresh();
}

VarValueFrame::~VarValueFrame()
{
    delete ui;
}

void VarValueFrame::loadVisibility()
{
    const QSettings settings(consolefiles::displaySettings(), QSettings::IniFormat);
    m_decEnabled = settings.value(QStringLiteral("VarDisplay/decEnable"), true).toBool();
    m_hexEnabled = settings.value(QStringLiteral("VarDisplay/hexEnable"), true).toBool();
    m_asciiEnabled = settings.value(QStringLiteral("VarDisplay/asciiEnable"), false).toBool();
    m_binEnabled = settings.value(QStringLiteral("VarDisplay/binEnable"), false).toBool();
    ui->decLineEdit->setVisible(m_decEnabled);
    ui->hexLineEdit->setVisible(m_hexEnabled);
    ui->acsiiLineEdit->setVisible(m_asciiEnabled);
    ui->binLineEdit->setVisible(m_binEnabled);
}

void VarValueFrame::setValue(int value)
{
    m_value = value;
    // Both texts are kept even when their edits are switched off, so decText() and hexText() still
    // answer for the current value.
    m_decText = QString::number(value);
    m_hexText = ValueText::hex(value);
    refresh();
}

void VarValueFrame::reset()
{
    m_value = 0;
    m_decText = QStringLiteral("0");
    m_hexText = QStringLiteral("0");
    loadVisibility();
    refresh();
}

void VarValueFrame::setFontPointSize(int size)
{
    QFont f = font();
    f.setPointSize(size);
    ui->decLineEdit->setFont(f);
    ui->hexLineEdit->setFont(f);
    ui->acsiiLineEdit->setFont(f);
}

void VarValueFrame::setDecVisible(bool visible)
{
    // Touches the widget only: m_decEnabled stays as read, and the next reset() puts the setting
    // back in force.
    ui->decLineEdit->setVisible(visible);
}

void VarValueFrame::setHexVisible(bool visible)
{
    ui->hexLineEdit->setVisible(visible);
}

QString VarValueFrame::binaryText(int value)
{
    QString text(QLatin1Char(' '));
    for (int bit = 31; bit >= 0; --bit) {
        // The unsigned cast keeps the shift free of sign extension; -1 gives 32 ones.
        text += (quint32(value) >> bit) & 1u ? QLatin1Char('1') : QLatin1Char('0');
        // A space follows bits 28, 24 and so on down to 4; 10 therefore ends in "0000 1010" before
        // the closing spaces.
        if (bit != 0 && bit % 4 == 0)
            text += QLatin1Char(' ');
    }
    return text + QStringLiteral("   ");
}

void VarValueFrame::refresh()
{
    if (m_decEnabled)
        ui->decLineEdit->setText(m_decText);
    if (m_hexEnabled)
        ui->hexLineEdit->setText(m_hexText);
    if (m_asciiEnabled)
        ui->acsiiLineEdit->setText(AsciiCodeNames::name(m_value));
    if (m_binEnabled)
        ui->binLineEdit->setText(binaryText(m_value));
}
