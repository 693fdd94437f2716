#pragma once

// The widget the Designer plug-in makes: the version viewer as it is.

#include "verinfdialog.h"

class VersionViewer : public VerInfDialog
{
    Q_OBJECT
public:
    explicit VersionViewer(QWidget* parent = nullptr);
};
