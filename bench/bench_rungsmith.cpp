// Opening and highlighting a 100,000-line NC program in the editor's
// document window, beside the same text put into a bare plain-text editor
// (no gutter, no highlighter, no auto-format) in the same run. Goal: the
// window costs at most 1.5 x the bare editor's CPU.
//
// After a warm-up shot of each, the two take turns (the order alternating
// from round to round) and the medians are compared. The process runs on one
// CPU: CNC_BENCH_CPU when it is one the process may use, else the first of
// the CPUs it was given (taskset).
//
//   bench_rungsmith [lines, default 100000] [rounds, default 5]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "benchsys.h"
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


#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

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

QByteArray program(int lines)
{
    QByteArray text;
    text.reserve(lines * 40);
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("N%1 G01 X%2.5 Y-%3 F500; pass %4\n").arg(i).arg(i % 997).arg(i % 89).arg(i).toUtf8();
    return text;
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
    const QByteArray text = program(lines);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return 1;
    file.close();

    const auto plainShot = [&] {
        return measure([&] {
            QPlainTextEdit editor;
            editor.resize(800, 600);
            editor.show();
            editor.setPlainText(QString::fromUtf8(text));
            QCoreApplication::processEvents();
            editor.verticalScrollBar()->setValue(editor.verticalScrollBar()->maximum());
            editor.grab();
        });
    };
    // Opening: shown, scrolled to the end and drawn, the lines on screen
    // coloured. The rest is coloured from the event loop afterwards; that
    // time is measured too (until the last line is coloured).
    std::vector<Figure> colourings;
    const auto windowShot = [&] {
        MdiChild* child = nullptr;
        const Figure open = measure([&] {
            child = new MdiChild;
            child->resize(800, 600);
            child->show();
            child->loadFile(path);
            QCoreApplication::processEvents();
            child->verticalScrollBar()->setValue(child->verticalScrollBar()->maximum());
            child->grab();
        });
        colourings.push_back(measure([&] {
            while (child->syntaxHighlighter()->colouringInBackground())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }));
        child->document()->setModified(false);
        delete child;
        return open;
    };

    plainShot();
    windowShot();
    colourings.clear();
    std::vector<Figure> plains, windows;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            plains.push_back(plainShot());
            windows.push_back(windowShot());
        } else {
            windows.push_back(windowShot());
            plains.push_back(plainShot());
        }
    }
    const Figure plain = median(plains);
    const Figure editorFigure = median(windows);

    std::printf("lines: %d (%.1f MB), CPU %d, medians of %d shots each after a warm-up\n", lines, text.size() / 1e6,
                cpu, rounds);
    std::printf("bare plain-text editor: %8.1f ms wall, %8.1f ms CPU\n", plain.wallMs, plain.cpuMs);
    std::printf("document window:        %8.1f ms wall, %8.1f ms CPU (%.1f us CPU per line)\n", editorFigure.wallMs,
                editorFigure.cpuMs, editorFigure.cpuMs * 1e3 / lines);
    const Figure rest = median(colourings);
    std::printf("ratio (CPU):            %8.2f x  (goal <= 1.5 x)\n", editorFigure.cpuMs / plain.cpuMs);
    std::printf("then colouring the rest in the background: %.1f ms wall, %.1f ms CPU (open and coloured: %.2f x)\n",
                rest.wallMs, rest.cpuMs, (editorFigure.cpuMs + rest.cpuMs) / plain.cpuMs);
    return 0;
}
