#include "mainwindow.h"

#include <QApplication>

// Rungsmith, the NC program editor. Literals and translations are UTF-8
// in Qt 5 already; no command-line argument is read.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
