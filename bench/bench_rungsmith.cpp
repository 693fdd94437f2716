// Opening and highlighting a 100,000-line NC program in the editor's
// document window, beside the same text put into a bare plain-text editor
// (no gutter, no highlighter, no auto-format) in the same run. Two figures:
// the open alone (shown, the lines on screen coloured) and the open plus the
// background colouring of every other line, which the user's CPU does all
// the same. Goal: the window's open costs at most 1.5 x the bare editor's
// CPU; the colouring of the whole file is reported beside it.
//
// After a warm-up shot of each, the two take turns (the order alternating
// from round to round) and the medians are compared. The process runs on one
// CPU: CNC_BENCH_CPU when it is one the process may use, else the first of
// the CPUs it was given (taskset).
//
//   bench_rungsmith [lines, default 100000] [rounds, default 5]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "benchsys.h"
#include "bigprogram.h"
#include "cpuclock.h"
#include "highlighter.h"
#include "mdichild.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The window's open costs at most this many times the bare editor's CPU.
constexpr double kGoal = 1.5;

struct Figure
{
    double wallMs;
    double cpuMs;
};

template <typename Work>
Figure measure(Work work)
{
    QElapsedTimer clock;
    const double cpu = cpuSeconds();
    clock.start();
    work();
    return {double(clock.nsecsElapsed()) / 1e6, (cpuSeconds() - cpu) * 1e3};
}

Figure median(std::vector<Figure> shots)
{
    const auto middle = [&](double Figure::*field) {
        std::vector<double> v;
        for (const Figure& f : shots)
            v.push_back(f.*field);
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    return {middle(&Figure::wallMs), middle(&Figure::cpuMs)};
}

using bigprogram::program;
using bigprogram::referenceFormats;

// Empty when the window holds the file's text, every line is coloured (each
// holds a G word) and the last one as a highlighted document colours it;
// else what is wrong.
QString checkWindow(MdiChild* child, const QString& text)
{
    if (child->toPlainText() != text)
        return QStringLiteral("the opened text differs from the file");
    const QTextBlock last = child->document()->lastBlock().previous();
    for (QTextBlock block = child->document()->firstBlock(); block != last; block = block.next()) {
        if (block.layout()->formats().isEmpty())
            return QStringLiteral("line %1 is not coloured").arg(block.blockNumber() + 1);
    }
    if (last.text().isEmpty() || last.layout()->formats() != referenceFormats(last.text()))
        return QStringLiteral("the colouring did not reach the last line");
    return QString();
}

}  // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int cpu = benchkit::pinToOneCpu();
    QApplication app(argc, argv);
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/bench.cnc");
    const QByteArray bytes = program(lines);
    QFile file(path);
    if (lines < 1 || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 1;
    file.close();
    const QString text = QString::fromUtf8(bytes);

    // Checked after each shot, outside the measurement.
    QString failure;
    const auto plainShot = [&] {
        QPlainTextEdit editor;
        const Figure figure = measure([&] {
            editor.resize(800, 600);
            editor.show();
            editor.setPlainText(text);
            QCoreApplication::processEvents();
            editor.verticalScrollBar()->setValue(editor.verticalScrollBar()->maximum());
            editor.grab();
        });
        if (editor.toPlainText() != text)
            failure = QStringLiteral("the bare editor's text differs from the file");
        return figure;
    };
    // Opening: shown, scrolled to the end and drawn, the lines on screen
    // coloured. The rest is coloured from the event loop afterwards, until
    // the last line is coloured.
    struct WindowShot
    {
        Figure open;
        Figure coloured;
    };
    const auto windowShot = [&] {
        MdiChild* child = nullptr;
        WindowShot shot;
        shot.open = measure([&] {
            child = new MdiChild;
            child->resize(800, 600);
            child->show();
            child->loadFile(path);
            QCoreApplication::processEvents();
            child->verticalScrollBar()->setValue(child->verticalScrollBar()->maximum());
            child->grab();
        });
        const Figure rest = measure([&] {
            while (child->syntaxHighlighter()->colouringInBackground())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        });
        shot.coloured = {shot.open.wallMs + rest.wallMs, shot.open.cpuMs + rest.cpuMs};
        const QString wrong = checkWindow(child, text);
        if (!wrong.isEmpty())
            failure = wrong;
        child->document()->setModified(false);
        delete child;
        return shot;
    };

    plainShot();
    windowShot();
    std::vector<Figure> plains, opens, coloureds;
    const auto takeWindowShot = [&] {
        const WindowShot shot = windowShot();
        opens.push_back(shot.open);
        coloureds.push_back(shot.coloured);
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            plains.push_back(plainShot());
            takeWindowShot();
        } else {
            takeWindowShot();
            plains.push_back(plainShot());
        }
    }
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "bench_rungsmith: %s\n", qPrintable(failure));
        return 1;
    }
    const Figure plain = median(plains);
    const Figure open = median(opens);
    const Figure coloured = median(coloureds);

    std::printf("lines: %d (%.1f MB), CPU %d, medians of %d shots each after a warm-up\n", lines, bytes.size() / 1e6,
                cpu, rounds);
    std::printf("bare plain-text editor (reference): %8.1f ms wall, %8.1f ms CPU\n", plain.wallMs, plain.cpuMs);
    std::printf("document window, open:              %8.1f ms wall, %8.1f ms CPU  %5.2f x CPU (goal <= %.1f x: %s)\n",
                open.wallMs, open.cpuMs, open.cpuMs / plain.cpuMs, kGoal, benchkit::verdict(open.cpuMs <= kGoal * plain.cpuMs));
    std::printf("document window, open and coloured: %8.1f ms wall, %8.1f ms CPU  %5.2f x CPU (%.1f us CPU per line)\n",
                coloured.wallMs, coloured.cpuMs, coloured.cpuMs / plain.cpuMs, coloured.cpuMs * 1e3 / lines);
    return 0;
}
