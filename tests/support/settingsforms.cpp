/*
 * Makes test inputs out of one plain settings file. formsOf() gives the same settings in other
 * layouts, such as comments, line ends, byte order marks and foreign sections, while
 * foreignForms() gives contents in another encoding or of another kind. withValue() changes a
 * single value and keeps every other byte, which suits comparing a saved file byte for byte.
 */
#include "settingsforms.h"

#include <QTextCodec>

namespace settingsforms {

namespace {

const QByteArray Bom("\xef\xbb\xbf");

QByteArray crlf(QByteArray bytes)
{
    // Existing CRLF pairs are folded to LF first, or they would turn into "\r\r\n".
    return bytes.replace("\r\n", "\n").replace("\n", "\r\n");
}

QByteArray withoutFinalBreaks(QByteArray bytes)
{
    while (bytes.endsWith('\n') || bytes.endsWith('\r'))
        bytes.chop(1);
    return bytes;
}

// Keeps an appended section header from landing on the end of the last line.
QByteArray ended(const QByteArray& bytes)
{
    return bytes.endsWith('\n') ? bytes : bytes + '\n';
}

// Two spaces before every line's end.
QByteArray trailingSpaces(const QByteArray& bytes)
{
    // "a=1\r\nb=2" becomes "a=1  \r\nb=2  ": the line ends are kept as they are, and a last line
    // without one gets its spaces too.
    QByteArray out;
    int from = 0;
    while (from < bytes.size()) {
        int end = from;
        while (end < bytes.size() && bytes.at(end) != '\n' && bytes.at(end) != '\r')
            ++end;
        int next = end;
        // CRLF is stepped over as one break, a lone CR or LF as one byte.
        if (next < bytes.size())
            next += bytes.mid(next, 2) == "\r\n" ? 2 : 1;
        out += bytes.mid(from, end - from) + "  " + bytes.mid(end, next - end);
        from = next;
    }
    return out;
}

}  // namespace

QList<Form> formsOf(const QByteArray& plain)
{
    // A comment before the second section's header.
    const int firstHeader = plain.indexOf("\n[");
    // The search matches the line break before a bracket, so adding 1 lands on the bracket itself.
    // With fewer than two matches the comment goes at the end.
    const int second = firstHeader >= 0 ? plain.indexOf("\n[", firstHeader + 1) : -1;
    const int at = second >= 0 ? second + 1 : plain.size();
    const QByteArray foreignUtf8 = QStringLiteral("[其他程序]\n名称=数控一号\npath=/home/用户/程序\n").toUtf8();
    // These bytes are not valid UTF-8, so a program that decodes the whole file as UTF-8 and
    // writes it back would change them.
    const QByteArray foreignGb18030 =
        "[Other]\nnote=" + QTextCodec::codecForName("GB18030")->fromUnicode(QStringLiteral("备注：主轴")) + '\n';
    QByteArray blankLines = plain;
    blankLines.replace("\n[", "\n\n\n[");
    return {
        {QStringLiteral("plain"), plain},
        {QStringLiteral("hash-first"), "# kept by the line setter\n" + plain},
        {QStringLiteral("semicolon-first"), "; kept by the line setter\n" + plain},
        {QStringLiteral("hash-between"), plain.left(at) + "# next part\n" + plain.mid(at)},
        {QStringLiteral("bom"), Bom + plain},
        {QStringLiteral("bom-hash"), Bom + "# note\n" + plain},
        {QStringLiteral("crlf"), crlf(plain)},
        {QStringLiteral("crlf-bom"), Bom + crlf(plain)},
        {QStringLiteral("no-final-newline"), withoutFinalBreaks(plain)},
        {QStringLiteral("blank-lines"), blankLines + "\n\n"},
        {QStringLiteral("foreign-utf8"), ended(plain) + foreignUtf8},
        {QStringLiteral("foreign-gb18030"), ended(plain) + foreignGb18030},
        {QStringLiteral("trailing-spaces"), trailingSpaces(plain)},
    };
}

QList<Form> foreignForms(const QByteArray& plain)
{
    QByteArray utf16;
    // Low byte first: "=" (U+003D) becomes 3d 00. The high byte goes in as a one-byte array,
    // because a zero byte in a C string would end it.
    for (const QChar c : QString::fromUtf8(crlf(plain)))
        utf16 += char(c.unicode() & 0xff) + QByteArray(1, char(c.unicode() >> 8));
    // A 1 x 1 image.
    const QByteArray png = QByteArray::fromHex(
        "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000a49444154789c6300010000"
        "0500010d0a2db40000000049454e44ae426082");
    return {
        {QStringLiteral("UTF-16 LE with a byte order mark"), "\xff\xfe" + utf16},
        {QStringLiteral("UTF-16 LE without a byte order mark"), utf16},
        {QStringLiteral("XML app.config"),
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n  <appSettings>\r\n"
         "    <add key=\"destIP\" value=\"192.168.0.166\" />\r\n  </appSettings>\r\n</configuration>\r\n"},
        {QStringLiteral("NC program"), "%\nO0001\nN10 G90 G54\nN20 G01 X10 F200\nM30\n%\n"},
        {QStringLiteral("JSON"), "{\n  \"destIP\": \"192.168.0.166\",\n  \"destPort\": 60000\n}\n"},
        {QStringLiteral("PNG image"), png},
    };
}

QByteArray withValue(const QByteArray& bytes, const QByteArray& header, const QByteArray& key,
                     const QByteArray& value)
{
    // An empty result means that the header or the key was not found, so callers can tell it from
    // a changed file.
    const int section = bytes.indexOf(header);
    if (section < 0)
        return QByteArray();
    for (int line = bytes.indexOf('\n', section); line >= 0 && line + 1 < bytes.size();
         line = bytes.indexOf('\n', line + 1)) {
        // The "=" belongs to the match, so the key "port" does not match a line "portName=1".
        if (!bytes.mid(line + 1).startsWith(key + '='))
            continue;
        const int from = line + 1 + key.size() + 1;
        int to = from;
        // The value ends at the first space or line break: "port=80  \r\n" with the value 7
        // becomes "port=7  \r\n", trailing spaces and line end kept. The old value must therefore
        // contain no space.
        while (to < bytes.size() && !QByteArray("\r\n ").contains(bytes.at(to)))
            ++to;
        return bytes.left(from) + value + bytes.mid(to);
    }
    return QByteArray();
}

}  // namespace settingsforms
