// Keys written into an INI text in the lines and sections that hold them,
// every other byte kept as it is.

#include "filereplace.h"
#include "initext.h"
#include "inispell.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSettings>
#include <QStringList>

#include <algorithm>

namespace initext {

namespace {

const QByteArray Bom("\xef\xbb\xbf");

// The keys the settings class reads in a text.
struct Keys
{
    QStringList keys;                 // every key read, those that cannot be asked for too
    QHash<QString, QVariant> values;  // those that can, with their values
};

bool readKeys(const QByteArray& text, Keys* keys, QString* error, bool withValues = true)
{
    return parse(
        text,
        [keys, withValues](QSettings& settings) {
            keys->keys = settings.allKeys();
            for (const QString& key : keys->keys)
                if (withValues && askable(key))
                    keys->values.insert(key, settings.value(key));
        },
        error);
}

QString firstNamePart(const QString& key)
{
    const int slash = key.indexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral("") : key.left(slash);
}

bool inGroups(const QString& key, const QSet<QString>& groups)
{
    for (int slash = key.indexOf(QLatin1Char('/')); slash >= 0; slash = key.indexOf(QLatin1Char('/'), slash + 1))
        if (groups.contains(key.left(slash)))
            return true;
    return false;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isBreak(char c)
{
    return c == '\n' || c == '\r';
}

// The first line end of the text; "\n" for none.
QByteArray lineEndOf(const QByteArray& text)
{
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == '\n')
            return "\n";
        if (text.at(i) == '\r')
            return i + 1 < text.size() && text.at(i + 1) == '\n' ? "\r\n" : "\r";
    }
    return "\n";
}

struct Splice
{
    int from;
    int to;
    QByteArray bytes;
};

// One line of a part that gives a key.
struct KeyLine
{
    LineSpan span;  // offsets in the part
    QString key;
};

// A part of the text cut at its section headers, as the settings class
// reads it alone.
struct Part
{
    QByteArray bytes;
    bool headed = false;
    bool read = false;  // its keys are known
    QStringList keys;
    QString name;  // the first name part of its keys; null with none
    QVector<Splice> splices;
    bool gains = false;    // a key line is put in
    int droppedUpTo = -1;  // its bytes before this go, when its every key does
};

// Sections joined as the settings class writes them: a blank line before
// each header made anew and before the part after one, none added between
// parts kept.
class Joiner
{
public:
    explicit Joiner(const QByteArray& eol) : m_eol(eol) {}
    void add(const QByteArray& bytes, bool made)
    {
        if (bytes.isEmpty())
            return;
        if (!m_text.isEmpty() && (m_lastMade || made)) {
            if (!isBreak(m_text.at(m_text.size() - 1)))
                m_text += m_eol;
            if (!endsWithBlankLine())
                m_text += m_eol;
        }
        m_text += bytes;
        m_lastMade = made;
    }
    QByteArray text() const { return m_text; }

private:
    // The text ends with a line break after an empty line (or is one).
    bool endsWithBlankLine() const
    {
        int end = m_text.size();
        if (m_text.endsWith("\r\n"))
            end -= 2;
        else
            end -= 1;
        return end == 0 || isBreak(m_text.at(end - 1));
    }

    QByteArray m_eol;
    QByteArray m_text;
    bool m_lastMade = false;
};

class Merger
{
public:
    Merger(const QByteArray& old, const QStringList& replaced)
        : m_old(old), m_replaced(replaced.cbegin(), replaced.cend())
    {
        m_bom = old.startsWith(Bom);
        m_body = m_bom ? old.mid(Bom.size()) : old;
        m_eol = lineEndOf(m_body);
    }

    bool run(const std::function<void(QSettings&)>& fill, QByteArray* text, QString* error);

private:
    bool readParts(QString* error);
    bool readPart(int index, QString* error);
    bool readPartsOf(const QSet<QString>& names, QString* error);
    // Each part read with the byte order mark first when the text has one,
    // so that it reads in the same encoding as the whole text.
    bool readAlone(const QByteArray& bytes, Keys* keys, QString* error) const
    {
        return readKeys(m_bom ? Bom + bytes : bytes, keys, error, false);
    }
    const QVector<KeyLine>& keyLines(int part);
    // The section a part's lines are read under: empty for none, null where
    // its header names none the settings class reads.
    QString sectionOf(int part);
    int partFor(const QString& key);
    int lineStart(const Part& part, const LineSpan& span) const;
    int afterLine(const Part& part, const LineSpan& span) const;
    int blankLinesAfter(const Part& part, int at) const;
    void write(const QString& key, const QByteArray& value);
    void insert(int part, const QStringList& keys);
    void remove(const QString& key);
    QByteArray edited(const Part& part) const;
    QByteArray joined(const QList<SectionText>& made) const;
    QString spelling(const QString& key);

    QByteArray m_old;
    QSet<QString> m_replaced;
    bool m_bom = false;
    QByteArray m_body;
    QByteArray m_eol;
    QVector<Part> m_parts;
    QHash<QString, QVector<int>> m_partsOfKey;  // in text order
    QHash<QString, QVector<int>> m_partsNamed;  // by their name, in text order
    QHash<int, QVector<KeyLine>> m_keyLines;
    QHash<int, QString> m_sections;
    QMap<QString, QByteArray> m_spelt;
};

// The first name part of a header the settings class reads as its bytes
// are (letters, digits, '_', '-', '.', backslashes between names, not
// "General"); null for another.
QString plainHeaderName(const QByteArray& bytes)
{
    int lineEnd = 0;
    while (lineEnd < bytes.size() && !isBreak(bytes.at(lineEnd)))
        ++lineEnd;
    const int end = bytes.indexOf(']');
    if (end < 0 || end > lineEnd)
        return QString();
    const QByteArray name = bytes.mid(1, end - 1);
    if (name.isEmpty() || name.startsWith('\\') || name.endsWith('\\') || name.contains("\\\\")
        || qstricmp(name.constData(), "general") == 0)
        return QString();
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
                           || c == '-' || c == '.' || c == '\\';
        if (!plain)
            return QString();
    }
    const int slash = name.indexOf('\\');
    return QString::fromLatin1(slash < 0 ? name : name.left(slash));
}

// Every part, named; one whose header's name tells its keys' first name
// part is read only when asked.
bool Merger::readParts(QString* error)
{
    for (const QByteArray& bytes : sectionParts(m_body)) {
        Part part;
        part.bytes = bytes;
        part.headed = bytes.startsWith('[');
        part.name = part.headed ? plainHeaderName(bytes) : QString();
        m_parts.append(part);
        if (!part.name.isNull())
            continue;
        const int index = m_parts.size() - 1;
        if (!readPart(index, error))
            return false;
        if (!m_parts.at(index).headed)
            continue;
        const QString section = sectionOf(index);
        if (m_parts.at(index).name.isNull() && !section.isNull())
            m_parts[index].name = firstNamePart(section + QLatin1Char('/'));
    }
    for (int i = 0; i < m_parts.size(); ++i)
        if (m_parts.at(i).headed && !m_parts.at(i).name.isNull())
            m_partsNamed[m_parts.at(i).name].append(i);
    return true;
}

bool Merger::readPart(int index, QString* error)
{
    Part& part = m_parts[index];
    Keys keys;
    if (!readAlone(part.bytes, &keys, error))
        return false;
    part.read = true;
    part.keys = keys.keys;
    if (!part.keys.isEmpty())
        part.name = firstNamePart(part.keys.first());
    return true;
}

// Reads the parts that may hold keys of these first name parts; then
// every part read, by the keys it holds.
bool Merger::readPartsOf(const QSet<QString>& names, QString* error)
{
    for (auto name = names.cbegin(); name != names.cend(); ++name) {
        for (const int index : m_partsNamed.value(*name))
            if (!m_parts.at(index).read && !readPart(index, error))
                return false;
    }
    m_partsOfKey.clear();
    for (int i = 0; i < m_parts.size(); ++i)
        for (const QString& key : m_parts.at(i).keys)
            m_partsOfKey[key].append(i);
    return true;
}

const QVector<KeyLine>& Merger::keyLines(int index)
{
    auto found = m_keyLines.find(index);
    if (found != m_keyLines.end())
        return *found;
    // Each line read alone under its part's header: the key it gives.
    const Part& part = m_parts.at(index);
    QVector<KeyLine> lines;
    QByteArray header;
    bool first = true;
    for (const LineSpan& span : lineSpans(part.bytes)) {
        const QByteArray line = part.bytes.mid(span.start, span.end - span.start);
        if (span.start == 0 && part.headed) {
            header = line + '\n';
            continue;
        }
        // Before any header the class reads the byte order mark with what
        // follows it up to the first line's end.
        const QByteArray before = first && m_bom && index == 0 ? Bom + part.bytes.left(span.start) : header;
        first = false;
        if (span.equals < 0)
            continue;
        Keys keys;
        QString ignored;
        if (readKeys(before + line + '\n', &keys, &ignored) && keys.keys.size() == 1)
            lines.append({span, keys.keys.first()});
    }
    return *m_keyLines.insert(index, lines);
}

QString Merger::sectionOf(int index)
{
    auto found = m_sections.find(index);
    if (found != m_sections.end())
        return *found;
    // A key read alone under the header: its name less the key's.
    const Part& part = m_parts.at(index);
    QString section = QStringLiteral("");
    if (part.headed) {
        const QByteArray header = part.bytes.left(lineSpans(part.bytes).first().end);
        Keys keys;
        QString ignored;
        section = QString();
        if (readKeys(header + "\nk=1\n", &keys, &ignored, false) && keys.keys.size() == 1
            && keys.keys.first().endsWith(QLatin1Char('k'))) {
            section = keys.keys.first().chopped(1);
            if (section.endsWith(QLatin1Char('/')))
                section.chop(1);
        }
    }
    return *m_sections.insert(index, section);
}

// The last part whose section holds `key` below it; -1 for none.
int Merger::partFor(const QString& key)
{
    if (!key.contains(QLatin1Char('/')))
        return -1;
    const QVector<int> named = m_partsNamed.value(firstNamePart(key));
    for (auto i = named.crbegin(); i != named.crend(); ++i) {
        const QString section = sectionOf(*i);
        if (!section.isEmpty() && key.startsWith(section + QLatin1Char('/')))
            return *i;
    }
    return -1;
}

// Where the line begins, its leading blanks included.
int Merger::lineStart(const Part& part, const LineSpan& span) const
{
    int at = span.start;
    while (at > 0 && isBlank(part.bytes.at(at - 1)))
        --at;
    return at;
}

// Where the next line begins: after the line's break (past a comment
// after it); the part's end for none.
int Merger::afterLine(const Part& part, const LineSpan& span) const
{
    int at = span.end;
    while (at < part.bytes.size() && !isBreak(part.bytes.at(at)))
        ++at;
    if (at < part.bytes.size())
        at += part.bytes.mid(at, 2) == "\r\n" ? 2 : 1;
    return at;
}

// Where the blank lines from `at` end.
int Merger::blankLinesAfter(const Part& part, int at) const
{
    for (int next = at; next < part.bytes.size(); ++next) {
        const char c = part.bytes.at(next);
        if (isBreak(c))
            at = next + 1;
        else if (!isBlank(c))
            break;
    }
    return at;
}

// The line that gives the key's value now gets `value`; where none can be
// told, a line after its others does.
void Merger::write(const QString& key, const QByteArray& value)
{
    const int index = m_partsOfKey.value(key).last();
    const QVector<KeyLine>& lines = keyLines(index);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->key != key)
            continue;
        // The blanks around the value stay; those of an empty one trail it.
        const QByteArray& bytes = m_parts.at(index).bytes;
        int to = line->span.end;
        while (to > line->span.equals + 1 && isBlank(bytes.at(to - 1)))
            --to;
        int from = line->span.equals + 1;
        while (from < to && isBlank(bytes.at(from)))
            ++from;
        m_parts[index].splices.append({from, to, value});
        return;
    }
    insert(index, {key});
}

// New lines for the keys (sorted), each before the first key line of the
// part whose key sorts after its own, else after its last key line.
void Merger::insert(int index, const QStringList& keys)
{
    Part& part = m_parts[index];
    part.gains = true;
    const QVector<KeyLine>& lines = keyLines(index);
    const QString section = sectionOf(index);
    const int cut = section.isEmpty() ? 0 : section.size() + 1;
    int next = 0;
    for (const QString& key : keys) {
        while (next < lines.size() && !(key < lines.at(next).key))
            ++next;
        const QByteArray line = spellKey(key.mid(cut)) + '=' + m_spelt.value(key);
        if (next < lines.size()) {
            const int at = lineStart(part, lines.at(next).span);
            part.splices.append({at, at, line + m_eol});
            continue;
        }
        const QVector<LineSpan> spans = lineSpans(part.bytes);
        const LineSpan last = lines.isEmpty() ? spans.first() : lines.last().span;
        const int at = afterLine(part, last);
        if (at == part.bytes.size() && !isBreak(part.bytes.at(at - 1)))
            part.splices.append({at, at, m_eol + line});
        else
            part.splices.append({at, at, line + m_eol});
    }
}

// Every line that gives the key goes; a part whose every key goes loses
// its header and lines up to its last key's.
void Merger::remove(const QString& key)
{
    for (const int index : m_partsOfKey.value(key)) {
        Part& part = m_parts[index];
        for (const KeyLine& line : keyLines(index)) {
            if (line.key == key)
                part.splices.append({lineStart(part, line.span), afterLine(part, line.span), QByteArray()});
        }
    }
}

QByteArray Merger::edited(const Part& part) const
{
    QVector<Splice> splices = part.splices;
    // Stable: lines put at one place keep the order they were put in.
    std::stable_sort(splices.begin(), splices.end(),
                     [](const Splice& a, const Splice& b) { return a.from < b.from; });
    QByteArray out;
    int at = qMax(0, part.droppedUpTo);
    for (const Splice& splice : splices) {
        if (splice.from < at) {
            at = qMax(at, splice.to);
            continue;
        }
        out += part.bytes.mid(at, splice.from - at) + splice.bytes;
        at = splice.to;
    }
    out += part.bytes.mid(at);
    if (part.droppedUpTo >= 0 && out.trimmed().isEmpty())
        return QByteArray();
    return out;
}

// The parts with their edits and the sections made anew, each new one
// before the first part whose name sorts after its own, as the settings
// class orders a file it writes. The part before the first header stays
// first whatever its keys are named: a header put before it would take
// its keys.
QByteArray Merger::joined(const QList<SectionText>& made) const
{
    Joiner joiner(m_eol);
    int next = 0;
    for (int i = 0; i < m_parts.size(); ++i) {
        const Part& part = m_parts.at(i);
        while (i != 0 && !part.name.isNull() && next < made.size() && made.at(next).name < part.name)
            joiner.add(made.at(next++).text, true);
        joiner.add(edited(part), false);
    }
    while (next < made.size())
        joiner.add(made.at(next++).text, true);
    return joiner.text();
}

// The key as the file spells it: the line that gives it, with its
// section's header; else its name.
QString Merger::spelling(const QString& key)
{
    QString ignored;
    if (!m_partsOfKey.contains(key))
        readPartsOf({firstNamePart(key)}, &ignored);
    for (const int index : m_partsOfKey.value(key)) {
        for (const KeyLine& line : keyLines(index)) {
            if (line.key != key)
                continue;
            const Part& part = m_parts.at(index);
            const QString spelt = QStringLiteral("the line \"%1\"")
                                      .arg(QString::fromUtf8(part.bytes.mid(line.span.start,
                                                                            line.span.end - line.span.start)));
            if (!part.headed)
                return spelt;
            const LineSpan header = lineSpans(part.bytes).first();
            return spelt + QStringLiteral(" in ") + QString::fromUtf8(part.bytes.left(header.end));
        }
    }
    return QStringLiteral("the key \"%1\"").arg(key);
}

bool Merger::run(const std::function<void(QSettings&)>& fill, QByteArray* text, QString* error)
{
    Keys before;
    Keys wanted;
    if (!readParts(error) || !readKeys(m_old, &before, error) || !spell(fill, &m_spelt, error))
        return false;
    QByteArray made;
    for (const SectionText& section : sectionTexts(m_spelt, "\n"))
        made += section.text;
    if (!readKeys(made, &wanted, error))
        return false;
    QStringList changed;
    for (auto key = m_spelt.cbegin(); key != m_spelt.cend(); ++key)
        if (!before.values.contains(key.key()) || before.values.value(key.key()) != wanted.values.value(key.key()))
            changed << key.key();
    QSet<QString> removed;
    for (const QString& key : before.keys)
        if (!m_spelt.contains(key) && inGroups(key, m_replaced))
            removed.insert(key);
    QSet<QString> names;
    for (const QString& key : changed)
        names.insert(firstNamePart(key));
    for (const QString& key : removed)
        names.insert(firstNamePart(key));
    if (!readPartsOf(names, error))
        return false;

    // A key whose value changes is written where it is read; a new one in
    // the last part that can hold it, or else in a new section.
    QMap<int, QStringList> added;
    QMap<QString, QByteArray> fresh;
    for (const QString& key : changed) {
        if (m_partsOfKey.contains(key)) {
            write(key, m_spelt.value(key));
            continue;
        }
        const int part = partFor(key);
        if (part < 0)
            fresh.insert(key, m_spelt.value(key));
        else
            added[part].append(key);
    }
    for (auto part = added.cbegin(); part != added.cend(); ++part)
        insert(part.key(), part.value());
    for (const QString& key : removed)
        remove(key);
    for (int i = 0; i < m_parts.size(); ++i) {
        Part& part = m_parts[i];
        if (!part.headed || part.keys.isEmpty() || part.gains)
            continue;
        bool all = true;
        for (const QString& key : part.keys)
            all = all && removed.contains(key);
        if (all && !keyLines(i).isEmpty())
            part.droppedUpTo = blankLinesAfter(part, afterLine(part, keyLines(i).last().span));
    }

    const QByteArray result = (m_bom ? Bom : QByteArray()) + joined(sectionTexts(fresh, m_eol));

    // Read back: every key written reads as written, every other key of the
    // old text as it read there, and no other key.
    Keys after;
    if (!readKeys(result, &after, error))
        return false;
    const QSet<QString> afterKeys(after.keys.cbegin(), after.keys.cend());
    const QSet<QString> beforeKeys(before.keys.cbegin(), before.keys.cend());
    QStringList lost;
    for (auto key = wanted.values.cbegin(); key != wanted.values.cend(); ++key)
        if (!after.values.contains(key.key()) || after.values.value(key.key()) != key.value())
            lost << QStringLiteral("the key \"%1\"").arg(key.key());
    for (const QString& key : before.keys) {
        if (m_spelt.contains(key))
            continue;
        const bool kept = afterKeys.contains(key) && after.values.value(key) == before.values.value(key);
        if (kept == removed.contains(key))
            lost << spelling(key);
    }
    for (const QString& key : after.keys)
        if (!m_spelt.contains(key) && !beforeKeys.contains(key))
            lost << QStringLiteral("the key \"%1\"").arg(key);
    if (!lost.isEmpty()) {
        *error = QStringLiteral("saving would not keep %1 as it is: change it in the file first").arg(lost.first());
        return false;
    }
    *text = result;
    return true;
}

}  // namespace

bool askable(const QString& key)
{
    return !key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/')) && !key.contains(QLatin1String("//"));
}

bool merge(const QByteArray& old, const std::function<void(QSettings&)>& fill, const QStringList& replaced,
           QByteArray* text, QString* error)
{
    return Merger(old, replaced).run(fill, text, error);
}

bool fileText(const QString& fileName, QByteArray* text, QString* error)
{
    // Read whole first: a read that fails is no file without keys. Not a
    // file: nothing to keep, and the replacement says what it is.
    text->clear();
    QString why;
    if (QFileInfo(fileName).isFile() && !filereplace::readAll(fileName, text, &why)) {
        *error = QStringLiteral("it cannot be read (%1): saving would lose what else it holds").arg(why);
        return false;
    }
    return true;
}

bool mergeFile(const QString& fileName, const std::function<void(QSettings&)>& fill, const QStringList& replaced,
               QByteArray* text, QString* error)
{
    QByteArray old;
    return fileText(fileName, &old, error) && merge(old, fill, replaced, text, error);
}

}  // namespace initext
