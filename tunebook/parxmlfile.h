#pragma once

// "Tunebook.xml": modules (Function), their pages (SubFunction) and the
// pages' rows (Object). One ParXmlFile serves one read or one write.

#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

struct SubFunctionRecord {
    QString name;
    int displaySize = 0;
    QStringList columnNames;
    QStringList addresses;
    QStringList names;
    QStringList values;
    QStringList types;
    QStringList access;

    // The row list shown in a column of that name (Name, Value, Type,
    // Access), or null for any other name.
    QStringList* rowList(const QString& column);
    const QStringList* rowList(const QString& column) const;
    // Entry `row` of a row list, empty past its end.
    static QString entry(const QStringList& list, int row);
};

struct FunctionRecord {
    int id = 0;
    QString name;
    QList<SubFunctionRecord> subFunctions;
};

class ParXmlFile
{
public:
    struct Header {
        int version = 0;
        int moduleCount = 0;
    };

    ParXmlFile() = default;

    // True when the file was opened and parsed without error, or holds no
    // element at all (blank, or a declaration or comments alone: no
    // definition; a text cut inside its first tag is cut, not blank); read
    // appends to the records this object holds. False, with errorString
    // saying (in Chinese, for the boxes that show it) whether it could not
    // be read, is cut or malformed and where.
    bool read(const QString& path);
    // The same from an open device (the file's read errors included).
    bool read(QIODevice* device);
    Header header() const { return m_header; }
    // Why the last read or write failed, for the user; after a write that
    // succeeded, what the user should still know of it (else empty).
    QString errorString() const { return m_error; }
    QList<FunctionRecord> functions() const { return m_functions; }

    // Replaces the file as a whole, keeping all but its bytes; false when
    // it is not replaced (errorString says why, and where its old content
    // is kept should it be damaged).
    // moduleCount and each page's displaySize are bounded by the lists
    // given, and a row list shorter than the addresses gives empty texts.
    bool write(const QString& path, const QList<FunctionRecord>& functions, int version, int moduleCount);

    // "0x" and lower-case hex digits; and back, 0 when the text is no number.
    static QString hexText(int value);
    static int hexNumber(const QString& text);

    // The definition file beside the program.
    static QString defaultPath();

private:
    void readRoot();
    void readModule();
    FunctionRecord readFunction();
    SubFunctionRecord readSubFunction();
    void readDisplay(SubFunctionRecord& page);
    void readObject(SubFunctionRecord& page);
    QString elementText();

    QXmlStreamReader m_reader;
    QXmlStreamWriter m_writer;
    Header m_header;
    QString m_error;
    QList<FunctionRecord> m_functions;
};
