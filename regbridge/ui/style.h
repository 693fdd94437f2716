#pragma once

#include <QString>

// The light grey style sheet every form of the tool sets.
QString regbridgeStyleSheet();

// Gives a form widget its object name (the name slots connect by).
template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}
