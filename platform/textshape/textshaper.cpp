#include "textshaper.h"

#include "filereplace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMessageBox>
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
    // The text stays in the editor and the file as it was; the user learns
    // why, and what a save that succeeded still has to say.
    const bool saved = saveFile();
    if (saved && m_error.isEmpty())
        return;
    const QString file = QDir::toNativeSeparators(m_path);
    if (saved)
        QMessageBox::information(this, tr("Saved"), tr("%1 was saved: %2").arg(file, m_error));
    else
        QMessageBox::warning(this, tr("Save failed"), m_path.isEmpty() ? m_error : tr("%1 was not saved: %2").arg(file, m_error));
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
    QByteArray bytes;
    if (!filereplace::readAll(path, &bytes, &m_error)) {
        clear();
        // Never written over with nothing: a file there that could not be
        // read whole is not shown as an empty one.
        setReadOnly(QFileInfo::exists(path));
        document()->setModified(false);
        return false;
    }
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
    // Written whole or not at all, keeping all of the file but its bytes.
    if (filereplace::replace(target, encoded(text), &m_error) != filereplace::Outcome::Replaced)
        return false;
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
