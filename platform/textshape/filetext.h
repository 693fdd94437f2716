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

    // The bytes as text: UTF-8 when they are UTF-8 (a byte-order mark kept
    // for encode), else GB18030 or Latin-1 (which reads any bytes), as the
    // bytes point: Latin-1 when a GB18030 reading would take more ASCII
    // bytes into Chinese characters than it makes characters of two bytes
    // above 0x7F (a Western letter before an ASCII one), GB18030 when it
    // makes two such characters in a row, else as the language above. Line
    // ends come back as LF; encode gives each line its own again.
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
    // Encodes in codec from now on; a byte-order mark belongs to UTF-8 only.
    void setCodec(const QByteArray& codec);

private:
    QByteArray m_codec = "UTF-8";
    QByteArray m_bom;
    LineEnds m_ends;
};
