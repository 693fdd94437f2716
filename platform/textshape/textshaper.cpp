#include "textshaper.h"

#include <QFile>
#include <QFontDatabase>
#include <QSaveFile>
#include <QShortcut>

Textshaper::Textshaper(QWidget* parent) : QPlainTextEdit(parent)
{
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* save = new QShortcut(QKeySequence::Save, this, [this] { saveFile(); });
    save->setContext(Qt::WidgetShortcut);
}

bool Textshaper::openFile(const QString& path)
{
    m_path = path;
    m_error.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = file.errorString();
        clear();
        return false;
    }
    setPlainText(QString::fromUtf8(file.readAll()));
    document()->setModified(false);
    return true;
}

bool Textshaper::saveFile(const QString& path)
{
    const QString target = path.isEmpty() ? m_path : path;
    m_error.clear();
    if (target.isEmpty()) {
        m_error = tr("No file to save to");
        return false;
    }
    // Written whole or not at all: a failed save keeps the old file.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(toPlainText().toUtf8()) < 0 || !file.commit()) {
        m_error = file.errorString();
        return false;
    }
    document()->setModified(false);
    emit onSaveCncFile(target, teleFilePath);
    return true;
}
