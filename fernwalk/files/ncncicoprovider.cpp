/*
 * Maps a controller path to the name of an icon resource and loads it, looking only at the text of
 * the path and never at a disk. A trailing slash decides between folder and file. Folders go
 * through an ordered list of path tests, files through a suffix table, and both fall back to a
 * plain icon.
 */
#include "ncncicoprovider.h"

#include <QHash>

void initFileIcoResources()
{
    // The macro declares an external function and so cannot be used inside a namespace, which is
    // why this function is global.
    Q_INIT_RESOURCE(fileico);
}

namespace {

QString resource(const char* name)
{
    return QStringLiteral(":/fileIco/") + QLatin1String(name);
}

}  // namespace

QString NCncIcoProvider::dirIcoName(const QString& path)
{
    // The narrower test comes first: such a path also contains "/home/root/orva/usr" and would
    // otherwise get the user folder's icon.
    if (path.contains(QLatin1String("/home/root/orva/usr/sys")) && path.contains(QLatin1String("/program")))
        return resource("folder-cnc.png");
    if (path.contains(QLatin1String("/home/root/orva/system")))
        return resource("folder-settings.png");
    if (path.contains(QLatin1String("/home/root/orva/usr")))
        return resource("folder-user.png");
    // Compared whole, since a contains() test would give the home icon to every other folder below
    // it.
    if (path == QLatin1String("/home/root/orva/"))
        return resource("home.png");
    if (path.contains(QLatin1String("/home/ftp/updata/")))
        return resource("folder-update.png");
    return resource("folder.png");
}

QString NCncIcoProvider::fileIcoName(const QString& path)
{
    static const QHash<QString, const char*> bySuffix{
        {"sh", "file-batch.png"},   {"bus", "file-bus.png"},    {"cnc", "file-cnc.png"},
        {"nc", "file-cnc.png"},     {"config", "file-conf.png"}, {"dll", "file-dll.png"},
        {"error", "file-err.png"},  {"ini", "file-ini.png"},    {"ko", "file-ko.png"},
        {"json", "file-json.png"},  {"log", "file-log.png"},    {"macro", "file-macr.png"},
        {"plc", "file-PLC.png"},    {"qm", "file-qm.png"},      {"so", "file-so.png"},
        {"txt", "file-txt.png"},    {"var", "file-var.png"},    {"zip", "file-zip.png"},
        {"kxbin", "file-zip.png"}};
    static const QStringList programs{"orva-cnc", "tide-mill", "mend-well", "vsftpd", "orva-server"};

    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    QString suffix;
    QString base = name;
    if (name.contains(QLatin1Char('.'))) {
        // The suffix starts after the last dot, the base ends at the first: "a.b.zip" gives "zip"
        // and "a".
        suffix = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1);
        base = name.left(name.indexOf(QLatin1Char('.')));
    }
    // Catches versioned libraries: "libx.so.1.2" would otherwise have the suffix "2".
    if (name.contains(QLatin1String(".so")))
        suffix = QStringLiteral("so");
    // The table's keys are in lower case, so "PART.NC" is found as "nc".
    suffix = suffix.toLower();
    base = base.toLower();
    if (suffix.isEmpty() && programs.contains(base))
        return resource("file-executable.png");
    const char* file = bySuffix.value(suffix, "file.png");
    return resource(file);
}

QIcon NCncIcoProvider::icon(QString path) const
{
    return path.endsWith(QLatin1Char('/')) ? getDirIco(path) : getFileIco(path);
}

QIcon NCncIcoProvider::getDirIco(QString path) const
{
    initFileIcoResources();
    return QIcon(dirIcoName(path));
}

QIcon NCncIcoProvider::getFileIco(QString path) const
{
    initFileIcoResources();
    return QIcon(fileIcoName(path));
}
