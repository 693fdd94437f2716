// The console looks for Qt plug-ins in its program folder only: every icon
// of its actions and every image of its resources decodes from there. A
// process of its own, so no plug-in loaded from elsewhere helps.

#include "consolerig.h"

#include <QAction>
#include <QDirIterator>
#include <QImageReader>

class TestConsoleIcons : public QObject
{
    Q_OBJECT
private slots:
    void iconsDecodeFromTheProgramFolder()
    {
        consolerig::prepareFolders("icons");
        Relaydesk window;
        QStringList withIcon;
        QStringList undecoded;
        for (QAction* action : window.findChildren<QAction*>()) {
            if (action->icon().isNull())
                continue;
            withIcon << action->objectName();
            if (action->icon().pixmap(32, 32).isNull())
                undecoded << action->objectName();
        }
        for (const char* name : {"actionConnect", "actionSetting", "actionPageUp", "actionPageDown", "actionHome",
                                 "actionEnd", "actionGoTo", "actionSetChannel", "actionReset",
                                 "actionCoordinate_view", "actionSideBar_View", "actionEditor", "actionIOTConfig",
                                 "actionFileEncryption", "actionCncOperationRecord"})
            QVERIFY2(withIcon.contains(name), name);
        QDirIterator it(":/", {"*.ico", "*.png", "*.bmp", "*.jpg", "*.gif"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QImageReader(path).read().isNull())
                undecoded << path;
        }
        QCOMPARE(undecoded, QStringList());
    }
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // As the program's main() does.
    QCoreApplication::setLibraryPaths({qEnvironmentVariable("CNC_PROGRAM_DIR")});
    TestConsoleIcons test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_console_icons.moc"
