#pragma once

#include <QIODevice>
#include <QString>

#include <sys/stat.h>

namespace cnc {

// Whether two looks at one file found the same version of it: the same size,
// modification and change time.
bool sameVersion(const struct stat& a, const struct stat& b);

// A local file read as the source of an upload. Only a regular file opens,
// and its open never waits: a FIFO without a writer would block the open, one
// with a writer could be read forever, and a device may never end. Reads go
// straight to the file (unbuffered). The read that reaches the file's end
// fails when the file is no longer as it was opened (size, modification or
// change time), so a file rewritten meanwhile, even in place at the same
// size and with its time set back, never reads through as a whole.
class UploadSource : public QIODevice
{
public:
    UploadSource() = default;
    ~UploadSource() override;
    UploadSource(const UploadSource&) = delete;
    UploadSource& operator=(const UploadSource&) = delete;

    // False, with nothing open, for a missing or unreadable file and for
    // anything but a regular file.
    bool openFile(const QString& path);
    void close() override;
    // The size the file had when it was opened.
    qint64 size() const override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    // Whether the open file still has the size and times it was opened with.
    bool unchanged() const;

    int m_fd = -1;
    qint64 m_at = 0;
    struct stat m_opened = {};
};

}  // namespace cnc
