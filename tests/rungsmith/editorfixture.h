#pragma once

// Files in the test's scratch folder, the settings store pointed there, and
// answers to the editor's file dialogs.

#include "modalanswer.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QSettings>

namespace editorfixture {

inline QString folder()
{
    const QString dir = testenv::scratchDir() + QStringLiteral("/files");
    QDir().mkpath(dir);
    return dir;
}

inline QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = folder() + QLatin1Char('/') + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return path;
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The user's settings store in a scratch folder, emptied.
inline void isolateSettings()
{
    const QString dir = testenv::scratchDir() + QStringLiteral("/settings");
    QDir(dir).removeRecursively();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
}

// Answers the next file dialog with a path, or cancels it (empty path).
inline void answerFileDialog(const QString& path)
{
    testenv::answerNextModal([path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) {
            qWarning("expected a file dialog");
            w->close();
            return;
        }
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

}  // namespace editorfixture
