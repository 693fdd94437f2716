/*
 * Builds a label and a line edit in one row and hands the answer back through the InputResult
 * given by the opener. That record is written from the constructor and from the Return slot, so it
 * must outlive the dialog. A subclass supplies the look and then calls setTexts().
 */
#include "onefielddialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

OneFieldDialog::OneFieldDialog(InputResult* result, QWidget* parent, const Look& look)
    : QDialog(parent), m_result(result)
{
    // Cleared first, so closing the window without Return counts as no answer.
    m_result->ok = false;
    if (objectName().isEmpty())
        setObjectName(QString::fromLatin1(look.objectName));
    resize(look.size);
    setStyleSheet(QStringLiteral(
        "background-color: qlineargradient(spread:repeat, x1:0, y1:0, x2:1, y2:1, "
        "stop:0 rgba(255, 170, 127, 255), stop:1 rgba(255, 232, 198, 255));"));
    m_layout = new QHBoxLayout(this);
    m_layout->setObjectName(QStringLiteral("horizontalLayout"));
    if (look.margin >= 0)
        m_layout->setContentsMargins(look.margin, look.margin, look.margin, look.margin);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("label"));
    QFont bold;
    bold.setPointSize(12);
    bold.setBold(true);
    m_label->setFont(bold);
    m_label->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0);"));
    m_layout->addWidget(m_label);
    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setObjectName(QStringLiteral("lineEdit"));
    // A hint for on-screen keyboards; it does not validate, so other characters can still reach
    // toInt().
    m_lineEdit->setInputMethodHints(Qt::ImhDigitsOnly);
    m_lineEdit->setText(QString());
    m_layout->addWidget(m_lineEdit);
    // Connects on_lineEdit_returnPressed() by name, so it must follow the creation and naming of
    // "lineEdit".
    QMetaObject::connectSlotsByName(this);
}

void OneFieldDialog::setTexts(const QString& label, const QString& title)
{
    m_label->setText(label);
    setWindowTitle(title);
}

void OneFieldDialog::on_lineEdit_returnPressed()
{
    const QString text = m_lineEdit->text();
    if (!text.isEmpty()) {
        m_result->value = text.toInt();
        m_result->ok = true;
    }
    close();
}
