#include "textshaper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QMessageBox>
#include <QSaveFile>
#include <QShortcut>
#include <QTextCodec>

Textshaper::Textshaper(QWidget* parent) : QPlainTextEdit(parent)
{
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* save = new QShortcut(QKeySequence::Save, this, [this] { saveByKey(); });
    save->setContext(Qt::WidgetShortcut);
}

void Textshaper::saveByKey()
{
    // The text stays in the editor and the file as it was; the user learns why.
    if (saveFile())
        return;
    const QString why =
        m_path.isEmpty() ? m_error : tr("%1 was not saved: %2").arg(QDir::toNativeSeparators(m_path), m_error);
    QMessageBox::warning(this, tr("Save failed"), why);
}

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
    return text == int(Textshaper::EightBitText::Western) ? kWesternCodecs : kChineseCodecs;
}

}  // namespace

void Textshaper::setEightBitText(EightBitText text)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(kEightBitProperty, int(text));
}

QByteArray Textshaper::encoded(const QString& text) const
{
    QString out = text;
    if (m_crlf)
        out.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return m_bom + QTextCodec::codecForName(m_codec)->fromUnicode(out);
}

bool Textshaper::openFile(const QString& path)
{
    m_path = path;
    m_error.clear();
    m_codec = kUtf8;
    m_bom.clear();
    m_crlf = false;
    setReadOnly(false);
    m_fileText.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = file.errorString();
        clear();
        // Never written over with nothing.
        setReadOnly(file.exists());
        document()->setModified(false);
        return false;
    }
    const QByteArray bytes = file.readAll();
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
    setPlainText(text);
    m_fileText = toPlainText();
    if (encoded(m_fileText) != bytes) {
        setReadOnly(true);
        m_error = tr("saving would change bytes of this file (its line ends or control characters)");
    }
    document()->setModified(false);
    return true;
}

bool Textshaper::encodingHoldsText() const
{
    return QTextCodec::codecForName(m_codec)->canEncode(toPlainText());
}

bool Textshaper::saveFile(const QString& path)
{
    const QString target = path.isEmpty() ? m_path : path;
    m_error.clear();
    if (target.isEmpty()) {
        m_error = tr("No file to save to");
        return false;
    }
    if (isReadOnly()) {
        m_error = tr("The file is open read-only");
        return false;
    }
    if (!encodingHoldsText()) {
        m_error = tr("The text holds characters that the file's encoding (%1) cannot hold")
                      .arg(QString::fromLatin1(m_codec));
        return false;
    }
    const QString text = toPlainText();
    // Written whole or not at all: a failed save keeps the old file.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(encoded(text)) < 0 || !file.commit()) {
        m_error = file.errorString();
        return false;
    }
    document()->setModified(false);
    if (target == m_path)
        m_fileText = text;
    emit onSaveCncFile(target, teleFilePath);
    return true;
}

bool Textshaper::saveFileIn(const QByteArray& codec)
{
    const QByteArray oldCodec = m_codec;
    const QByteArray oldBom = m_bom;
    m_codec = codec;
    // A byte-order mark belongs to UTF-8 only.
    if (codec != kUtf8)
        m_bom.clear();
    if (saveFile())
        return true;
    m_codec = oldCodec;
    m_bom = oldBom;
    return false;
}
