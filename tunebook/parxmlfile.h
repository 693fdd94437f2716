#pragma once

// "Tunebook.xml": modules (Function), their pages (SubFunction) and the
// pages' rows (Object). One ParXmlFile serves one read or one write.

#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <initializer_list>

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

// The file around its records, as read: what a save keeps of it. Only a
// file in UTF-8 (the writer's encoding) is kept around a rewritten body.
struct FileForm {
    bool kept = false;  // else the writer's own document is saved
    QByteArray mark;    // a byte order mark
    QString head;       // what stands before the root element
    QString body;       // the root element, as the file has it
    QByteArray tail;    // the bytes after the root's end tag, never parsed
    // What the file holds that a save of its records drops ("第5行的注释"),
    // in file order.
    QStringList lost;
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
    // The form of the file as last read or written.
    FileForm form() const { return m_form; }

    // Replaces the file as a whole, keeping all but its bytes; false when
    // it is not replaced (errorString says why, and where its old content
    // is kept should it be damaged).
    // moduleCount and each page's displaySize are bounded by the lists
    // given, and a row list shorter than the addresses gives empty texts.
    // With a kept form, the root element as the writer writes it takes the
    // place of the old one: the mark, head and tail stay as they were, and
    // its line ends are the file's (each line as its old self, see
    // LineEnds).
    bool write(const QString& path, const QList<FunctionRecord>& functions, int version, int moduleCount,
               const FileForm& form = FileForm());

    // "0x" and lower-case hex digits; and back, 0 when the text is no number.
    static QString hexText(int value);
    static int hexNumber(const QString& text);

    // The definition file beside the program.
    static QString defaultPath();

private:
    // The next child of the current element, false at its end; what else
    // stands between them is noted lost.
    bool nextChild();
    // Skips the current element, noted lost.
    void skipElement();
    // Notes lost the current element's attributes other than those read.
    void checkAttributes(std::initializer_list<const char*> read = {});
    void lose(const QString& what);
    // Notes lost the comment or processing instruction just read.
    void loseAside();
    // The form around the root element, found by the reader's offsets
    // (characters after the mark) past its start tag and its end.
    void keepForm(const QByteArray& bytes, const QString& encoding, qint64 startTagEnd, qint64 rootEnd);
    QByteArray document(const QList<FunctionRecord>& functions, int version, int moduleCount);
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
    FileForm m_form;
};
