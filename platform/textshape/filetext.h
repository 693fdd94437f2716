#pragma once

// A file's bytes as a text editor holds them, and back: the one place that
// decides how a file reads as text and whether a save would give its bytes
// back. No widgets.

#include <QByteArray>
#include <QString>

class FileText
{
public:
    // What a file that is not UTF-8 holds, for every editor of the program;
    // the program sets it by its language before it opens files.
    enum class EightBitText {
        Chinese = 0,  // GB18030 when its bytes are GB18030, else Latin-1 (the default)
        Western = 1,  // Latin-1
    };
    static void setEightBitText(EightBitText text);

    // The bytes as UTF-8, else as the eight-bit text set above: the first
    // encoding that gives them back. Line ends and a UTF-8 byte-order mark
    // are kept for encode.
    QString decode(const QByteArray& bytes);
    // The text in the encoding, line ends and mark decode found.
    QByteArray encode(const QString& text) const;
    // Why a save of `shown` (the decoded text as the editor holds it once
    // shown) would not give `bytes` back; empty when it would.
    QString changeOnSave(const QString& shown, const QByteArray& bytes) const;
    // Whether the encoding can hold the text.
    bool canEncode(const QString& text) const;

    QByteArray codec() const { return m_codec; }
    // Encodes in codec from now on; a byte-order mark belongs to UTF-8 only.
    void setCodec(const QByteArray& codec);

private:
    QByteArray m_codec = "UTF-8";
    QByteArray m_bom;
    bool m_crlf = false;
};
