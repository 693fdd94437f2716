// Relaydesk: the console of the controller tool suite.

#include "programdir.h"
#include "relaydesk.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QSettings>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QString folder = cnc::programDir();
    // Replaces the whole search list: plugins loaded from here on come from the program folder.
    QCoreApplication::setLibraryPaths({folder});
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    QTranslator console;
    QTranslator explorer;
    QSettings settings(folder + QStringLiteral("/OptionSettingIni/displaySettings.ini"), QSettings::IniFormat);
    // A missing file or key reads as false and selects the Simplified texts.
    if (settings.value(QStringLiteral("/Language/"), false).toBool()) {
        console.load(folder + QStringLiteral("/Relaydesk_English.qm"));
        explorer.load(folder + QStringLiteral("/NSftpExpolor_English.qm"));
        app.installTranslator(&explorer);
        // Qt asks the translator installed last first, so the console's texts win over the
        // explorer's.
        app.installTranslator(&console);
    } else {
        console.load(folder + QStringLiteral("/Relaydesk_Simplified.qm"));
        app.installTranslator(&console);
    }

    // Built after the translators are installed, since tr() looks its text up when called.
    auto* window = new Relaydesk;
    window->showMaximized();
    window->on_actionConnect_triggered();
    const int code = app.exec();
    delete window;
    return code;
}
