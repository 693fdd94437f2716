#pragma once

// The description texts of one variable area (property, default, unit,
// backup, effect, range, note), read from the note files delivered beside the
// program. The note folder ("noteIni" or "noteIni1") and the language are
// chosen from the display settings when the catalogue is built; building one
// rewrites the folder's index "iniPath.ini" (unless it lists those paths
// already) and reads the area's file path back from it. A missing folder,
// index or file only gives empty texts.

#include <QString>

#include <memory>

class QSettings;

class ParNoteCatalog
{
public:
    // The areas, and the keys under which "iniPath.ini" lists their files.
    enum ParNoteKind {
        SYS = 0, MCM, USR, REG, SYSINFO, COM, BUS,
        IBIT, OBIT, CBIT, SBIT, ABIT, CNBIT, TMBIT, CUSTOM_VAR
    };

    explicit ParNoteCatalog(int kind);
    ~ParNoteCatalog();
    ParNoteCatalog(const ParNoteCatalog&) = delete;
    ParNoteCatalog& operator=(const ParNoteCatalog&) = delete;

    QString property(int number) const;
    QString defaultValue(int number) const;
    QString unit(int number) const;
    QString backup(int number) const;
    QString effect(int number) const;
    QString range(int number) const;
    QString note(int number) const;

    // "/" and the number in decimal: the section of a number.
    static QString groupKey(int number);
    // The "iniPath.ini" key of a kind; empty outside 0 to 14.
    static QString kindKey(int kind);

    QString noteFolder() const { return m_noteFolder; }
    bool english() const { return m_english; }
    // The note file in use (empty when the index names none).
    QString notePath() const;

private:
    void writeIniPath(const QString& languageFolder);
    void readIniPath(int kind);
    QString lookup(int number, const char* key) const;

    std::unique_ptr<QSettings> m_notes;
    QString m_noteFolder;
    bool m_english = false;
};
