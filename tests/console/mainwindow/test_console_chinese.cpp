// The console in its default language, with the translation installed as
// main() installs it: every message the main window writes in code is
// Chinese there, as its menus and status labels are.

#include "consolerig.h"
#include "mdidockwidget.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTranslator>

namespace {

bool chinese(const QString& text)
{
    static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    return han.match(text).hasMatch();
}

}  // namespace

class TestConsoleChinese : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { consolerig::prepareFolders("chinese"); }

    void everyMessageTranslated_data()
    {
        QTest::addColumn<QString>("file");
        for (const char* file : {"relaydesk.cpp", "relaydeskmdi.cpp", "relaydesk_tools.cpp", "relaydeskwrites.cpp",
                                 "toollauncher.cpp", "pluginfolder.cpp"})
            QTest::newRow(file) << QString("console/mainwindow/") + file;
    }

    void everyMessageTranslated()
    {
        QFETCH(QString, file);
        // Status labels that read the same in both languages.
        static const QStringList fixed = {"FPS: 0", "RX: 000.000 KB/S", "TX: 000.000 KB/S", "TCP: ", "RS232"};
        const QString source = QString::fromUtf8(testenv::readFile(qEnvironmentVariable("CNC_SOURCE_DIR") + '/' + file));
        static const QRegularExpression literal(
            QStringLiteral("(?:\\btr\\(|translate\\(\"Relaydesk\",\\s*)\"([^\"]*)\""));
        QStringList untranslated;
        for (auto it = literal.globalMatch(source); it.hasNext();) {
            const QString text = it.next().captured(1);
            if (chinese(text) || fixed.contains(text))
                continue;
            if (!chinese(QCoreApplication::translate("Relaydesk", text.toUtf8().constData())))
                untranslated << text;
        }
        QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(" | ")));
    }

    // A message shown in the window comes from the installed translation.
    void goWithoutConnectionSaysWhyInChinese()
    {
        Relaydesk window;
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0))->setPlainText("G01 X1\n");
        window.mdi()->findChild<QPushButton*>("MDIGo")->click();
        QVERIFY2(chinese(window.toolMessageText()), qPrintable(window.toolMessageText()));
        QCOMPARE(window.statusLabel(1)->text(), QString::fromUtf8("离线"));
        testenv::screenshot(&window, "console_chinese_mdi_failure");
    }
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTranslator console;
    const QString folder = qEnvironmentVariable("CNC_PROGRAM_DIR");
    if (!console.load(folder + "/Relaydesk_Simplified.qm"))
        qFatal("no Chinese translation in %s", qPrintable(folder));
    app.installTranslator(&console);
    TestConsoleChinese test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_console_chinese.moc"
