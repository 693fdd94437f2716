/*
 * Finds the note file of one variable area and reads single texts from it. The constructor picks
 * the folder and language, writeIniPath() brings the index up to date, and readIniPath() then
 * takes the area's path from that index and opens the file. The text getters all go through
 * lookup(), which builds the key from the variable number and a field name.
 */
#include "parnotecatalog.h"

#include "consolefiles.h"
#include "programdir.h"

#include <QSettings>

#include <algorithm>

namespace {

struct IndexEntry
{
    const char* key;
    const char* file;
};

// Every file the index lists, in the order it is written. COMSYS and
// COMSERVO are listed though no catalogue opens them.
const IndexEntry indexEntries[] = {
    {"SYS", "SYS.ini"},     {"MCM", "MCM.ini"},           {"USR", "USR.ini"},
    {"REG", "REG.ini"},     {"SYSINFO", "SYSINFO.ini"},   {"COMSYS", "COMSYS.ini"},
    {"COMSERVO", "COMSERVO.ini"}, {"COM", "COM.ini"},     {"BUS", "BUS.ini"},
    {"IBIT", "IBIT.ini"},   {"OBIT", "OBIT.ini"},         {"CBIT", "CBIT.ini"},
    {"SBIT", "SBIT.ini"},   {"ABIT", "ABIT.ini"},         {"TMBIT", "TMBIT.ini"},
    {"CNBIT", "CNBIT.ini"}, {"CUSTOM_VAR", "CUSTOM.ini"},
};

// Indexed by ParNoteKind, so the order must follow that enum. It differs from the index order
// above (CNBIT comes before TMBIT here), which does no harm because the index is read by key.
const char* const kindKeys[] = {"SYS",  "MCM",  "USR",  "REG",  "SYSINFO", "COM",   "BUS",       "IBIT",
                                "OBIT", "CBIT", "SBIT", "ABIT", "CNBIT",   "TMBIT", "CUSTOM_VAR"};

const QString indexFile = QStringLiteral("iniPath.ini");

}  // namespace

ParNoteCatalog::ParNoteCatalog(int kind)
{
    const QSettings display(consolefiles::displaySettings(), QSettings::IniFormat);
    m_english = display.value(QStringLiteral("/Language/"), false).toBool();
    const bool secondSet = display.value(QStringLiteral("/IniSelect/"), 0).toBool();
    // Must be set before writeIniPath() and readIniPath(), which both build their paths on it.
    m_noteFolder = cnc::programDir() + (secondSet ? QStringLiteral("/noteIni1/") : QStringLiteral("/noteIni/"));
    writeIniPath(m_english ? QStringLiteral("K8Ini_en/") : QString());
    readIniPath(kind);
}

// Defined here, where QSettings is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
ParNoteCatalog::~ParNoteCatalog() = default;

QString ParNoteCatalog::kindKey(int kind)
{
    // The bound comes from the table itself; a kind outside it gives an empty key, which leaves
    // readIniPath() without a file.
    if (kind < 0 || kind >= int(sizeof kindKeys / sizeof *kindKeys))
        return QString();
    return QString::fromLatin1(kindKeys[kind]);
}

QString ParNoteCatalog::groupKey(int number)
{
    return QLatin1Char('/') + QString::number(number);
}

void ParNoteCatalog::writeIniPath(const QString& languageFolder)
{
    // An empty folder means the default language. With English and the second set, SYS is listed
    // as the program folder plus "/noteIni1/K8Ini_en/SYS.ini".
    const QString language = languageFolder.isEmpty() ? QStringLiteral("K8Ini/") : languageFolder;
    const auto path = [&](const IndexEntry& entry) {
        return m_noteFolder + language + QString::fromLatin1(entry.file);
    };
    QSettings index(m_noteFolder + indexFile, QSettings::IniFormat);
    // An index that lists these paths already holds what a rewrite would give
    // (other keys stay either way): left alone, it costs no disk flush.
    const bool current = std::all_of(std::begin(indexEntries), std::end(indexEntries), [&](const IndexEntry& entry) {
        const QVariant value = index.value(QString::fromLatin1(entry.key));
        // A missing key gives an invalid value and an unquoted comma gives a list; neither counts
        // as current, so the index is rewritten.
        return value.type() == QVariant::String && value.toString() == path(entry);
    });
    if (current)
        return;
    for (const IndexEntry& entry : indexEntries)
        index.setValue(QString::fromLatin1(entry.key), path(entry));
}

void ParNoteCatalog::readIniPath(int kind)
{
    const QString key = kindKey(kind);
    // Dropped first, so a kind without a path leaves no earlier file in use.
    m_notes.reset();
    const QSettings index(m_noteFolder + indexFile, QSettings::IniFormat);
    const QString path = key.isEmpty() ? QString() : index.value(key).toString();
    if (path.isEmpty())
        return;
    m_notes = std::make_unique<QSettings>(path, QSettings::IniFormat);
    // Set before the first read; Qt 5 would otherwise decode the file as Latin-1 and garble
    // non-ASCII notes.
    m_notes->setIniCodec("UTF-8");
}

QString ParNoteCatalog::notePath() const
{
    return m_notes ? m_notes->fileName() : QString();
}

QString ParNoteCatalog::lookup(int number, const char* key) const
{
    if (!m_notes)
        return QString();
    // Number 17 and "note" give "/17/note": QSettings drops the leading slash and reads key "note"
    // in section [17].
    return m_notes->value(groupKey(number) + QLatin1Char('/') + QLatin1String(key)).toString();
}

QString ParNoteCatalog::property(int number) const { return lookup(number, "property"); }
QString ParNoteCatalog::defaultValue(int number) const { return lookup(number, "default"); }
QString ParNoteCatalog::unit(int number) const { return lookup(number, "unit"); }
QString ParNoteCatalog::backup(int number) const { return lookup(number, "backup"); }
QString ParNoteCatalog::effect(int number) const { return lookup(number, "effect"); }
QString ParNoteCatalog::range(int number) const { return lookup(number, "range"); }
QString ParNoteCatalog::note(int number) const { return lookup(number, "note"); }
