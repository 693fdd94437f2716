#pragma once

// What the console's fuzz targets share: an offscreen application made once
// per process, silent, and a scratch program folder (also the working folder)
// holding the delivered error texts and coordinate types.

#include "programdir.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace consolefuzz {

inline QApplication* application(int* argc, char*** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static QApplication* app = new QApplication(*argc, *argv);
    return app;
}

// The folder lives as long as the process and goes with it.
inline QString programFolder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/cnc-fuzz-XXXXXX"));
    static const bool made = [] {
        const QString data = QStringLiteral(CNC_SOURCE_DIR "/console/mainwindow/data/");
        QDir().mkpath(dir.path() + QStringLiteral("/OptionSettingIni"));
        QFile::copy(data + QStringLiteral("coordinateType.ini"), dir.path() + QStringLiteral("/OptionSettingIni/coordinateType.ini"));
        QFile::copy(data + QStringLiteral("error.ini"), dir.path() + QStringLiteral("/error.ini"));
        cnc::setProgramDir(dir.path());
        QDir::setCurrent(dir.path());
        return true;
    }();
    Q_UNUSED(made)
    return dir.path();
}

}  // namespace consolefuzz
