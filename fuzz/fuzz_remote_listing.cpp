// Feeds arbitrary bytes as a remote folder listing: entries end at each
// '\n', the first byte of an entry is its type and the rest its name, as a
// hostile server may send it. The manager's item tree must name every
// entry it shows by the listed folder and the name alone, and a name the
// client accepts for a local copy must stay inside the local folder.

#include "nfiledirmanager.h"
#include "nfileitem.h"
#include "nsftp.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmapCache>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

volatile size_t sink;

// One listing with a folder and a file of every icon kind, so that Qt's
// caches are filled before the runs: what they keep would otherwise look like
// a leak of each run and cost a leak check each time.
void warmUp()
{
    NSftp sftp;
    NFileDirManager manager;
    manager.setSftp(&sftp);
    for (const char* name : {"a.sh", "a.bus", "a.cnc", "a.nc", "a.config", "a.dll", "a.error", "a.ini", "a.ko", "a.json",
                             "a.log", "a.macro", "a.plc", "a.qm", "a.so", "a.txt", "a.var", "a.zip", "a.kxbin",
                             "orva-cnc", "a"}) {
        QSsh::SftpFileInfo info;
        info.type = QSsh::FileTypeRegular;
        info.name = QString::fromLatin1(name);
        sftp.lsDirInfoList << info;
    }
    for (const char* name : {"d", "home/root/orva/usr/sys1/program", "home/root/orva/system", "home/root/orva/usr",
                             "home/root/orva/", "home/ftp/updata/d"}) {
        QSsh::SftpFileInfo info;
        info.type = QSsh::FileTypeDirectory;
        info.name = QString::fromLatin1(name);
        sftp.lsDirInfoList << info;
    }
    NFileItem* listed = nullptr;
    QObject::connect(&manager, &NFileDirManager::listFinished, [&](NFileItem* item) { listed = item; });
    manager.onlistTeleDirFinished();
    delete listed;
    QPixmapCache::clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept to the end of the process: Qt's globals go before a static would.
    new QGuiApplication(*argc, *argv);
    warmUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    NSftp sftp;
    NFileDirManager manager;
    manager.setSftp(&sftp);
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        QSsh::SftpFileInfo info;
        info.type = QSsh::SftpFileType(uint8_t(line.at(0)) % 4);
        info.name = QString::fromUtf8(line.mid(1));
        info.size = quint64(line.size()) * 1000003u;
        info.sizeValid = true;
        sftp.lsDirInfoList << info;
    }

    NFileItem* listed = nullptr;
    QObject::connect(&manager, &NFileDirManager::listFinished, [&](NFileItem* item) { listed = item; });
    manager.onlistTeleDirFinished();
    if (!listed)
        __builtin_trap();
    std::unique_ptr<NFileItem> root(listed);
    for (int i = 0; i < root->childCount(); ++i) {
        const NFileItem* item = root->child(i);
        if (item->fileName() == QLatin1String(".") || item->fileName() == QLatin1String(".."))
            __builtin_trap();  // the root lists no parent entry, and the server's are dropped
        if (item->path != root->path + item->fileName() || (item->itemType != 1 && item->itemType != 2))
            __builtin_trap();
        sink = sink + size_t(item->fileSize().size() + item->fileType().size());
    }

    const QString base = QStringLiteral("/base/folder");
    for (const QSsh::SftpFileInfo& info : sftp.lsDirInfoList) {
        if (!NSftp::isSafeLocalName(info.name))
            continue;
        const QString joined = QDir::cleanPath(base + QLatin1Char('/') + info.name);
        if (!joined.startsWith(base + QLatin1Char('/')) || joined.mid(base.size() + 1).contains(QLatin1Char('/')))
            __builtin_trap();
    }
    // Each icon is new and so is its cached pixmap: freed here, so a run
    // leaves nothing behind that a leak check would have to look at.
    QPixmapCache::clear();
    return 0;
}
