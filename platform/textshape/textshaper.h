#pragma once

// A plain-text code editor that edits one file: openFile loads it,
// saveFile writes the text back (to the opened file when no path is given).

#include <QPlainTextEdit>

class Textshaper : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit Textshaper(QWidget* parent = nullptr);

    // Loads the file as UTF-8; a missing or unreadable file leaves the editor
    // empty, and its path is still the one saveFile writes to. False when the
    // file could not be read.
    bool openFile(const QString& path);
    // Writes the text as UTF-8 to path, or to the opened file when path is
    // empty. False when there is no file or it cannot be written.
    bool saveFile(const QString& path = QString());

    QString filePath() const { return m_path; }
    QString errorString() const { return m_error; }

private:
    QString m_path;
    QString m_error;
};
