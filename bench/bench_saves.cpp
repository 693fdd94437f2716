// Saves of many files into a folder of 100,000 entries, beside the same
// saves into an empty folder in the same run: a save removes what killed
// saves left beside its file, and must not read a large folder each time.
// Goal: a save into the large folder costs at most 1.5 x one into the empty
// folder (wall time and CPU, medians of the rounds). A plain save (write a
// draft, sync, rename) into the large folder is the reference.
//
//   bench_saves [entries, default 100000] [saves a round, default 200] [rounds, default 5]

#include "benchsys.h"
#include "cpuclock.h"
#include "filereplace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr double kGoal = 1.5;
const QByteArray kBytes = "G0 X0 Y0\nG1 X10 F200\nM30\n";

struct Figure {
    double wallMs;
    double cpuMs;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The time of `saves` saves of folder/f0..., per save.
Figure round(const QString& folder, int saves, const std::function<bool(const QString&)>& save)
{
    QElapsedTimer clock;
    const double cpu = cpuSeconds();
    clock.start();
    for (int i = 0; i < saves; ++i) {
        if (!save(folder + QStringLiteral("/f%1.nc").arg(i))) {
            std::fprintf(stderr, "a save into %s failed\n", qPrintable(folder));
            std::exit(1);
        }
    }
    return {double(clock.nsecsElapsed()) / 1e6 / saves, (cpuSeconds() - cpu) * 1e3 / saves};
}

bool primitiveSave(const QString& path)
{
    QString error;
    return filereplace::replace(path, kBytes, &error) == filereplace::Outcome::Replaced;
}

// The least a whole save does: a draft written and synced, then renamed.
bool plainSave(const QString& path)
{
    const QByteArray to = QFile::encodeName(path);
    const QByteArray draft = to + ".draft";
    const int fd = ::open(draft.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool ok = fd >= 0 && ::write(fd, kBytes.constData(), size_t(kBytes.size())) == kBytes.size() && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok && ::rename(draft.constData(), to.constData()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int saves = argc > 2 ? std::atoi(argv[2]) : 200;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const int cpu = benchkit::pinToOneCpu();
    QTemporaryDir work;
    const QString empty = work.path() + QStringLiteral("/empty");
    const QString large = work.path() + QStringLiteral("/large");
    if (!work.isValid() || ::mkdir(QFile::encodeName(empty).constData(), 0755) != 0
        || ::mkdir(QFile::encodeName(large).constData(), 0755) != 0) {
        std::fprintf(stderr, "cannot make folders in %s\n", qPrintable(work.path()));
        return 1;
    }
    for (int i = 0; i < entries; ++i) {
        const int fd = ::open(QFile::encodeName(large + QStringLiteral("/other%1").arg(i)).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "cannot fill %s\n", qPrintable(large));
            return 1;
        }
        ::close(fd);
    }
    std::vector<double> emptyWall, emptyCpu, largeWall, largeCpu, plainWall, plainCpu;
    for (int r = 0; r < rounds; ++r) {
        const Figure e = round(empty, saves, primitiveSave);
        const Figure l = round(large, saves, primitiveSave);
        const Figure p = round(large, saves, plainSave);
        emptyWall.push_back(e.wallMs);
        emptyCpu.push_back(e.cpuMs);
        largeWall.push_back(l.wallMs);
        largeCpu.push_back(l.cpuMs);
        plainWall.push_back(p.wallMs);
        plainCpu.push_back(p.cpuMs);
    }
    const double wallRatio = median(largeWall) / median(emptyWall);
    const double cpuRatio = median(largeCpu) / median(emptyCpu);
    std::printf("saves into a folder of %d entries, %d saves x %d rounds, CPU %d\n", entries, saves, rounds, cpu);
    std::printf("  empty folder:  %.3f ms/save, %.3f ms CPU/save\n", median(emptyWall), median(emptyCpu));
    std::printf("  large folder:  %.3f ms/save, %.3f ms CPU/save\n", median(largeWall), median(largeCpu));
    std::printf("  plain save (reference, large folder): %.3f ms/save, %.3f ms CPU/save\n", median(plainWall),
                median(plainCpu));
    std::printf("  large/empty: %.2f x wall, %.2f x CPU (goal <= %.1f): %s\n", wallRatio, cpuRatio, kGoal,
                benchkit::verdict(wallRatio <= kGoal && cpuRatio <= kGoal));
    return 0;
}
