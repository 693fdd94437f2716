/*
 * Shows the task configuration window and opens the file named by the first command-line argument,
 * if there is one.
 */
#include <QApplication>
#include <QTextCodec>

#include "mainwindow.h"

int main(int argc, char* argv[])
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    const QStringList args = app.arguments();
    if (args.size() > 1)
        window.openLocalFile(args.at(1));
    return app.exec();
}
