/*
 * Builds the INI text for a set of settings in memory. iniText first sorts the keys into sections,
 * then writes each section's heading and its key lines, so the order in which the settings were
 * made does not matter. Names go through appendKey; values go through valueText, which adds the
 * '@' marks, and then through appendValue, which escapes and quotes. The text grows in a local
 * buffer and reaches the caller only when each value could be written.
 */
#include "initext.h"

#include <QMap>
#include <QSettings>
#include <QVariant>

namespace initext {

namespace {

const char HexDigits[] = "0123456789ABCDEF";

// A key or section name: letters, digits, '_', '-' and '.' as they are, '/'
// as a backslash, anything else as %XX or %UXXXX.
void appendKey(const QString& key, QByteArray& out)
{
    // Works on UTF-16 units: 0x00E9 becomes %E9 and 0x4E2D becomes %U4E2D. A character made of two
    // surrogates gives two %U groups.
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
            // The lowest digit comes off first, so the array is filled from its end.
            for (int i = 3; i >= 0; --i, ch >>= 4)
                digits[i] = HexDigits[ch % 16];
            out.append(digits, 4);
        }
    }
}

// A value's text before escaping; false for types the file never holds.
bool valueText(const QVariant& value, QString* text)
{
    switch (value.userType()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        *text = value.toString();
        // A leading '@' marks a typed value when QSettings reads the file, so plain text that
        // starts with one gets a second: "@home" is stored as "@@home".
        if (text->contains(QChar::Null))
            *text = QStringLiteral("@String(") + *text + QLatin1Char(')');
        else if (text->startsWith(QLatin1Char('@')))
            text->prepend(QLatin1Char('@'));
        return true;
    default:
        return false;
    }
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
        // A hex escape has no fixed length, so a hex digit after it would be read as part of it.
        // The flag stays set through a run of such digits: 0xE9, 'a', 'b', 'g' comes out as
        // \xe9\x61\x62g.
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
    // Only the bytes from start on belong to this value; out already holds the key and '='. The
    // size test keeps an empty value from being indexed, and it stays unquoted.
    if (quote || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

}  // namespace

bool iniText(const QSettings& settings, QByteArray* text, QString* error)
{
    // Section, then key within it, both sorted by name.
    QMap<QString, QMap<QString, QVariant>> sections;
    for (const QString& key : settings.allKeys()) {
        // Only the first slash splits: "Device00/RegMap/Row0/Length" goes to section Device00 and
        // is written there as RegMap\Row0\Length. Without a slash the index is -1, so mid(0) keeps
        // the whole key, under the empty section name.
        const int slash = key.indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QString() : key.left(slash);
        sections[section][key.mid(slash + 1)] = settings.value(key);
    }
    QByteArray out;
    for (auto s = sections.cbegin(); s != sections.cend(); ++s) {
        QByteArray name;
        appendKey(s.key(), name);
        // The empty name sorts first and is written as General; a section really called general,
        // in whatever case, becomes %General so that the two stay apart.
        if (name.isEmpty())
            name = "General";
        else if (qstricmp(name.constData(), "general") == 0)
            name = "%General";
        if (s != sections.cbegin())
            out += '\n';
        out += '[' + name + "]\n";
        for (auto k = s.value().cbegin(); k != s.value().cend(); ++k) {
            QString value;
            if (!valueText(k.value(), &value)) {
                *error = QStringLiteral("%1: a value of type %2").arg(s.key() + QLatin1Char('/') + k.key(),
                                                                       QLatin1String(k.value().typeName()));
                // *text is left as it was, so half a configuration is never handed out.
                return false;
            }
            appendKey(k.key(), out);
            out += '=';
            appendValue(value, out);
            out += '\n';
        }
    }
    *text = out;
    return true;
}

}  // namespace initext
