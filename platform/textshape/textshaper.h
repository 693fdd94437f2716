#pragma once

// A plain-text code editor that edits one file: openFile loads it,
// saveFile (also Ctrl+S while the editor has the focus) writes the text back,
// to the opened file when no path is given, and reports the save with
// onSaveCncFile(saved file, teleFilePath).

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

    // The far-side path of the open file, written by whoever opened it
    // (empty for a file that has no far side); carried by onSaveCncFile.
    QString teleFilePath;

signals:
    void onSaveCncFile(QString filePath, QString remotePath);

private:
    QString m_path;
    QString m_error;
};
