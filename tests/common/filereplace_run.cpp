// One replacement in a process of its own, for tests that run it as another
// user, with a step failing or the process killed before a step.
//
//   filereplace_run PATH TEXT
//
// Prints the outcome ("Replaced", "Unchanged", "Damaged" or "Busy"), then
// ": " and the reason when there is one. Exits 0 once replaced, else 1.
#include <QByteArray>
#include <QFile>

#include <cstdio>

#include "filereplace.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: filereplace_run PATH TEXT\n");
        return 2;
    }
    QString error;
    const filereplace::Outcome outcome = filereplace::replace(QFile::decodeName(argv[1]), QByteArray(argv[2]), &error);
    const char* names[] = {"Replaced", "Unchanged", "Damaged", "Busy"};
    std::printf("%s%s%s\n", names[int(outcome)], error.isEmpty() ? "" : ": ", error.toLocal8Bit().constData());
    return outcome == filereplace::Outcome::Replaced ? 0 : 1;
}
