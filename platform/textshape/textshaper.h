#pragma once

// A plain-text code editor that edits one file: openFile loads it,
// saveFile (also Ctrl+S while the editor has the focus, which says so when
// it fails, or when a save has a note) writes the text back, to the opened file when no path is given,
// and reports the save with onSaveCncFile(saved file, teleFilePath).

#include "filetext.h"

#include <QPlainTextEdit>

class Textshaper : public QPlainTextEdit
{
    Q_OBJECT
public:
    // What a file that is not UTF-8 holds, for every editor of the program;
    // the program sets it by its language before it opens files.
    using EightBitText = FileText::EightBitText;
    static void setEightBitText(EightBitText text);

    explicit Textshaper(QWidget* parent = nullptr);

    // Loads the file as UTF-8, else as the eight-bit text set above: the
    // first encoding that gives its bytes back. Line ends and a UTF-8
    // byte-order mark are kept for the save. A file whose bytes the editor
    // could not write back unchanged (lone carriage returns, mixed line ends)
    // is shown read-only, with the reason in errorString(). A missing file
    // leaves the editor empty and is created by saveFile; a file that exists
    // but cannot be read whole leaves it empty and read-only. False, with the
    // reason, when the file could not be read.
    bool openFile(const QString& path);
    // Writes the text to path, or to the opened file when path is empty, in
    // the encoding and line ends the file was read with, keeping all of the
    // file but its bytes. False when there is no file, the editor is
    // read-only, the encoding cannot hold the text or the file is not
    // replaced (should it be damaged, errorString says where its old
    // content is kept).
    bool saveFile(const QString& path = QString());
    // Writes the text to the opened file in the given encoding, which the
    // file keeps from then on; asking the user is the caller's part. False,
    // and the encoding kept, as saveFile.
    bool saveFileIn(const QByteArray& codec);

    QString filePath() const { return m_path; }
    // Why the last open or save failed; after a save that succeeded, what
    // the user should still know of it (else empty).
    QString errorString() const { return m_error; }
    // The encoding the open file was read in.
    QByteArray codecName() const { return m_text.codec(); }
    // Whether the text differs from the file as last read or saved.
    bool isEdited() const { return toPlainText() != m_fileText; }
    // Whether the file's encoding can hold the text as it stands.
    bool encodingHoldsText() const;

    // The far-side path of the open file, written by whoever opened it
    // (empty for a file that has no far side); carried by onSaveCncFile.
    QString teleFilePath;

signals:
    void onSaveCncFile(QString filePath, QString remotePath);

private:
    // Ctrl+S: saveFile, and a box saying why when it fails, or the note of
    // one that succeeded.
    void saveByKey();

    QString m_path;
    QString m_error;
    QString m_fileText;
    FileText m_text;
};
