// Runs the oscilloscope window alone: tracewave_scope [controller address].

#include "tracewave.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QByteArray address = argc > 1 ? QByteArray(argv[1]) : QByteArray("127.0.0.1");
    Tracewave window;
    window.connectToCnc(address, Tracewave::kDefaultPort);
    window.show();
    return app.exec();
}
