// Saves of a task file that holds, beside its four tasks, N sections of
// other programs, N doubling: one task's value changed each time. A save
// must grow with the file's size and no faster. The reference, measured in
// the same run on the same text, is the settings class reading every key
// of it: the save's cost per kilobyte, and its ratio to the reference,
// stay flat when the save is linear.
// Goal: the save's CPU time per kilobyte at the largest N is at most twice
// that at the smallest.
//
//   bench_settings [smallest N, default 500] [largest N, default 8000] [rounds, default 3]

#include "benchsys.h"
#include "cpuclock.h"
#include "initext.h"
#include "usrcommtask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr double kGoal = 2.0;

struct Figure {
    double wallMs;
    double cpuMs;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

Figure timed(int rounds, const std::function<bool()>& run)
{
    std::vector<double> wall, cpu;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer clock;
        const double start = cpuSeconds();
        clock.start();
        if (!run()) {
            std::fprintf(stderr, "a run failed\n");
            std::exit(1);
        }
        wall.push_back(double(clock.nsecsElapsed()) / 1e6);
        cpu.push_back((cpuSeconds() - start) * 1e3);
    }
    return {median(wall), median(cpu)};
}

QList<UsrCommTask> tasks(int length)
{
    QList<UsrCommTask> list;
    for (int id = 0; id < 4; ++id) {
        UsrCommTask task;
        task.taskDescription.taskId = id;
        task.taskDescription.note = QStringLiteral("task %1").arg(id);
        task.payloadDataSettings.length = length + id;
        list << task;
    }
    return list;
}

// The four tasks as Taskloom writes them, then `others` sections of other
// programs.
QByteArray fileText(const QString& path, int others)
{
    QFile::remove(path);
    UsrCommTaskFile file;
    if (!file.writeTasks(path, tasks(10)))
        return QByteArray();
    QFile in(path);
    in.open(QIODevice::ReadOnly);
    QByteArray text = in.readAll();
    for (int i = 0; i < others; ++i)
        text += QStringLiteral("\n[Other%1]\nname=Program %1\npath=/home/user/programs/%1.nc\nvalue=%2\n")
                    .arg(i, 5, 10, QLatin1Char('0'))
                    .arg(i * 7)
                    .toLatin1();
    return text;
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(text) == text.size();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int smallest = argc > 1 ? std::atoi(argv[1]) : 500;
    const int largest = argc > 2 ? std::atoi(argv[2]) : 8000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const int cpu = benchkit::pinToOneCpu();
    QTemporaryDir work;
    const QString path = work.path() + QStringLiteral("/tasks.config");
    std::printf("task file saves beside N other sections, %d rounds, CPU %d\n", rounds, cpu);
    std::printf("  %6s %9s %12s %12s %12s %12s %8s\n", "N", "KB", "save ms", "save CPU ms", "CPU us/KB",
                "read CPU ms", "save/read");
    double firstPerKb = 0;
    double lastPerKb = 0;
    for (int others = smallest; others <= largest; others *= 2) {
        const QByteArray text = fileText(path, others);
        if (text.isEmpty()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        int length = 100;
        const Figure save = timed(rounds, [&] {
            UsrCommTaskFile file;
            return writeText(path, text) && file.writeTasks(path, tasks(++length));
        });
        const Figure read = timed(rounds, [&] {
            QString error;
            return initext::parse(
                text,
                [](QSettings& settings) {
                    for (const QString& key : settings.allKeys())
                        settings.value(key);
                },
                &error);
        });
        const double kb = text.size() / 1024.0;
        const double perKb = save.cpuMs * 1e3 / kb;
        if (firstPerKb == 0)
            firstPerKb = perKb;
        lastPerKb = perKb;
        std::printf("  %6d %9.0f %12.1f %12.1f %12.1f %12.1f %8.2f\n", others, kb, save.wallMs, save.cpuMs, perKb,
                    read.cpuMs, save.cpuMs / read.cpuMs);
    }
    const double growth = lastPerKb / firstPerKb;
    std::printf("  CPU per KB, largest/smallest: %.2f x (goal <= %.1f): %s\n", growth, kGoal,
                benchkit::verdict(growth <= kGoal));
    return 0;
}
