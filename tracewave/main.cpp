// Runs the oscilloscope window alone: tracewave_scope [controller address].
// Without an argument the address is the console's last one
// (Protocol/IPAddress in the program folder's dialogProtocol.ini).

#include "tracewave.h"

#include <QApplication>
#include <QSettings>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QByteArray address = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (address.isEmpty()) {
        const QSettings protocol(QCoreApplication::applicationDirPath() + QStringLiteral("/dialogProtocol.ini"),
                                 QSettings::IniFormat);
        address = protocol.value(QStringLiteral("Protocol/IPAddress"), QStringLiteral("127.0.0.1")).toString().toLatin1();
    }
    Tracewave window;
    window.connectToCnc(address, Tracewave::kDefaultPort);
    window.show();
    return app.exec();
}
