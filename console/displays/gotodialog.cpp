/*
 * Passes the result pointer to the one-field base dialog and sets its texts.
 */
#include "gotodialog.h"

GotoDialog::GotoDialog(InputResult* result, QWidget* parent)
    : OneFieldDialog(result, parent, {"GotoDialog", QSize(185, 38), 3})
{
    setTexts(tr("Goto:"), tr("Dialog"));
}
