#pragma once

#include "onefielddialog.h"

// Asks for the controller channel the console's requests address; the range
// is the opener's matter.
class SetChannelDialog : public OneFieldDialog
{
    Q_OBJECT

public:
    SetChannelDialog(InputResult* result, QWidget* parent);
};
