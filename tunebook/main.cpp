/*
 * Shows a Tunebook window and runs the event loop; the QApplication must exist first.
 */
#include "tunebook.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Tunebook window(nullptr);
    window.show();
    return app.exec();
}
