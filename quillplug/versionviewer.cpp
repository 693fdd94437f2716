/*
 * Hands the parent to VerInfDialog and adds nothing of its own.
 */
#include "versionviewer.h"

VersionViewer::VersionViewer(QWidget* parent) : VerInfDialog(parent) {}
