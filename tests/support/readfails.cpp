/*
 * Loads the same bytes twice under the fault shim: the first load shows which numbered call opens
 * or reads the file, the second has that call fail. The save then runs without faults, and the
 * file's bytes decide the result. The load must make its calls in the same order both times for
 * the number to fit.
 */
#include "readfails.h"

#include "faultshim.h"
#include "testenv.h"

#include <QFile>
#include <QtTest>

#include <cerrno>

namespace readfails {

namespace {

enum class Fault { Open, FirstRead, LastRead };

// The step (from 1) of the row's call among those the last watch saw; 0
// when there was none.
int stepOf(Fault fault)
{
    // For the calls open, read, read, close the steps are 1 for Open, 2 for FirstRead and 3 for
    // LastRead, which alone searches to the end.
    int step = 0;
    for (int i = 0; i < faultshim_calls(); ++i) {
        const QByteArray call(faultshim_call(i));
        const bool open = call.startsWith("open") || call.startsWith("__open");
        const bool read = call == "read" || call.startsWith("pread") || call == "readv";
        if ((fault == Fault::Open && open) || (fault != Fault::Open && read)) {
            step = i + 1;
            if (fault != Fault::LastRead)
                break;
        }
    }
    return step;
}

}  // namespace

void addRows()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("its open fails") << int(Fault::Open);
    QTest::newRow("its first read fails") << int(Fault::FirstRead);
    QTest::newRow("its last read fails") << int(Fault::LastRead);
}

QString run(int fault, const QString& path, const QByteArray& old, const std::function<void()>& load,
            const std::function<void()>& save, const std::function<bool(const QByteArray&)>& kept,
            const std::function<void()>& drop)
{
    // The file alone: the program's other files are not the user's.
    const QByteArray watched = QFile::encodeName(path);
    if (!testenv::writeFile(path, old))
        return QStringLiteral("cannot lay ") + path;
    faultshim_watch(watched.constData());
    load();
    const int step = stepOf(Fault(fault));
    faultshim_watch(nullptr);
    if (!step)
        return QStringLiteral("the load made no such call on ") + path;
    if (drop)
        drop();
    // Laid again after drop, so whatever the first load or drop wrote to the file is gone.
    if (!testenv::writeFile(path, old))
        return QStringLiteral("cannot lay ") + path;
    faultshim_watch(watched.constData());
    faultshim_fail(step, Fault(fault) == Fault::Open ? EACCES : EIO);
    load();
    faultshim_watch(nullptr);
    // The watch is off by now, so an unchanged file is not owed to a save that was made to fail.
    save();
    const QByteArray now = testenv::readFile(path);
    if (now == old || (kept && kept(now)))
        return {};
    return QStringLiteral("saved over: it held %1 bytes, now %2: %3")
        .arg(old.size())
        .arg(now.size())
        .arg(QString::fromUtf8(now.left(200)));
}

}  // namespace readfails
