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
    // The user's language, which settles for every editor of the program
    // an eight-bit file that reads as well in GB18030 as in Latin-1; the
    // program sets it before it opens files (see FileText).
    using EightBitText = FileText::EightBitText;
    static void setEightBitText(EightBitText text);

    explicit Textshaper(QWidget* parent = nullptr);

    // Loads the file as FileText reads it (UTF-16, UTF-8, else the
    // eight-bit text its bytes and the language set above point to); its
    // encoding, line ends and byte-order mark are kept for the save. A file
    // whose bytes a save would not give back is shown read-only, with the
    // reason in errorString(). A missing file leaves the editor empty and is
    // created by saveFile; a file that exists but cannot be read whole
    // leaves it empty and read-only. False, with the reason, when the file
    // could not be read.
    bool openFile(const QString& path);
    // Writes the text to path, or to the opened file when path is empty, in
    // the encoding the file was read in, every line the user did not change
    // with its own line end, keeping all of the file but its bytes. Another
    // path gets a copy: the editor stays on its file. False when there is no
    // file, the editor is read-only and the path is its own file (or its
    // file could not be read), the encoding cannot hold the text (naming the
    // first character that it cannot) or the file is not replaced (should it
    // be damaged, errorString says where its old content is kept).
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
    bool isEdited() const { return shownText() != m_fileText; }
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
    QString shownText() const;

    QString m_path;
    QString m_error;
    // Why the editor is read-only; whether that is because its file could
    // not be read.
    QString m_readOnlyWhy;
    bool m_unread = false;
    QString m_fileText;
    FileText m_text;
};
