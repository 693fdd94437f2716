// Opening and highlighting a 100,000-line NC program in the editor's
// document window, beside the same text put into a bare plain-text editor
// (no gutter, no highlighter, no auto-format) in the same run.
//
//   bench_rungsmith [lines, default 100000]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "cpuclock.h"
#include "mdichild.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>


#include <cstdio>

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
    QApplication app(argc, argv);
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/bench.cnc");
    const QByteArray text = program(lines);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return 1;
    file.close();

    const Figure plain = measure([&] {
        QPlainTextEdit editor;
        editor.resize(800, 600);
        editor.show();
        editor.setPlainText(QString::fromUtf8(text));
        QCoreApplication::processEvents();
        editor.verticalScrollBar()->setValue(editor.verticalScrollBar()->maximum());
        editor.grab();
    });

    const Figure editorFigure = measure([&] {
        auto* child = new MdiChild;
        child->resize(800, 600);
        child->show();
        child->loadFile(path);
        QCoreApplication::processEvents();  // the highlighter colours the whole document here
        child->verticalScrollBar()->setValue(child->verticalScrollBar()->maximum());
        child->grab();
        child->document()->setModified(false);
        delete child;
    });

    std::printf("lines: %d (%.1f MB)\n", lines, text.size() / 1e6);
    std::printf("bare plain-text editor: %8.1f ms wall, %8.1f ms CPU\n", plain.wallMs, plain.cpuMs);
    std::printf("document window:        %8.1f ms wall, %8.1f ms CPU (%.1f us CPU per line)\n", editorFigure.wallMs,
                editorFigure.cpuMs, editorFigure.cpuMs * 1e3 / lines);
    std::printf("ratio (CPU):            %8.1f x\n", editorFigure.cpuMs / plain.cpuMs);
    return 0;
}
