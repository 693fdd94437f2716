// The console in its default language, with the translation installed as
// main() installs it: every message the main window writes in code is
// Chinese there, as its menus and status labels are. Its words never change
// the window's size on a small panel's screen or a large one.

#include "consolerig.h"
#include "mdidockwidget.h"

#include <QJsonObject>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTranslator>

namespace {

// The link's write request.
constexpr int kWrite = 0x48;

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

    void wordsKeepTheWindowsSize_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("connected");
        for (const QSize& screen : {QSize(1024, 600), QSize(1024, 768), QSize(800, 600), QSize(1920, 1080)}) {
            const QByteArray size = QByteArray::number(screen.width()) + 'x' + QByteArray::number(screen.height());
            QTest::newRow("reset refused, " + size) << screen << false;
            QTest::newRow("four words, " + size) << screen << true;
        }
    }

    // Not connected, a reset is refused with a word; connected, the user
    // connects again while a write is unanswered and an MDI text, a page
    // write and a reset wait behind it: four words. The window keeps the
    // size it was given while they show and once they have gone.
    void wordsKeepTheWindowsSize()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, connected);
        consolerig::prepareFolders(QString("chinese_") + QTest::currentDataTag());
        consolerig::useSmallPanel();
        CncSim sim;
        Relaydesk window;
        QVERIFY(consolerig::placeOnScreen(window, screen));
        const QSize given = window.size();
        qobject_cast<QPlainTextEdit*>(window.mdi()->tabs()->widget(0))->setPlainText("G01 X1\n");
        if (connected) {
            QVERIFY(sim.start() && consolerig::setSimValues(sim));
            consolerig::connectTo(window, sim.host());
            QVERIFY(consolerig::pageFollows(window, sim, 1));
        }
        consolerig::settle();
        const int barHeight = window.statusBar()->height();
        QVERIFY2(consolerig::statusBarFault(window, given, barHeight, {}).isEmpty(),
                 qPrintable(consolerig::statusBarFault(window, given, barHeight, {})));

        const QString why = QString::fromUtf8(connected ? "已被连接对话框中止" : "未连接");
        QStringList words;
        if (connected) {
            const int first = sim.received("protocol").size();
            QVERIFY(sim.setFault("stall", 1, {{"service", "protocol"}, {"request", kWrite}}));
            consolerig::withModal([&] { window.onVarTableCellClicked(1, 0); },
                                  consolerig::editorAnswer(nullptr, "4321"));
            window.mdi()->findChild<QPushButton*>("MDIGo")->click();
            window.onClearPageVars(4321);
            window.form()->actionReset->trigger();
            // The value reached the controller, which holds its answer.
            const auto written = [&] {
                for (const QByteArray& pdu : consolerig::requestsSince(sim, first)) {
                    if (pdu.startsWith(char(kWrite)))
                        return true;
                }
                return false;
            };
            QTRY_VERIFY_WITH_TIMEOUT(written(), 5000);
            consolerig::connectTo(window, sim.host());
            words << QString::fromUtf8("MDI 传送失败：") + why << QString::fromUtf8("写入未确认：") + why
                  << QString::fromUtf8("写入失败：") + why;
        } else {
            window.form()->actionReset->trigger();
        }
        words << QString::fromUtf8("复位失败：") + why;
        QTRY_VERIFY(!window.toolMessageText().isEmpty());
        consolerig::settle();
        QVERIFY2(consolerig::statusBarFault(window, given, barHeight, words).isEmpty(),
                 qPrintable(consolerig::statusBarFault(window, given, barHeight, words)));
        QCOMPARE(consolerig::tapMessage(window), words.join('\n'));
        if (screen == QSize(1024, 600))
            testenv::screenshot(&window, QString("console_chinese_1024x600_%1_words").arg(words.size()));

        window.toolMessageClock().start(0);
        QTRY_COMPARE(window.toolMessageText(), QString());
        consolerig::settle();
        QVERIFY2(consolerig::statusBarFault(window, given, barHeight, {}).isEmpty(),
                 qPrintable(consolerig::statusBarFault(window, given, barHeight, {})));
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
