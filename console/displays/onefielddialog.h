#pragma once

// A one-field number question: Return stores the typed number in the
// opener's result record (a text that is no number gives 0; an empty field
// leaves the record unanswered) and closes the dialog.

#include <QDialog>

#include "inputresult.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;

class OneFieldDialog : public QDialog
{
    Q_OBJECT

public:
    QLineEdit* lineEdit() const { return m_lineEdit; }

protected:
    struct Look
    {
        const char* objectName;
        QSize size;
        int margin;  // -1: the layout's default margins
    };
    OneFieldDialog(InputResult* result, QWidget* parent, const Look& look);
    // Texts are given by the subclass, translated in its own context.
    void setTexts(const QString& label, const QString& title);

private slots:
    void on_lineEdit_returnPressed();

private:
    InputResult* m_result;
    QHBoxLayout* m_layout;
    QLabel* m_label;
    QLineEdit* m_lineEdit;
};
