#include "filetext.h"

#include <QCoreApplication>
#include <QList>
#include <QTextCodec>
#include <QTextDocument>
#include <QVariant>

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kUtf8("UTF-8");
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

// The bytes as text in the encoding, when the text encodes back to them.
bool givesBack(const QByteArray& codec, const QByteArray& bytes, QString* text)
{
    QTextCodec* c = QTextCodec::codecForName(codec);
    *text = c->toUnicode(bytes);
    return c->fromUnicode(*text) == bytes;
}

// What a GB18030 reading makes of bytes it reads: characters of two bytes
// whose second one is ASCII, those whose both are above 0x7F, and whether
// two of the latter stand in a row. Characters of four bytes count as
// neither.
struct GbReading
{
    int asciiTaken = 0;
    int high = 0;
    bool highInARow = false;
};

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
        }
        lastHigh = high;
        i += 2;
    }
    return r;
}

// The eight-bit encoding the bytes and the user's language point to, and
// the bytes read in it.
QByteArray eightBitCodec(const QByteArray& bytes, QString* text)
{
    if (givesBack(kGb18030, bytes, text)) {
        const GbReading r = gbReading(bytes);
        if (r.asciiTaken <= r.high && (r.highInARow || !western()))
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

QString FileText::decode(const QByteArray& bytes)
{
    m_bom.clear();
    QByteArray body = bytes;
    QString text;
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
    return m_bom + QTextCodec::codecForName(m_codec)->fromUnicode(m_ends.give(text));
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
    const QByteArray before = bytes.left(at);
    const int line = 1 + before.count('\n') + before.count('\r') - before.count("\r\n");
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
    m_codec = codec;
    if (codec != kUtf8)
        m_bom.clear();
}
