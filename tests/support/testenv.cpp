#include "testenv.h"

#include <QDir>
#include <QFile>

namespace testenv {

QString host()
{
    const QByteArray h = qgetenv("CNC_TEST_HOST");
    return h.isEmpty() ? QStringLiteral("127.0.0.2") : QString::fromLatin1(h);
}

QString scratchDir()
{
    QByteArray dir = qgetenv("CNC_TEST_SCRATCH");
    const QString path = dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/cnc-test") : QString::fromLocal8Bit(dir);
    QDir().mkpath(path);
    return path;
}

QByteArray hex(const char* text)
{
    QByteArray compact(text);
    compact.replace(' ', QByteArray());
    return QByteArray::fromHex(compact);
}

QString toHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace testenv
