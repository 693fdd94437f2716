#include "filetext.h"

#include <QCoreApplication>
#include <QList>
#include <QTextCodec>
#include <QVariant>

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");
const QByteArray kUtf8("UTF-8");

// Encodings tried in turn for a file, each giving its bytes back. Latin-1
// reads any bytes, so it comes last: a Latin-1 file whose bytes happen to
// be valid GB18030 reads as GB18030 where GB18030 comes first.
const QList<QByteArray> kChineseCodecs = {kUtf8, "GB18030", "ISO-8859-1"};
const QList<QByteArray> kWesternCodecs = {kUtf8, "ISO-8859-1"};

// Kept on the application object rather than in this file: a library that
// links its own copy of the editor (the SFTP explorer) reads the same value.
const char* const kEightBitProperty = "textshapeEightBitText";

const QList<QByteArray>& readOrder()
{
    const QCoreApplication* app = QCoreApplication::instance();
    const int text = app ? app->property(kEightBitProperty).toInt() : 0;
    return text == int(FileText::EightBitText::Western) ? kWesternCodecs : kChineseCodecs;
}

}  // namespace

void FileText::setEightBitText(EightBitText text)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(kEightBitProperty, int(text));
}

QString FileText::decode(const QByteArray& bytes)
{
    m_codec = kUtf8;
    m_bom.clear();
    QByteArray body = bytes;
    if (body.startsWith(kUtf8Bom) && QString::fromUtf8(body.mid(3)).toUtf8() == body.mid(3)) {
        m_bom = kUtf8Bom;
        body.remove(0, kUtf8Bom.size());
    }
    m_crlf = body.contains("\r\n");
    QString text;
    for (const QByteArray& name : readOrder()) {
        QTextCodec* codec = QTextCodec::codecForName(name);
        text = codec->toUnicode(body);
        if (codec->fromUnicode(text) == body) {
            m_codec = name;
            break;
        }
    }
    if (m_crlf)
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

QByteArray FileText::encode(const QString& text) const
{
    QString out = text;
    if (m_crlf)
        out.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return m_bom + QTextCodec::codecForName(m_codec)->fromUnicode(out);
}

QString FileText::changeOnSave(const QString& shown, const QByteArray& bytes) const
{
    if (encode(shown) == bytes)
        return {};
    return QCoreApplication::translate("Textshaper",
                                       "saving would change bytes of this file (its line ends or control characters)");
}

bool FileText::canEncode(const QString& text) const
{
    return QTextCodec::codecForName(m_codec)->canEncode(text);
}

void FileText::setCodec(const QByteArray& codec)
{
    m_codec = codec;
    if (codec != kUtf8)
        m_bom.clear();
}
