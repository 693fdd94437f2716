#include "filetext.h"

#include <QCoreApplication>
#include <QTextCodec>
#include <QTextDocument>
#include <QVariant>

#include <memory>

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kUtf16LeBom("\xFF\xFE");
const QByteArray kUtf16BeBom("\xFE\xFF");
const QByteArray kUtf8("UTF-8");
const QByteArray kUtf16Le("UTF-16LE");
const QByteArray kUtf16Be("UTF-16BE");
const QByteArray kGb18030("GB18030");
const QByteArray kLatin1("ISO-8859-1");

// Kept on the application object rather than in this file: a library that
// links its own copy of the editor (the SFTP explorer) reads the same value.
const char* const kEightBitProperty = "textshapeEightBitText";

bool western()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->property(kEightBitProperty).toInt() == int(FileText::EightBitText::Western);
}

// Without a header either way: a byte-order mark is the file's own, kept
// apart (the UTF-16 codecs would write one, and take one away).
QString toText(const QByteArray& codec, const QByteArray& bytes)
{
    const std::unique_ptr<QTextDecoder> decoder(
        QTextCodec::codecForName(codec)->makeDecoder(QTextCodec::IgnoreHeader));
    return decoder->toUnicode(bytes);
}

QByteArray toBytes(const QByteArray& codec, const QString& text)
{
    const std::unique_ptr<QTextEncoder> encoder(
        QTextCodec::codecForName(codec)->makeEncoder(QTextCodec::IgnoreHeader));
    return encoder->fromUnicode(text);
}

// The bytes as text in the encoding, when the text encodes back to them.
bool givesBack(const QByteArray& codec, const QByteArray& bytes, QString* text)
{
    *text = toText(codec, bytes);
    return toBytes(codec, *text) == bytes;
}

// The UTF-16 the bytes are, with its byte-order mark; empty for none. A
// byte after the last whole unit is a cut file's: the units decide.
QByteArray utf16Of(const QByteArray& bytes, QByteArray* bom)
{
    for (const QByteArray& mark : {kUtf16LeBom, kUtf16BeBom}) {
        if (bytes.startsWith(mark)) {
            *bom = mark;
            return mark == kUtf16LeBom ? kUtf16Le : kUtf16Be;
        }
    }
    // NULs at each parity, and the units that are a line end in either
    // order of bytes.
    int even = 0;
    int odd = 0;
    int leEnds = 0;
    int beEnds = 0;
    const auto lineEnd = [](char c) { return c == '\n' || c == '\r'; };
    for (int i = 0; i + 1 < bytes.size(); i += 2) {
        const char first = bytes.at(i);
        const char second = bytes.at(i + 1);
        even += first == 0;
        odd += second == 0;
        leEnds += second == 0 && lineEnd(first);
        beEnds += first == 0 && lineEnd(second);
    }
    const int units = bytes.size() / 2;
    // Fewer NULs, as mostly Chinese text has them (a character such as
    // U+5200 gives one at the other parity): some of its line ends are
    // UTF-16's of this order and none of the other, and it is no UTF-8
    // (which a text with a stray NUL or two is).
    QString utf8;
    const auto highBytes = [&](int zeros, int other, int ends, int otherEnds) {
        return zeros >= 2
               && ((zeros * 8 >= units && other * 4 < zeros)
                   || (ends > 0 && otherEnds == 0 && !givesBack(kUtf8, bytes, &utf8)));
    };
    if (highBytes(odd, even, leEnds, beEnds))
        return kUtf16Le;
    if (highBytes(even, odd, beEnds, leEnds))
        return kUtf16Be;
    return {};
}

// What a GB18030 reading makes of bytes it reads: characters of two bytes
// whose second one is ASCII, those whose both are above 0x7F, whether two
// of the latter stand in a row, and whether a first byte that is a Latin-1
// letter stands before two ASCII lowercase letters and after no byte above
// 0x7F (a Western word, which a Chinese character seldom is, one after
// another least). Characters of four bytes count as none.
struct GbReading
{
    int asciiTaken = 0;
    int high = 0;
    bool highInARow = false;
    bool latinWord = false;
};

bool latin1Letter(uchar c)
{
    return c >= 0xC0 && c != 0xD7 && c != 0xF7;
}

bool asciiLower(uchar c)
{
    return c >= 'a' && c <= 'z';
}

GbReading gbReading(const QByteArray& bytes)
{
    GbReading r;
    bool lastHigh = false;
    for (int i = 0; i < bytes.size();) {
        const uchar lead = uchar(bytes.at(i));
        if (lead < 0x81 || lead == 0xFF || i + 1 >= bytes.size()) {
            lastHigh = false;
            ++i;
            continue;
        }
        const uchar next = uchar(bytes.at(i + 1));
        if (next >= 0x30 && next <= 0x39) {
            lastHigh = false;
            i += 4;
            continue;
        }
        const bool high = next >= 0x80;
        if (high) {
            ++r.high;
            r.highInARow = r.highInARow || lastHigh;
        } else {
            ++r.asciiTaken;
            r.latinWord = r.latinWord
                          || (latin1Letter(lead) && asciiLower(next) && i + 2 < bytes.size()
                              && asciiLower(uchar(bytes.at(i + 2))) && (i == 0 || uchar(bytes.at(i - 1)) < 0x80));
        }
        lastHigh = high;
        i += 2;
    }
    return r;
}

// The length of the UTF-8 character a byte begins; 0 for none.
int utf8Length(uchar lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    return lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

// Whether the bytes are UTF-8 text with a few stray bytes: more UTF-8
// characters of three or four bytes (as Chinese has them) than bytes above
// 0x7F in no UTF-8 character. Characters of two bytes count as neither:
// GBK text makes them often by chance.
bool mostlyUtf8(const QByteArray& bytes)
{
    int wide = 0;
    int stray = 0;
    for (int i = 0; i < bytes.size();) {
        const uchar lead = uchar(bytes.at(i));
        const int length = utf8Length(lead);
        // The second byte's range, which rules out overlong forms and
        // surrogates; the others are 0x80-0xBF.
        const uchar low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const uchar high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        bool whole = length > 0 && i + length <= bytes.size();
        for (int k = 1; whole && k < length; ++k) {
            const uchar c = uchar(bytes.at(i + k));
            whole = k == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
        }
        if (!whole) {
            ++stray;
            ++i;
            continue;
        }
        wide += length >= 3;
        i += length;
    }
    return wide > stray;
}

// The eight-bit encoding the bytes and the user's language point to, and
// the bytes read in it.
QByteArray eightBitCodec(const QByteArray& bytes, QString* text)
{
    if (givesBack(kGb18030, bytes, text)) {
        const GbReading r = gbReading(bytes);
        const bool chinese = r.highInARow && !mostlyUtf8(bytes);
        if (western() ? chinese && r.asciiTaken <= r.high : !r.latinWord || chinese)
            return kGb18030;
    }
    givesBack(kLatin1, bytes, text);
    return kLatin1;
}

}  // namespace

void FileText::setEightBitText(EightBitText text)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(kEightBitProperty, int(text));
}

QByteArray FileText::holdingCodec()
{
    return western() ? kUtf8 : kGb18030;
}

QString FileText::decode(const QByteArray& bytes)
{
    m_bom.clear();
    QString text;
    const QByteArray wide = utf16Of(bytes, &m_bom);
    if (!wide.isEmpty()) {
        m_codec = wide;
        return m_ends.take(toText(wide, bytes.mid(m_bom.size())));
    }
    QByteArray body = bytes;
    if (body.startsWith(kUtf8Bom) && givesBack(kUtf8, body.mid(kUtf8Bom.size()), &text)) {
        m_bom = kUtf8Bom;
        body.remove(0, kUtf8Bom.size());
    }
    if (!m_bom.isEmpty() || givesBack(kUtf8, body, &text))
        m_codec = kUtf8;
    else
        m_codec = eightBitCodec(body, &text);
    return m_ends.take(text);
}

QByteArray FileText::encode(const QString& text) const
{
    return m_bom + toBytes(m_codec, m_ends.give(text));
}

void FileText::saved(const QString& text)
{
    m_ends.rebase(text);
}

QString FileText::changeOnSave(const QString& shown, const QByteArray& bytes) const
{
    const QByteArray again = encode(shown);
    if (again == bytes)
        return {};
    int at = 0;
    while (at < again.size() && at < bytes.size() && again.at(at) == bytes.at(at))
        ++at;
    const QString before = toText(m_codec, bytes.left(at).mid(m_bom.size()));
    const int line = 1 + before.count(QLatin1Char('\n')) + before.count(QLatin1Char('\r'))
                     - before.count(QLatin1String("\r\n"));
    return QCoreApplication::translate("Textshaper", "saving would not give back this file's bytes from line %1 on")
        .arg(line);
}

bool FileText::canEncode(const QString& text) const
{
    return QTextCodec::codecForName(m_codec)->canEncode(text);
}

QString FileText::firstNotHeld(const QString& text, int* line) const
{
    QTextCodec* codec = QTextCodec::codecForName(m_codec);
    if (codec->canEncode(text))
        return {};
    for (int i = 0; i < text.size(); ++i) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const QString character = text.mid(i, pair ? 2 : 1);
        if (pair ? !codec->canEncode(character) : !codec->canEncode(text.at(i))) {
            *line = 1 + text.leftRef(i).count(QLatin1Char('\n'));
            return character;
        }
        i += pair;
    }
    return {};
}

QString FileText::textOf(const QTextDocument* document)
{
    return document->toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

void FileText::setCodec(const QByteArray& codec)
{
    if (codec != m_codec)
        m_bom.clear();
    m_codec = codec;
}
