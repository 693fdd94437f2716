// Feeds arbitrary text files to the console's readers of its settings and
// note files: the display settings, coordinate types and the shared protocol
// settings as the coordinate dock and the variable table read them; the error texts and a custom
// error file through the error text catalogue and the dock's error banner;
// a note file through the description catalogue and the variable table.
//
// Input: 8 header bytes (variable group, error type, main number, sub number,
// note number), then the files' texts separated by 0xFF bytes, in the order
// of kFiles; a missing text leaves the file empty. The dock and the table
// are made once and read the files again for each input.

#include "consolefuzz.h"
#include "consolefiles.h"
#include "coordinatedispalymodule.h"
#include "errortextcatalog.h"
#include "parnotecatalog.h"
#include "vardisplaytable.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>

namespace {

volatile uint32_t sink;

enum File { Display, CoordinateTypes, Protocol, ErrorTexts, CustomErrors, Notes, FileCount };

CoordinateDispalyModule* g_dock;
VarDisplayTable* g_table;
int64_t g_stamp = 1000000000;

// The files' paths, made once with their folders: a file is written with
// plain system calls, which take none of the time the readers have.
QByteArray g_paths[Notes];
const char* const kNoteFiles[] = {"SYS.ini",  "MCM.ini",  "USR.ini",   "REG.ini",   "SYSINFO.ini",
                                  "COM.ini",  "BUS.ini",  "IBIT.ini",  "OBIT.ini",  "CBIT.ini",
                                  "SBIT.ini", "ABIT.ini", "CNBIT.ini", "TMBIT.ini", "CUSTOM.ini"};
constexpr int kNoteKinds = sizeof kNoteFiles / sizeof *kNoteFiles;
// Each kind's file in both note sets and languages.
QList<QByteArray> g_notePaths[kNoteKinds];

void makePaths(const QString& folder)
{
    g_paths[Display] = QFile::encodeName(consolefiles::displaySettings());
    g_paths[CoordinateTypes] = QFile::encodeName(consolefiles::coordinateTypes());
    g_paths[Protocol] = QFile::encodeName(consolefiles::dialogProtocol());
    g_paths[ErrorTexts] = QFile::encodeName(folder + QStringLiteral("/error.ini"));
    g_paths[CustomErrors] = QFile::encodeName(folder + QStringLiteral("/custom.ini"));
    for (const char* set : {"/noteIni/", "/noteIni1/"}) {
        for (const char* language : {"K8Ini/", "K8Ini_en/"}) {
            const QString dir = folder + QLatin1String(set) + QLatin1String(language);
            QDir().mkpath(dir);
            for (int kind = 0; kind < kNoteKinds; ++kind)
                g_notePaths[kind] << QFile::encodeName(dir + QLatin1String(kNoteFiles[kind]));
        }
    }
}

// Each input's files get a time of their own, so that the settings cache
// reads them again even when a size repeats.
void writeFile(const QByteArray& path, const QByteArray& text)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    for (qsizetype at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + at, size_t(text.size() - at));
        if (n <= 0)
            break;
        at += n;
    }
    const struct timespec times[2] = {{g_stamp, 0}, {g_stamp, 0}};
    ::futimens(fd, times);
    ::close(fd);
}

void sum(const QString& text)
{
    sink = sink + uint32_t(text.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The system's zone, named: without TZ the C library reads the zone file
    // again for every local time, and each settings file opened and closed
    // takes its file's time as one.
    ::setenv("TZ", ":/etc/localtime", 0);
    consolefuzz::application(argc, argv);
    makePaths(consolefuzz::programFolder());
    g_dock = new CoordinateDispalyModule;
    g_table = new VarDisplayTable(nullptr);
    // Hidden, they would poll and show nothing.
    g_dock->show();
    g_table->show();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    const int group = data[0] % VarDisplayTable::GroupCount;
    const quint16 errorType = data[1] % 14;
    const quint16 mainNumber = quint16(data[2] | data[3] << 8);
    const int subNumber = int16_t(data[4] | data[5] << 8);
    const int noteNumber = data[6] | data[7] << 8;
    // The note kind the table opens for its group.
    static const int kinds[VarDisplayTable::GroupCount] = {2, 1, 0, 3, 4, 6, 5, 7, 8, 9, 10, 11, 12, 13};
    const int noteKind = kinds[group];

    QList<QByteArray> texts = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 8), int(size - 8)).split('\xFF');
    while (texts.size() < FileCount)
        texts << QByteArray();
    ++g_stamp;
    for (int file = 0; file < Notes; ++file)
        writeFile(g_paths[file], texts[file]);
    for (const QByteArray& path : qAsConst(g_notePaths[noteKind]))
        writeFile(path, texts[Notes]);

    {
        ErrorTextCatalog catalog(QStringLiteral("error.ini"), QStringLiteral("custom.ini"));
        for (quint16 type = 0; type <= 13; ++type)
            sum(catalog.text(type, mainNumber, subNumber, noteNumber));
        quint16 type = errorType;
        sum(catalog.customText(mainNumber, subNumber, type));
    }
    {
        ParNoteCatalog notes(noteKind);
        sum(notes.property(noteNumber) + notes.defaultValue(noteNumber) + notes.unit(noteNumber)
            + notes.backup(noteNumber) + notes.effect(noteNumber) + notes.range(noteNumber) + notes.note(noteNumber));
    }

    // The dock rebuilt from the settings, then a poll's values with the
    // error records asked from the banner.
    g_dock->relayoutGroups();
    const QList<int> addresses = g_dock->addressList();
    QList<int> values;
    for (int i = 0; i < addresses.size(); ++i)
        values << (i == 0 ? CoordinateDispalyModule::kStatusBit : i < 7 ? (i % 3 == 1 ? errorType : i % 3 == 2 ? mainNumber : subNumber) : noteNumber * i);
    g_dock->updateValues(values);

    g_table->setVarType(VarDisplayTable::VarType(group));
    g_table->applySettings();
    QList<int> page;
    for (int i = 0; i < g_table->pageAddresses().size(); ++i)
        page << noteNumber + i;
    g_table->updateValues(page);
    return 0;
}
