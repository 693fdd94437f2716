/*
 * Maps files to their controller folders and builds a staged copy of that tree below a local root.
 * stage takes each file's folder from the learned map, else from a suffix rule with a possible
 * channel question, else from the built-in table, and copies the file there; stagedEntries lists
 * the result as package entry names. mergeIntoTree works without these rules and carries over the
 * folders below "/orva/" that the source files already have. The staging root can hold other files
 * too, so clearing and listing work on the two staged subtrees.
 */
#include "controllerpaths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>

#include "folderwalk.h"
#include "packagearchive.h"

namespace ControllerPaths {

namespace {

const QString kOrva = QStringLiteral("/orva/");
const QString kProgramFolder = QStringLiteral("/orva/sys0001/program/");

const QRegularExpression& channelFolder()
{
    // The lookahead leaves the closing slash unused, so neighbours such as "/sys0001/sys0002/"
    // both match. A last path part without a slash after it does not count.
    static const QRegularExpression re(QStringLiteral("/sys(\\d+)(?=/)"));
    return re;
}

// The last "/sys<digits>/" place of text, or no match.
QRegularExpressionMatch lastChannelFolder(const QString& text)
{
    // Stays a default match, for which hasMatch() is false, when the loop finds nothing.
    QRegularExpressionMatch last;
    auto it = channelFolder().globalMatch(text);
    while (it.hasNext())
        last = it.next();
    return last;
}

const QHash<QString, QString>& builtinMap()
{
    // Keys are whole file names, compared with case. Each folder ends in a slash because stage
    // appends the target name directly.
    static const QHash<QString, QString> map{
        {QStringLiteral("mendWell"), QStringLiteral("/orva/system/app/mendWell/")},
        {QStringLiteral("updataState.ini"), QStringLiteral("/orva/system/app/mendWell/")},
        {QStringLiteral("vsftpd"), QStringLiteral("/orva/system/app/ftpServer/")},
        {QStringLiteral("orva-cnc"), QStringLiteral("/orva/system/app/orvaCnc/")},
        {QStringLiteral("K8xCNC"), QStringLiteral("/orva/system/app/orvaCnc/")},
        {QStringLiteral("versionRecord.json"), QStringLiteral("/orva/system/config/")},
        {QStringLiteral("orvaServer"), QStringLiteral("/orva/system/app/orvaServer/")},
        {QStringLiteral("tideMill"), QStringLiteral("/orva/system/app/tideMill/")},
        {QStringLiteral("benchDisk"), QStringLiteral("/orva/system/app/test/")},
        {QStringLiteral("benchScreen"), QStringLiteral("/orva/system/app/test/")},
        {QStringLiteral("comDefaultMcm.ini"), QStringLiteral("/orva/system/config/")},
        {QStringLiteral("comDefaultSys.ini"), QStringLiteral("/orva/system/config/")},
        {QStringLiteral("error.ini"), QStringLiteral("/orva/system/config/")},
        {QStringLiteral("gCode.ini"), QStringLiteral("/orva/system/config/")},
        {QStringLiteral("ndigit.ini"), QStringLiteral("/orva/system/config/")},
        {QStringLiteral("chnDefaultMcm.ini"), QStringLiteral("/orva/system/config/")},
        {QStringLiteral("chnDefaultSys.ini"), QStringLiteral("/orva/system/config/")},
        {QStringLiteral("tslib.tar.gz"), QStringLiteral("/orva/system/lib/")},
        {QStringLiteral("QtArm4.8.6.tar.gz"), QStringLiteral("/orva/system/lib/")},
        {QStringLiteral("recovery.tar.gz"), QStringLiteral("/orva/system/")},
        {QStringLiteral("MLO"), QStringLiteral("/orva/system/kernel/")},
        {QStringLiteral("u-boot.img"), QStringLiteral("/orva/system/kernel/")},
        {QStringLiteral("S99eGTouch"), QStringLiteral("/orva/system/script/")},
        {QStringLiteral("packageInf.json"), QStringLiteral("/orva/system/config/")},
        {QStringLiteral("Gleanpost"), QStringLiteral("/orva/system/app/Gleanpost/")},
    };
    return map;
}

// Walks depth first and appends files only. The entries in skip must be cleaned absolute paths,
// since they are compared as text. On failure, files keeps what was found up to then.
bool appendFiles(const QString& folder, const QStringList& skip, QFileInfoList* files, QString* error)
{
    QFileInfoList entries;
    if (!folderEntries(folder, &entries, error))
        return false;
    for (const QFileInfo& fi : entries) {
        if (fi.isDir()) {
            if (!skip.contains(QDir::cleanPath(fi.absoluteFilePath()))
                && !appendFiles(fi.absoluteFilePath(), skip, files, error))
                return false;
        } else {
            files->append(fi);
        }
    }
    return true;
}

// The staged tree's two roots below a staging root: the controller's "/orva"
// and its translation folder's "/home/root/orva".
const char* const kStagedRoots[] = {"orva", "home/root/orva"};

// An absolute, cleaned path makes the text comparison with skipped folders work and gives
// removeStagedTree a reliable length to stop at.
QString cleanRoot(const QString& stagingRoot)
{
    return QDir::cleanPath(QDir(stagingRoot).absolutePath());
}

QStringList stagedFolders(const QString& root)
{
    QStringList folders;
    for (const char* staged : kStagedRoots)
        folders << root + QLatin1Char('/') + QLatin1String(staged);
    return folders;
}

}  // namespace

// The last channel folder decides: "/a/sys0001/b/sys0003/p.cnc" gives 3. The result is 0 when
// there is no such folder or its number does not fit an int, so 0 serves as "no channel" in stage.
int channelOfPath(const QString& path)
{
    const QRegularExpressionMatch m = lastChannelFolder(path);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const int channel = m.captured(1).toInt(&ok);
    return ok ? channel : 0;
}

QString withChannel(const QString& folder, int channel)
{
    const QRegularExpressionMatch m = lastChannelFolder(folder);
    if (!m.hasMatch())
        return folder;
    // Pads to four digits: 3 becomes 100003, and the four characters from index 2 are "0003". This
    // holds for channels 0 to 9999. The 64-bit sum cannot overflow for any int.
    const QString digits = QString::number(qint64(channel) + 100000).mid(2, 4);
    QString result = folder;
    // Only the digits are replaced: "/orva/sys0001/program/" with channel 3 becomes
    // "/orva/sys0003/program/". The match positions come from folder and stay valid in its copy.
    return result.replace(m.capturedStart(1), m.capturedLength(1), digits);
}

bool isChannelDataFile(const QFileInfo& file)
{
    // Uses the last suffix and ignores case, unlike suffixRule, which compares the complete suffix
    // exactly.
    const QString suffix = file.suffix().toLower();
    return suffix == QLatin1String("ini") || suffix == QLatin1String("mcm") || suffix == QLatin1String("plc");
}

// stage passes everything after the first dot as s, so "libx.so.1" arrives as "so.1" and
// "part.v2.cnc" as "v2.cnc", which matches no rule here. Case counts: "CNC" and "cnc" match, "Cnc"
// does not.
Rule suffixRule(const QString& name, const QString& s)
{
    if (s == QLatin1String("CNC") || s == QLatin1String("cnc"))
        return {RuleKind::Channel, QString()};
    if (s == QLatin1String("so"))
        return {RuleKind::Folder, QStringLiteral("/orva/system/app/orvaCnc/designer/")};
    if (s == QLatin1String("qm"))
        return {RuleKind::Folder, QStringLiteral("/home/root/orva/system/app/orvaCnc/translations/")};
    if (s == QLatin1String("so.1") || s == QLatin1String("so.1.0.0"))
        return {RuleKind::Folder, QStringLiteral("/orva/system/lib/")};
    if (s == QLatin1String("ko") || s == QLatin1String("bin") || name == QLatin1String("zImage"))
        return {RuleKind::Folder, QStringLiteral("/orva/system/kernel/")};
    if (s == QLatin1String("jbc"))
        return {RuleKind::Folder, QStringLiteral("/orva/system/config/Firmware/")};
    if (s == QLatin1String("bus"))
        return {RuleKind::Folder, QStringLiteral("/orva/system/config/")};
    if (s == QLatin1String("sh"))
        return {RuleKind::Folder, QStringLiteral("/orva/system/script/")};
    return {};
}

QString builtinFolder(const QString& name)
{
    // A name not in the table gives an empty string, which stage reports as unknown.
    return builtinMap().value(name);
}

// Shortens the full library version: "libx.so.1.0.0" is stored as "libx.so.1". Other names stay as
// they are.
QString targetName(const QFileInfo& file)
{
    if (file.completeSuffix() == QLatin1String("so.1.0.0"))
        return file.baseName() + QStringLiteral(".so.1");
    return file.fileName();
}

QString learnedFolderOf(const QFileInfo& file)
{
    // The slash is added so that a file lying directly in an "orva" folder is found too. For
    // "/tmp/orva/system/config/a.ini" the result is "/orva/system/config/"; without an "/orva/"
    // level it is empty.
    const QString folder = file.absolutePath() + QLatin1Char('/');
    const int at = folder.lastIndexOf(kOrva);
    return at < 0 ? QString() : folder.mid(at);
}

// Returns the names for which no folder was found. error is written only on failure and never
// cleared, so the caller must pass it in empty to tell a failure from a complete run.
QStringList stage(const QString& source, const QString& stagingRoot, const QString& mapPath,
                  const AskChannel& askChannel, QString* error)
{
    const QSettings learned(mapPath, QSettings::IniFormat);
    const QString root = cleanRoot(stagingRoot);
    QFileInfoList files;
    QString unread;
    // Listed before the old tree is removed, so an unreadable source leaves that tree in place.
    // The staged folders are skipped because the source may contain the staging root, and old
    // copies would otherwise be listed as source files.
    if (!listFiles(source, &files, &unread, stagedFolders(root))) {
        if (error)
            *error = unread;
        return {};
    }
    // A stale tree of an earlier run must not reach this package.
    removeStagedTree(root);
    QDir().mkpath(root + kOrva);

    QStringList unknown;
    int allChannel = 0;
    for (const QFileInfo& file : files) {
        const QString name = file.fileName();
        // The plain file name is the key, and a learned folder takes precedence over the suffix
        // rules and the built-in table.
        QString folder = learned.value(name).toString();
        if (!folder.isEmpty()) {
            const int channel = channelOfPath(file.absoluteFilePath());
            // The learned folder names one channel, but the file's own path may name another:
            // "/orva/sys0001/x/" with a file from "/sys0002/" becomes "/orva/sys0002/x/". A
            // learned folder without a channel level stays unchanged.
            if (isChannelDataFile(file) && channel != 0)
                folder = withChannel(folder, channel);
        } else {
            const Rule rule = suffixRule(name, file.completeSuffix());
            if (rule.kind == RuleKind::Channel) {
                int channel = channelOfPath(file.absoluteFilePath());
                // The file's path decides first, then an earlier answer given for all files; the
                // question comes last.
                if (channel == 0)
                    channel = allChannel;
                if (channel == 0) {
                    const ChannelChoice choice = askChannel(file);
                    channel = choice.channel;
                    // A question closed without an answer gives channel 0, which must not be
                    // remembered for the files that follow.
                    if (choice.applyAll && channel > 0)
                        allChannel = channel;
                }
                // A program without a channel is reported and left out, while the remaining files
                // are still staged.
                if (channel <= 0) {
                    unknown << name;
                    continue;
                }
                folder = withChannel(kProgramFolder, channel);
            } else if (rule.kind == RuleKind::Folder) {
                folder = rule.folder;
            } else {
                folder = builtinFolder(name);
            }
            if (folder.isEmpty()) {
                unknown << name;
                continue;
            }
        }
        QDir().mkpath(root + folder);
        QString why;
        if (!stageCopy(file.absoluteFilePath(), root + folder + targetName(file), &why)) {
            if (error)
                *error = why;
            // Stops at the first failed copy. The files staged so far stay in the tree, and the
            // names collected up to here are still returned.
            return unknown;
        }
    }
    return unknown;
}

// error must not be null: it is written without a check, and only on failure.
bool stageCopy(const QString& file, const QString& target, QString* error)
{
    // An existing target counts as done, so the file staged first stays. Two sources can share one
    // target, for example "libx.so.1" and "libx.so.1.0.0" after targetName.
    if (QFileInfo::exists(target))
        return true;
    QFile copy(file);
    if (copy.copy(target))
        return true;
    // The copy's words for a source it cannot open leave out the system's
    // reason: the source says it.
    QFile source(file);
    // If the source opens, the copy's own error text is used; otherwise the source's text names
    // the cause.
    const QString reason = source.open(QIODevice::ReadOnly) ? copy.errorString() : source.errorString();
    *error = QStringLiteral("%1 cannot be copied to %2: %3").arg(file, target, reason);
    return false;
}

bool stagedEntries(const QString& stagingRoot, QStringList* names, QString* error)
{
    // Only the staged trees are read: the rest of the staging root is the
    // user's, and nothing of it goes into the package.
    const QString root = cleanRoot(stagingRoot) + QLatin1Char('/');
    QStringList trees;
    for (const char* staged : kStagedRoots)
        trees << QLatin1String(staged);
    // The order ignores case and puts "home/root/orva" before "orva".
    std::sort(trees.begin(), trees.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    for (const QString& tree : trees) {
        // A tree that was not staged is no error and adds no entries.
        if (!QFileInfo(root + tree).isDir())
            continue;
        // The folders above the tree, the tree, and what lies below it.
        const QStringList parts = tree.split(QLatin1Char('/'));
        // Each parent folder gets its own entry: "home/root/orva" adds "home", "home/root" and
        // "home/root/orva". The contains test keeps a name already in the list from being added
        // twice.
        for (int i = 1; i <= parts.size(); ++i) {
            const QString name = parts.mid(0, i).join(QLatin1Char('/'));
            if (!names->contains(name))
                *names << name;
        }
        if (!PackageArchive::listEntries(root + tree, tree + QLatin1Char('/'), names, error))
            return false;
    }
    return true;
}

QStringList stagedEntries(const QString& stagingRoot, QString* error)
{
    QStringList names;
    QString refusal;
    const bool listed = stagedEntries(stagingRoot, &names, &refusal);
    // A failed listing can leave names partly filled, so the success flag is passed along with it.
    return listedOrNone(listed, names, refusal, error);
}

// Empties both staged folders, then climbs from each towards the root: "home/root/orva",
// "home/root", "home", then the root itself. The climb ends at the first folder that cannot be
// removed, and the length test keeps it from going above the root. An empty root is removed as
// well; stage creates it again with mkpath.
void removeStagedTree(const QString& stagingRoot)
{
    const QString root = cleanRoot(stagingRoot);
    for (const QString& folder : stagedFolders(root)) {
        clearFolder(folder);
        // rmdir removes only folders left empty: nothing of the user's goes.
        for (QString f = folder; f.size() >= root.size(); f = QFileInfo(f).absolutePath())
            if (!QDir().rmdir(f))
                break;
    }
}

void clearFolder(const QString& folder)
{
    // An empty path would name the working folder.
    if (folder.isEmpty())
        return;
    // Hidden and system entries are included because a leftover dot file or dangling link would
    // make the later rmdir fail.
    const auto filter = QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QFileInfo& fi : QDir(folder).entryInfoList(filter)) {
        // A link is removed, never followed: its target lies outside.
        if (fi.isDir() && !fi.isSymLink()) {
            // The subfolder is emptied first, since rmdir does not remove a filled one. The folder
            // passed in by the caller is itself kept.
            clearFolder(fi.absoluteFilePath());
            QDir().rmdir(fi.absoluteFilePath());
        } else {
            QFile::remove(fi.absoluteFilePath());
        }
    }
}

bool listFiles(const QString& folder, QFileInfoList* files, QString* error, const QStringList& skip)
{
    QStringList cleaned;
    // Brought to the same form as the paths appendFiles compares them with.
    for (const QString& s : skip)
        cleaned << cleanRoot(s);
    return appendFiles(folder, cleaned, files, error);
}

QFileInfoList listFiles(const QString& folder, QString* error)
{
    QFileInfoList files;
    QString refusal;
    const bool listed = listFiles(folder, &files, &refusal);
    return listedOrNone(listed, files, refusal, error);
}

// Merges source into destination: files found only in the destination stay. Without replace, a
// file that already exists makes the copy fail. On failure, what was copied before remains.
bool copyFolder(const QString& source, const QString& destination, bool replace)
{
    QDir dest(destination);
    // mkdir makes one level only, so the parent of destination must exist. In the recursion it
    // does, as each folder is made before its contents are copied.
    if (!dest.exists() && !QDir().mkdir(destination))
        return false;
    QFileInfoList entries;
    QString unread;
    if (!folderEntries(source, &entries, &unread))
        return false;
    for (const QFileInfo& fi : entries) {
        const QString target = dest.absoluteFilePath(fi.fileName());
        if (fi.isDir()) {
            if (!copyFolder(fi.absoluteFilePath(), target, replace))
                return false;
            continue;
        }
        // QFile::copy does not overwrite, so the old file has to go first.
        if (replace && QFileInfo(target).isFile())
            QFile::remove(target);
        if (!QFile::copy(fi.absoluteFilePath(), target))
            return false;
    }
    return true;
}

QFileInfoList listZipFiles(const QString& folder)
{
    QFileInfoList zips;
    QFileInfoList entries;
    QString unread;
    folderEntries(folder, &entries, &unread);
    // Looks at the folder's own entries only, and case counts: "a.b.zip" is taken, "a.ZIP" is not.
    for (const QFileInfo& fi : entries)
        if (fi.suffix() == QLatin1String("zip"))
            zips << fi;
    return zips;
}

bool mergeIntoTree(const QString& source, const QString& destination)
{
    const QString dest = destination + QLatin1Char('/');
    const int destAt = dest.lastIndexOf(kOrva);
    if (destAt < 0) {
        qDebug() << "dest file path error:" << destination;
        return false;
    }
    // Cuts behind the last "/orva" and drops the slash: "/media/x/orva/system" gives
    // "/media/x/orva". A destination deeper in the tree therefore still means the whole tree.
    const QString destRoot = dest.left(destAt + kOrva.size() - 1);
    QFileInfoList files;
    QString unread;
    if (!listFiles(source, &files, &unread)) {
        qDebug() << "source folder unreadable:" << unread;
        return false;
    }
    for (const QFileInfo& file : files) {
        const QString folder = learnedFolderOf(file);
        // Each file is checked when its turn comes, so files before one without an "/orva/" level
        // have already been copied.
        if (folder.isEmpty()) {
            qDebug() << "source file path error:" << file.absoluteFilePath();
            return false;
        }
        // Dropping the first five characters of "/orva/system/config/" leaves "/system/config/",
        // which joins destRoot without doubling "orva" or the slash.
        const QString targetFolder = destRoot + folder.mid(kOrva.size() - 1);
        const QString target = targetFolder + file.fileName();
        // The direct copy succeeds when the folder exists and the target does not. Otherwise the
        // folder is made, an old target is removed and the copy is tried once more, so existing
        // files are replaced.
        if (QFile::copy(file.absoluteFilePath(), target))
            continue;
        QDir().mkpath(targetFolder);
        QFile::remove(target);
        if (!QFile::copy(file.absoluteFilePath(), target)) {
            qDebug() << "copy file error:" << file.absoluteFilePath() << targetFolder;
            return false;
        }
    }
    return true;
}

}  // namespace ControllerPaths
