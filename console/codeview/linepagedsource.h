#pragma once

// One page of lines of a program file around a byte position, read from the
// file for every page so that it always shows what the file holds now. The
// file is only ever opened for reading. No widgets.

#include <QByteArray>
#include <QString>

#include <cstdio>

class LinePagedSource
{
public:
    enum Mode { NoMode = 0, MemoryText = 1, FileText = 2, NoSource = 3 };

    LinePagedSource() = default;
    ~LinePagedSource();
    LinePagedSource(const LinePagedSource&) = delete;
    LinePagedSource& operator=(const LinePagedSource&) = delete;

    // Names beginning with "MDI" select the (empty) in-memory text, names
    // beginning with "DNC" no source; both succeed. Any other name is a file,
    // which must open for reading.
    bool open(const QString& name);
    void close();

    // Splits rows per page into the rows above the position (half, rounded
    // up) and the rows from it on.
    void setRows(int lineCount);
    int upper() const { return m_upper; }
    int lower() const { return m_lower; }
    // Page row of the position after the last backward read (1-based).
    int targetRow() const { return m_targetRow; }
    int mode() const { return m_mode; }
    void setChannel(unsigned channel) { m_channel = channel; }
    unsigned channel() const { return m_channel; }

    // The text before the position followed by the text from it on; empty
    // when the file cannot be opened again.
    QString pageAt(qint64 pos);
    // At most `upper` lines, the last one ending at pos; CR and 0xFF dropped.
    QString readBefore(qint64 pos);
    // Lines from pos on, up to the rows the backward part left; a CR before
    // a LF is dropped.
    QString readAfter(qint64 pos);

private:
    int m_upper = 0;
    int m_lower = 0;
    int m_targetRow = 1;
    int m_linesBefore = 0;
    FILE* m_file = nullptr;
    int m_mode = NoMode;
    QByteArray m_memText;
    qint64 m_memPos = 0;
    unsigned m_channel = 1;
    QString m_path;
};
