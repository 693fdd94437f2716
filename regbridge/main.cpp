/*
 * Starts the Qt application, shows the main window and opens the configuration file named as first
 * argument, if there is one.
 */
#include "regbridge.h"

#include <QApplication>
#include <QTextCodec>

int main(int argc, char** argv)
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QApplication app(argc, argv);
    auto* window = new Regbridge;
    window->show();
    if (argc > 1)
        window->openConfigFile(QString::fromUtf8(argv[1]));
    const int result = app.exec();
    delete window;
    return result;
}
