// One replacement in a process of its own, for tests that run it as another
// user, with a step failing or the process killed before a step.
//
//   filereplace_run PATH TEXT [hold]
//
// Prints the outcome ("Replaced", "Unchanged", "Damaged" or "Busy"), then
// ": " and the reason when there is one. Exits 0 once replaced, else 1.
// With "hold", the draft is made and written, "begun" printed, and the
// commit waits for a line on standard input.
#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "filereplace.h"

// The leak checker reads the threads from /proc and dies where it is not
// mounted; such a run goes unchecked (its options, read from /proc too,
// cannot turn it off).
extern "C" int __lsan_is_turned_off()
{
    return ::access("/proc/self/task", F_OK) != 0;
}

namespace {

filereplace::Outcome held(const QString& path, const QByteArray& bytes, QString* error)
{
    filereplace::Replacement replacement(path);
    if (!replacement.begin(error))
        return filereplace::Outcome::Unchanged;
    if (!filereplace::writeAll(replacement.fd(), bytes.constData(), size_t(bytes.size()))) {
        *error = filereplace::errorText(errno);
        return filereplace::Outcome::Unchanged;
    }
    std::printf("begun\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) {
        *error = QStringLiteral("no line to go on");
        return filereplace::Outcome::Unchanged;
    }
    return replacement.commit(quint64(bytes.size()), error);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool hold = argc == 4 && std::strcmp(argv[3], "hold") == 0;
    if (argc != 3 && !hold) {
        std::fprintf(stderr, "usage: filereplace_run PATH TEXT [hold]\n");
        return 2;
    }
    QString error;
    const QString path = QFile::decodeName(argv[1]);
    const QByteArray text(argv[2]);
    const filereplace::Outcome outcome = hold ? held(path, text, &error) : filereplace::replace(path, text, &error);
    const char* names[] = {"Replaced", "Unchanged", "Damaged", "Busy"};
    std::printf("%s%s%s\n", names[int(outcome)], error.isEmpty() ? "" : ": ", error.toLocal8Bit().constData());
    return outcome == filereplace::Outcome::Replaced ? 0 : 1;
}
