// Feeds arbitrary bytes to the wave file reader and, behind a version line,
// to the point file reader. Whatever they accept must be consistent with
// its own header.

#include "wavefile.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    {
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        wavefile::Wave wave;
        if (wavefile::readWave(&buffer, &wave) == wavefile::ReadResult::Ok) {
            int rows = -1;
            for (int k = 0; k < wavefile::kProbes; ++k) {
                if (!(wave.mask & (1 << k)))
                    continue;
                if (rows >= 0 && wave.points[k].size() != rows)
                    __builtin_trap();  // every saved probe has one value per row
                rows = wave.points[k].size();
            }
            // Written as read, it reads back as it was.
            QBuffer written;
            written.open(QIODevice::ReadWrite);
            wavefile::writeWave(&written, wave, wave.mask);
            written.seek(0);
            wavefile::Wave back;
            if (wavefile::readWave(&written, &back) != wavefile::ReadResult::Ok || back.mask != wave.mask)
                __builtin_trap();
            for (int k = 0; k < wavefile::kProbes; ++k)
                if (back.points[k].size() != wave.points[k].size())
                    __builtin_trap();
        }
    }
    {
        QByteArray text = QByteArray("20210906\n") + bytes;
        QBuffer buffer(&text);
        buffer.open(QIODevice::ReadOnly);
        wavefile::PointFile file;
        if (wavefile::readPointFile(&buffer, QStringLiteral("20210906"), &file) == wavefile::PointResult::Ok) {
            for (int k = 0; k < wavefile::kProbes; ++k)
                if (!(file.mask & (1 << k)) && !file.points[k].isEmpty())
                    __builtin_trap();  // rows only for probes the mask switches on
        }
    }
    return 0;
}
