/*
 * Shows one backup window and runs the event loop; the window is destroyed before the application
 * object.
 */
#include "vaultkeep.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Vaultkeep window;
    window.show();
    return app.exec();
}
