#pragma once

#include <QString>

// The light grey style sheet every form of the tool sets.
QString regbridgeStyleSheet();
