#pragma once

// A file's bytes as a text editor holds them, and back: the one place that
// decides how a file reads as text, in which encoding and line ends an
// edit is written, and whether a save would give the file's bytes back.
// Every editor of the suite reads a file through it, so a file reads the
// same in each. No widgets.

#include "lineends.h"

#include <QByteArray>
#include <QString>

class QTextDocument;

class FileText
{
public:
    // The user's language, which settles an eight-bit file whose bytes read
    // as well in GB18030 as in Latin-1. A program that sets none (Rungsmith,
    // whose texts are all Chinese) reads as Chinese.
    enum class EightBitText {
        Chinese = 0,
        Western = 1,
    };
    static void setEightBitText(EightBitText text);
    // The encoding that holds any text, as the language above has it:
    // GB18030 for Chinese, UTF-8 for Western; where a file's own encoding
    // cannot hold the text, Save As writes the whole text in it.
    static QByteArray holdingCodec();

    // The bytes as text, in the first encoding that fits:
    // - UTF-16 (little or big end) when they begin with its byte-order mark,
    //   or hold NULs at one parity as the Latin-1 characters of a UTF-16
    //   text give them (in one unit of eight at least, four times as many
    //   as at the other parity: eight-bit text holds none, or a stray one);
    //   fewer, as mostly Chinese text has them, where some are in UTF-16
    //   line ends of that order (and none in the other's) and the bytes
    //   are no UTF-8. An odd byte at the end (a cut
    //   file) does not count. Bytes that do not read whole as UTF-16 come
    //   back as far as they read, and changeOnSave names where a save
    //   would differ.
    // - UTF-8 when they are UTF-8.
    // - GB18030 or Latin-1 (which reads any bytes), as the bytes point and,
    //   where they do not, the language. Bytes that read whole as GB18030
    //   point to Chinese when they hold two characters of two bytes above
    //   0x7F in a row and are not UTF-8 text with a few stray bytes (more
    //   UTF-8 characters of three or four bytes than bytes in none); to
    //   Western when a Latin-1 letter stands inside a word (before two
    //   ASCII lowercase letters, and after no byte above 0x7F). Under Chinese they read as GB18030 unless
    //   they point to Western and not to Chinese; under Western as Latin-1
    //   unless they point to Chinese and take no more ASCII bytes into
    //   characters than they make characters of two bytes above 0x7F.
    // A byte-order mark is kept for encode; line ends come back as LF, and
    // encode gives each line its own again.
    QString decode(const QByteArray& bytes);
    // The text in the encoding, line ends and mark decode found.
    QByteArray encode(const QString& text) const;
    // The text is now the file's, as encode wrote it.
    void saved(const QString& text);
    // Why a save of `shown` (the decoded text as the editor holds it once
    // shown) would not give `bytes` back, naming where; empty when it would.
    QString changeOnSave(const QString& shown, const QByteArray& bytes) const;
    // Whether the encoding can hold the text.
    bool canEncode(const QString& text) const;
    // The first character of the text the encoding cannot hold, and its line
    // (from 1); an empty character when it holds them all.
    QString firstNotHeld(const QString& text, int* line) const;

    // The text of an editor's document as the user sees it: no-break spaces
    // and line separators as they are (its plain text makes them spaces and
    // LFs), each line break an LF.
    static QString textOf(const QTextDocument* document);

    QByteArray codec() const { return m_codec; }
    // Encodes in codec from now on; the byte-order mark is kept only while
    // the codec stays the same.
    void setCodec(const QByteArray& codec);

private:
    QByteArray m_codec = "UTF-8";
    QByteArray m_bom;
    LineEnds m_ends;
};
