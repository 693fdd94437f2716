#pragma once

#include "onefielddialog.h"

// Asks for the variable index the variable table jumps to.
class GotoDialog : public OneFieldDialog
{
    Q_OBJECT

public:
    GotoDialog(InputResult* result, QWidget* parent);
};
