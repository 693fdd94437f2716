// One replacement in a process of its own, for tests that run it as another
// user, with a step failing or the process killed before a step.
//
//   filereplace_run PATH TEXT [hold|new|copy]
//
// Prints the outcome ("Replaced", "Unchanged", "Damaged" or "Busy"), then
// ": " and the reason when there is one. Exits 0 once replaced, else 1.
// With "hold", the draft is made and written, "begun" printed, and the
// commit waits for a line on standard input. With "new", the commit puts a
// new file only (as a download that skips existing files); with "copy",
// the explorer's copy (its folder cleaned first) makes the new file from
// TEXT in the temporary folder.
#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "filereplace.h"
#include "nativefolder.h"

// The leak checker reads the threads from /proc and dies where it is not
// mounted; such a run goes unchecked (its options, read from /proc too,
// cannot turn it off).
extern "C" int __lsan_is_turned_off()
{
    return ::access("/proc/self/task", F_OK) != 0;
}

namespace {

filereplace::Outcome written(const QString& path, const QByteArray& bytes, bool hold, bool noReplace, QString* error)
{
    filereplace::Replacement replacement(path);
    if (!replacement.begin(error))
        return filereplace::Outcome::Unchanged;
    if (!filereplace::writeAll(replacement.fd(), bytes.constData(), size_t(bytes.size()))) {
        *error = filereplace::errorText(errno);
        return filereplace::Outcome::Unchanged;
    }
    if (hold) {
        std::printf("begun\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) {
            *error = QStringLiteral("no line to go on");
            return filereplace::Outcome::Unchanged;
        }
    }
    return replacement.commit(quint64(bytes.size()), error, noReplace);
}

filereplace::Outcome copied(const QString& path, const QByteArray& bytes, QString* error)
{
    const QString source = filereplace::tempFolder() + QStringLiteral("/filereplace_run.%1").arg(::getpid());
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        *error = file.errorString();
        return filereplace::Outcome::Unchanged;
    }
    // As the explorer copies: what killed copies left there goes first.
    NativeFolder::removeLeftCopies(NativeFolder::parentOf(QFile::encodeName(path)));
    const bool copied = NativeFolder::copyFile(QFile::encodeName(source), QFile::encodeName(path));
    const int failure = errno;
    file.remove();
    if (!copied)
        *error = QString::fromLocal8Bit(std::strerror(failure));
    return copied ? filereplace::Outcome::Replaced : filereplace::Outcome::Unchanged;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc == 4 ? argv[3] : "";
    if ((argc != 3 && argc != 4) || (argc == 4 && std::strcmp(mode, "hold") != 0 && std::strcmp(mode, "new") != 0
                                     && std::strcmp(mode, "copy") != 0)) {
        std::fprintf(stderr, "usage: filereplace_run PATH TEXT [hold|new|copy]\n");
        return 2;
    }
    QString error;
    const QString path = QFile::decodeName(argv[1]);
    const QByteArray text(argv[2]);
    const filereplace::Outcome outcome =
        argc == 3                      ? filereplace::replace(path, text, &error)
        : std::strcmp(mode, "copy") == 0 ? copied(path, text, &error)
                                         : written(path, text, std::strcmp(mode, "hold") == 0,
                                                   std::strcmp(mode, "new") == 0, &error);
    const char* names[] = {"Replaced", "Unchanged", "Damaged", "Busy"};
    std::printf("%s%s%s\n", names[int(outcome)], error.isEmpty() ? "" : ": ", error.toLocal8Bit().constData());
    return outcome == filereplace::Outcome::Replaced ? 0 : 1;
}
