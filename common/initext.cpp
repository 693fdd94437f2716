#include "initext.h"

#include "localfiles.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QVariant>

#include <atomic>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool iniText(const QSettings& settings, QByteArray* text, QString* error)
{
    // Section, then key within it, both sorted by name.
    QMap<QString, QMap<QString, QVariant>> sections;
    for (const QString& key : settings.allKeys()) {
        const int slash = key.indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QString() : key.left(slash);
        sections[section][key.mid(slash + 1)] = settings.value(key);
    }
    QByteArray out;
    for (auto s = sections.cbegin(); s != sections.cend(); ++s) {
        QByteArray name;
        appendKey(s.key(), name);
        if (name.isEmpty())
            name = "General";
        else if (qstricmp(name.constData(), "general") == 0)
            name = "%General";
        if (s != sections.cbegin())
            out += '\n';
        out += '[' + name + "]\n";
        for (auto k = s.value().cbegin(); k != s.value().cend(); ++k) {
            appendKey(k.key(), out);
            out += '=';
            if (!appendVariant(k.value(), out)) {
                *error = QStringLiteral("%1: a value of type %2").arg(s.key() + QLatin1Char('/') + k.key(),
                                                                       QLatin1String(k.value().typeName()));
                return false;
            }
            out += '\n';
        }
    }
    *text = out;
    return true;
}

bool draft(const std::function<void(QSettings&)>& fill, QByteArray* text, QString* error)
{
    // A path below a device file, where nothing can be: the object finds no
    // keys to start from and, once emptied again, has nothing to write.
    static std::atomic<int> drafts{0};
    const QString nowhere = QStringLiteral("/dev/null/settings-draft-%1-%2.ini")
                                .arg(QCoreApplication::applicationPid())
                                .arg(++drafts);
    QSettings settings(nowhere, QSettings::IniFormat);
    fill(settings);
    const bool made = iniText(settings, text, error);
    settings.clear();
    return made;
}

bool parse(const QByteArray& text, const std::function<void(QSettings&)>& use, QString* error)
{
    const int fd = ::memfd_create("settings-text", MFD_CLOEXEC);
    if (fd < 0 || !filereplace::writeAll(fd, text.constData(), size_t(text.size()))) {
        *error = QStringLiteral("its text cannot be held in memory to be read: %1").arg(filereplace::errorText(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // The settings class keeps what it read under a file's name and reads
    // it again only when its size or time changed: each text gets a time of
    // its own, so no text is taken for the one read before under that name.
    static std::atomic<qint64> stamps{0};
    const struct timespec stamp = {time_t(++stamps), 0};
    const struct timespec times[2] = {stamp, stamp};
    if (::futimens(fd, times) != 0) {
        *error = QStringLiteral("its text cannot be held in memory to be read: %1").arg(filereplace::errorText(errno));
        ::close(fd);
        return false;
    }
    {
        // The settings class reads only files by name: this one's is its
        // descriptor's.
        QSettings settings(QStringLiteral("/proc/self/fd/%1").arg(fd), QSettings::IniFormat);
        use(settings);
    }
    ::close(fd);
    return true;
}

}  // namespace initext
