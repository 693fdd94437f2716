#include "initext.h"
#include "inispell.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QResource>
#include <QSettings>
#include <QSize>
#include <QVector>
#include <QVariant>

#include <atomic>
#include <memory>

namespace initext {

namespace {

const char HexDigits[] = "0123456789ABCDEF";

// A key or section name: letters, digits, '_', '-' and '.' as they are, '/'
// as a backslash, anything else as %XX or %UXXXX.
void appendKey(const QString& key, QByteArray& out)
{
    for (const QChar c : key) {
        uint ch = c.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
                   || ch == '-' || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += HexDigits[ch / 16];
            out += HexDigits[ch % 16];
        } else {
            out += "%U";
            char digits[4];
            for (int i = 3; i >= 0; --i, ch >>= 4)
                digits[i] = HexDigits[ch % 16];
            out.append(digits, 4);
        }
    }
}

bool streams(const QVariant& value)
{
    QByteArray bytes;
    QDataStream probe(&bytes, QIODevice::WriteOnly);
    return QMetaType::save(probe, value.userType(), value.constData());
}

// A value's text before escaping, as QSettings makes it; false for a value
// it could not write whole.
bool valueText(const QVariant& value, QString* text)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        *text = QStringLiteral("@Invalid()");
        return true;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        *text = QStringLiteral("@ByteArray(") + QLatin1String(bytes.constData(), bytes.size()) + QLatin1Char(')');
        return true;
    }
    case QMetaType::QKeySequence:
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
    case QMetaType::Double:
        *text = value.toString();
        if (text->contains(QChar::Null))
            *text = QStringLiteral("@String(") + *text + QLatin1Char(')');
        else if (text->startsWith(QLatin1Char('@')))
            text->prepend(QLatin1Char('@'));
        return true;
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        *text = QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
        return true;
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        *text = QString::asprintf("@Size(%d %d)", s.width(), s.height());
        return true;
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        *text = QString::asprintf("@Point(%d %d)", p.x(), p.y());
        return true;
    }
    default:
        break;
    }
    if (!streams(value))
        return false;
    // Anything else goes as the data stream holds it; a date and time in a
    // later stream version, which keeps its time zone.
    const bool dateTime = value.userType() == QMetaType::QDateTime;
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
        stream << value;
    }
    *text = QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(bytes.constData(), bytes.size())
            + QLatin1Char(')');
    return true;
}

bool isHexDigit(uint ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// A value: control and non-ASCII characters as C escapes (a hex escape is
// followed by another one where a hex digit comes next), quoted when it
// holds ';', ',' or '=' or begins or ends with a space.
void appendValue(const QString& text, QByteArray& out)
{
    const int start = out.size();
    bool quote = false;
    bool escapeHexDigit = false;
    for (const QChar c : text) {
        const uint ch = c.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            quote = true;
        if (escapeHexDigit && isHexDigit(ch)) {
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeHexDigit = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeHexDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            if (ch <= 0x1F || ch >= 0x7F) {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeHexDigit = true;
            } else {
                out += char(ch);
            }
        }
    }
    if (quote || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// A value: a list (but one of a single variant) as its items' texts
// joined by ", ", an empty one as "@Invalid()"; else the value's text.
bool appendVariant(const QVariant& value, QByteArray& out)
{
    const bool list = value.userType() == QMetaType::QStringList
                      || (value.userType() == QMetaType::QVariantList && value.toList().size() != 1);
    if (!list) {
        QString text;
        if (!valueText(value, &text))
            return false;
        appendValue(text, out);
        return true;
    }
    const QVariantList items = value.toList();
    if (items.isEmpty())
        out += "@Invalid()";
    for (int i = 0; i < items.size(); ++i) {
        QString text;
        if (!valueText(items.at(i), &text))
            return false;
        if (i != 0)
            out += ", ";
        appendValue(text, out);
    }
    return true;
}

}  // namespace

bool spellValues(const QSettings& settings, QMap<QString, QByteArray>* values, QString* error)
{
    for (const QString& key : settings.allKeys()) {
        const QVariant value = settings.value(key);
        QByteArray& out = (*values)[key];
        if (!appendVariant(value, out)) {
            *error = QStringLiteral("%1: a value of type %2").arg(key, QLatin1String(value.typeName()));
            return false;
        }
    }
    return true;
}

QByteArray spellKey(const QString& key)
{
    QByteArray out;
    appendKey(key, out);
    return out;
}

QList<SectionText> sectionTexts(const QMap<QString, QByteArray>& values, const QByteArray& eol)
{
    // Section, then key within it, both sorted by name.
    QMap<QString, QMap<QString, QByteArray>> sections;
    for (auto v = values.cbegin(); v != values.cend(); ++v) {
        const int slash = v.key().indexOf(QLatin1Char('/'));
        sections[slash < 0 ? QString() : v.key().left(slash)].insert(v.key().mid(slash + 1), v.value());
    }
    QList<SectionText> texts;
    for (auto s = sections.cbegin(); s != sections.cend(); ++s) {
        QByteArray name = spellKey(s.key());
        if (name.isEmpty())
            name = "General";
        else if (qstricmp(name.constData(), "general") == 0)
            name = "%General";
        QByteArray out = '[' + name + ']' + eol;
        for (auto k = s.value().cbegin(); k != s.value().cend(); ++k)
            out += spellKey(k.key()) + '=' + k.value() + eol;
        texts.append({s.key(), out});
    }
    return texts;
}

namespace {

QByteArray joined(const QList<SectionText>& sections)
{
    QByteArray out;
    for (const SectionText& section : sections) {
        if (!out.isEmpty())
            out += '\n';
        out += section.text;
    }
    return out;
}

}  // namespace

bool iniText(const QSettings& settings, QByteArray* text, QString* error)
{
    QMap<QString, QByteArray> values;
    if (!spellValues(settings, &values, error))
        return false;
    *text = joined(sectionTexts(values, "\n"));
    return true;
}

bool spell(const std::function<void(QSettings&)>& fill, QMap<QString, QByteArray>* values, QString* error)
{
    // A path below a device file, where nothing can be: the object finds no
    // keys to start from and, once emptied again, has nothing to write.
    static std::atomic<int> drafts{0};
    const QString nowhere = QStringLiteral("/dev/null/settings-draft-%1-%2.ini")
                                .arg(QCoreApplication::applicationPid())
                                .arg(++drafts);
    QSettings settings(nowhere, QSettings::IniFormat);
    fill(settings);
    const bool spelt = spellValues(settings, values, error);
    settings.clear();
    return spelt;
}

bool draft(const std::function<void(QSettings&)>& fill, QByteArray* text, QString* error)
{
    QMap<QString, QByteArray> values;
    if (!spell(fill, &values, error))
        return false;
    *text = joined(sectionTexts(values, "\n"));
    return true;
}

namespace {

void appendBigEndian(QByteArray& out, quint64 value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xFF);
}

// The name hash the resource tree is searched by.
uint resourceHash(const QString& name)
{
    uint h = 0;
    for (const QChar c : name) {
        h = (h << 4) + c.unicode();
        h ^= (h & 0xf0000000) >> 23;
        h &= 0x0fffffff;
    }
    return h;
}

// A resource tree (format 2) of one uncompressed file, `name`, holding
// `bytes`.
QByteArray resourceOf(const QString& name, const QByteArray& bytes)
{
    constexpr int HeaderBytes = 20;
    constexpr quint64 Directory = 0x02;
    constexpr quint64 AnyCountry = 0;
    constexpr quint64 LanguageC = 1;
    QByteArray tree;
    // The root: a folder whose one child is the next node.
    appendBigEndian(tree, 0, 4);
    appendBigEndian(tree, Directory, 2);
    appendBigEndian(tree, 1, 4);
    appendBigEndian(tree, 1, 4);
    appendBigEndian(tree, 0, 8);
    // The file: its name at 0 in the names, its bytes at 0 in the data.
    appendBigEndian(tree, 0, 4);
    appendBigEndian(tree, 0, 2);
    appendBigEndian(tree, AnyCountry, 2);
    appendBigEndian(tree, LanguageC, 2);
    appendBigEndian(tree, 0, 4);
    appendBigEndian(tree, 0, 8);
    QByteArray names;
    appendBigEndian(names, quint64(name.size()), 2);
    appendBigEndian(names, resourceHash(name), 4);
    for (const QChar c : name)
        appendBigEndian(names, c.unicode(), 2);
    QByteArray out("qres");
    appendBigEndian(out, 2, 4);
    appendBigEndian(out, HeaderBytes, 4);
    appendBigEndian(out, quint64(HeaderBytes + tree.size() + names.size()), 4);
    appendBigEndian(out, quint64(HeaderBytes + tree.size()), 4);
    out += tree + names;
    appendBigEndian(out, quint64(bytes.size()), 4);
    out += bytes;
    return out;
}

}  // namespace

bool parse(const QByteArray& text, const std::function<void(QSettings&)>& use, QString* error)
{
    // The settings class reads files by name, and a resource registered
    // from memory is one: no file system is asked. Each text gets a name of
    // its own, so no text is taken for one the class kept under that name.
    static std::atomic<qint64> texts{0};
    const QString root = QStringLiteral("/settings-text-%1").arg(++texts);
    const QString name = QLatin1Char(':') + root + QStringLiteral("/text.ini");
    std::unique_ptr<QByteArray> tree(new QByteArray(resourceOf(QStringLiteral("text.ini"), text)));
    const auto* data = reinterpret_cast<const uchar*>(tree->constData());
    if (!QResource::registerResource(data, root)) {
        *error = QStringLiteral("its text cannot be held in memory to be read");
        return false;
    }
    bool read = QFileInfo(name).size() == text.size();
    if (read) {
        QSettings settings(name, QSettings::IniFormat);
        // A file the class could not open it would take for an empty one.
        read = settings.status() != QSettings::AccessError;
        // The class parses a section only once a key in it is asked for,
        // looking for it under the nearest section name alone: beside a
        // section "[s\a]", "s/k" of "[s]" would read as missing. Every
        // section is parsed first.
        if (read) {
            settings.allKeys();
            use(settings);
        }
    }
    // Still in use by someone, the tree must outlive them.
    if (!QResource::unregisterResource(data, root))
        tree.release();
    if (!read)
        *error = QStringLiteral("the settings class could not read its text");
    return read;
}

namespace {

bool isIniSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

QVector<LineSpan> lineSpans(const QByteArray& data)
{
    QVector<LineSpan> lines;
    const int size = data.size();
    int pos = 0;
    while (pos < size) {
        int start = pos;
        while (start < size && isIniSpace(data.at(start)))
            ++start;
        bool quoted = false;
        int equals = -1;
        int i = start;
        while (i < size) {
            const char ch = data.at(i++);
            if (ch == '\n' || ch == '\r') {
                if (i == start + 1) {
                    ++start;
                } else if (!quoted) {
                    --i;
                    break;
                }
            } else if (ch == '\\') {
                if (i < size) {
                    const char escaped = data.at(i++);
                    if (i < size) {
                        const char next = data.at(i);
                        if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                            ++i;
                    }
                }
            } else if (ch == '"') {
                quoted = !quoted;
            } else if (ch == '=') {
                if (!quoted && equals < 0)
                    equals = i - 1;
            } else if (ch == ';') {
                if (i == start + 1) {
                    while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                        ++i;
                    while (i < size && isIniSpace(data.at(i)))
                        ++i;
                    start = i;
                } else if (!quoted) {
                    --i;
                    break;
                }
            }
        }
        if (i <= start)
            break;
        lines.append({start, i, equals});
        pos = i;
    }
    return lines;
}

namespace {

// The number of the line `at` is in, counting CR LF, LF and CR alone each
// as one line end.
int lineNumber(const QByteArray& data, int at)
{
    int line = 1;
    for (int i = 0; i < at; ++i)
        if (data.at(i) == '\n' || (data.at(i) == '\r' && (i + 1 >= data.size() || data.at(i + 1) != '\n')))
            ++line;
    return line;
}

}  // namespace

bool isSettingsText(const QByteArray& text, QString* why)
{
    if (text.startsWith("\xff\xfe") || text.startsWith("\xfe\xff")) {
        *why = QStringLiteral("it is UTF-16 text");
        return false;
    }
    if (text.contains('\0')) {
        *why = QStringLiteral("it holds NUL bytes: UTF-16 text or binary data");
        return false;
    }
    // A '#' line the settings class skips as a format error, as it does the
    // byte order mark before the first header; a ';' line the reader below
    // skips itself.
    const QByteArray Bom("\xef\xbb\xbf");
    const QByteArray body = text.startsWith(Bom) ? text.mid(Bom.size()) : text;
    for (const LineSpan& line : lineSpans(body)) {
        const char first = body.at(line.start);
        if (first == '[' || first == '#' || line.equals >= 0)
            continue;
        *why = QStringLiteral("its line %1 is neither a section header, a key nor a comment")
                   .arg(lineNumber(text, line.start + (text.size() - body.size())));
        return false;
    }
    return true;
}

QList<QByteArray> sectionParts(const QByteArray& text)
{
    QList<QByteArray> parts;
    int partStart = 0;
    for (const LineSpan& line : lineSpans(text)) {
        if (text.at(line.start) != '[')
            continue;
        parts.append(text.mid(partStart, line.start - partStart));
        partStart = line.start;
    }
    parts.append(text.mid(partStart));
    return parts;
}

}  // namespace initext
