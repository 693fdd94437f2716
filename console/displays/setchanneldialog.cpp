/*
 * Gives the one-field dialog its size, default margins and translated texts.
 */
#include "setchanneldialog.h"

SetChannelDialog::SetChannelDialog(InputResult* result, QWidget* parent)
    : OneFieldDialog(result, parent, {"SetChannelDialog", QSize(175, 38), -1})
{
    setTexts(tr("Channel:"), tr("Dialog"));
}
