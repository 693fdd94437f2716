#include "textshaper.h"

#include "filereplace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMessageBox>
#include <QShortcut>

namespace {

bool sameFile(const QString& a, const QString& b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    return first.absoluteFilePath() == second.absoluteFilePath()
           || (first.exists() && first.canonicalFilePath() == second.canonicalFilePath());
}

}  // namespace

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

void Textshaper::setEightBitText(EightBitText text)
{
    FileText::setEightBitText(text);
}

bool Textshaper::openFile(const QString& path)
{
    m_path = path;
    m_error.clear();
    m_readOnlyWhy.clear();
    m_unread = false;
    m_text = FileText();
    setReadOnly(false);
    m_fileText.clear();
    QByteArray bytes;
    if (!filereplace::readAll(path, &bytes, &m_error)) {
        clear();
        // Never written over with nothing: a file there that could not be
        // read whole is not shown as an empty one.
        m_unread = QFileInfo::exists(path);
        m_readOnlyWhy = m_error;
        setReadOnly(m_unread);
        document()->setModified(false);
        return false;
    }
    setPlainText(m_text.decode(bytes));
    m_fileText = shownText();
    m_error = m_text.changeOnSave(m_fileText, bytes);
    m_readOnlyWhy = m_error;
    setReadOnly(!m_error.isEmpty());
    document()->setModified(false);
    return true;
}

QString Textshaper::shownText() const
{
    return FileText::textOf(document());
}

bool Textshaper::encodingHoldsText() const
{
    return m_text.canEncode(shownText());
}

bool Textshaper::saveFile(const QString& path)
{
    const QString target = path.isEmpty() ? m_path : path;
    m_error.clear();
    if (target.isEmpty()) {
        m_error = tr("No file to save to");
        return false;
    }
    const bool ownFile = sameFile(target, m_path);
    // A copy under another name is written, unless nothing was read.
    if (isReadOnly() && (ownFile || m_unread)) {
        m_error = tr("The file is open read-only: %1").arg(m_readOnlyWhy);
        return false;
    }
    const QString text = shownText();
    int line = 0;
    const QString notHeld = m_text.firstNotHeld(text, &line);
    if (!notHeld.isEmpty()) {
        m_error = tr("The text holds characters that the file's encoding (%1) cannot hold: \"%2\" in line %3")
                      .arg(QString::fromLatin1(m_text.codec()), notHeld)
                      .arg(line);
        return false;
    }
    // Written whole or not at all, keeping all of the file but its bytes.
    if (filereplace::replace(target, m_text.encode(text), &m_error) != filereplace::Outcome::Replaced)
        return false;
    document()->setModified(false);
    if (ownFile) {
        m_fileText = text;
        m_text.saved(text);
    }
    emit onSaveCncFile(target, teleFilePath);
    return true;
}

bool Textshaper::saveFileIn(const QByteArray& codec)
{
    const FileText old = m_text;
    m_text.setCodec(codec);
    if (saveFile())
        return true;
    m_text = old;
    return false;
}
