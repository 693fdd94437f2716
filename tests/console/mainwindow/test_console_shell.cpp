// The main window shell and the MDI dock without a controller: start-up
// defaults, settings actions, dock placement, MDI pieces and tabs.

#include "consolerig.h"
#include "mdidockwidget.h"
#include "mypduanalyzer.h"
#include "infsidebar.h"
#include "relaydeskform.h"

#include <QDockWidget>
#include <QInputDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabWidget>

// Drives the main window and the MDI dock with no controller connected and checks what widgets
// show and what lands in the settings files. A test calls consolerig::prepareFolders() with its
// own name, puts any stored settings in place, and only then builds the window or dock, so that
// the stored values are there to be read. It then works through actions, slots invoked by name, or
// dialogs. A modal dialog blocks the call that opens it, so its answer is queued beforehand.
class TestConsoleShell : public QObject
{
    Q_OBJECT
private slots:
    void firstStartDefaults();
    // QtTest pairs a data slot with its test by name: the function called X_data fills the table
    // and X runs once per row. Renaming one without the other breaks the pair.
    void dockArea_data();
    void dockArea();
    void languageActionsStayOneChecked();
    void coordinateViewHidesBothDocks();
    void pollListWithEverythingHidden();
    void setChannelKeepsTheSideBarRange_data();
    void setChannelKeepsTheSideBarRange();
    void mdiPieces_data();
    void mdiPieces();
    void mdiTabsRoundTrip();
    void mdiRenameRefusesDuplicates();
    void storedFontSizeIsBounded_data();
    void storedFontSizeIsBounded();
};

void TestConsoleShell::firstStartDefaults()
{
    consolerig::prepareFolders("defaults");
    // Other tests store a dock position and a language in this file. It has to be gone before the
    // window is built, or stored choices would replace the defaults checked here.
    QFile::remove(cnc::programDir() + "/OptionSettingIni/displaySettings.ini");
    Relaydesk window;
    QCOMPARE(window.windowTitle(), QString::fromUtf8("ZelvoCNC自动控制软体"));
    QCOMPARE(window.objectName(), QString("Relaydesk"));
    QVERIFY(window.form()->actionChinese->isChecked());
    QVERIFY(!window.form()->actionEnglish->isChecked());
    QCOMPARE(window.dockWidgetArea(window.coordinates()), Qt::RightDockWidgetArea);
    QCOMPARE(window.dockWidgetArea(window.mdi()), Qt::RightDockWidgetArea);
    const QStringList texts = {"Waiting for connection", "Offline", "RX: 000.000 KB/S", "TX: 000.000 KB/S",
                               "FPS: 0", "", "SYS Ver: 1.2.0.211012", "Scan Time:", "Key Code:"};
    // The list holds nine texts, so kStatusLabelCount may not grow past nine without a new entry
    // here.
    for (int i = 0; i < Relaydesk::kStatusLabelCount; ++i)
        QCOMPARE(window.statusLabel(i)->text(), texts.at(i));
    // Before the first connect the rate labels keep their texts.
    QTest::qWait(700);
    QCOMPARE(window.statusLabel(2)->text(), texts.at(2));
    QCOMPARE(window.coordinates()->groupCount(), 1);
    // An action without associated widgets sits in no menu and no tool bar.
    for (QAction* a : {window.form()->actionTcpLog, window.form()->actionMerrow, window.form()->actionDefault,
                       window.form()->actionExtensional})
        QVERIFY(a->associatedWidgets().size() == 0);
    QCOMPARE(window.form()->actionIOTConfig->iconText(), QString::fromUtf8("物联网配置"));
    QVERIFY(!window.form()->actionConnect->icon().isNull());
}

void TestConsoleShell::dockArea_data()
{
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("area");
    // Only 0 puts the docks on the right. The other values tried, including the negative one, give
    // the top area.
    QTest::newRow("0") << 0 << int(Qt::RightDockWidgetArea);
    QTest::newRow("1") << 1 << int(Qt::TopDockWidgetArea);
    QTest::newRow("2") << 2 << int(Qt::TopDockWidgetArea);
    QTest::newRow("-1") << -1 << int(Qt::TopDockWidgetArea);
}

void TestConsoleShell::dockArea()
{
    QFETCH(int, pos);
    QFETCH(int, area);
    consolerig::prepareFolders("dockArea");
    // The temporary QSettings is destroyed at the end of the statement, which writes the value out
    // before the window is built. The key must keep this exact spelling.
    QSettings(cnc::programDir() + "/OptionSettingIni/displaySettings.ini", QSettings::IniFormat)
        .setValue("Defaut Pos", pos);
    Relaydesk window;
    QCOMPARE(int(window.dockWidgetArea(window.coordinates())), area);
    QCOMPARE(int(window.dockWidgetArea(window.mdi())), area);
}

void TestConsoleShell::languageActionsStayOneChecked()
{
    consolerig::prepareFolders("language");
    Relaydesk window;
    const QString file = cnc::programDir() + "/OptionSettingIni/displaySettings.ini";
    // setChecked() emits toggled() but not triggered(), so the other action, the stored flag and
    // the captions must not depend on triggered().
    window.form()->actionEnglish->setChecked(true);
    QVERIFY(!window.form()->actionChinese->isChecked());
    QCOMPARE(QSettings(file, QSettings::IniFormat).value("/Language/").toBool(), true);
    QCOMPARE(window.form()->actionConnect->text(), QString("Connect"));
    // Unchecking the one language must check the other; there is no state with neither checked.
    window.form()->actionEnglish->setChecked(false);
    QVERIFY(window.form()->actionChinese->isChecked());
    QCOMPARE(QSettings(file, QSettings::IniFormat).value("/Language/").toBool(), false);
}

void TestConsoleShell::coordinateViewHidesBothDocks()
{
    consolerig::prepareFolders("coordinateView");
    Relaydesk window;
    window.show();
    window.form()->actionCoordinate_view->setChecked(false);
    QVERIFY(window.coordinates()->isHidden());
    QVERIFY(window.mdi()->isHidden());
    window.form()->actionCoordinate_view->setChecked(true);
    QVERIFY(!window.coordinates()->isHidden());
    QVERIFY(!window.mdi()->isHidden());
}

void TestConsoleShell::pollListWithEverythingHidden()
{
    consolerig::prepareFolders("pollList");
    Relaydesk window;
    window.show();
    // A new window starts with one coordinate group, as firstStartDefaults() checks. The second
    // arrives later, so the full poll list is compared only after this wait.
    QTRY_COMPARE_WITH_TIMEOUT(window.coordinates()->groupCount(), 2, 3000);
    const int page = window.table()->pageAddresses().size();
    // The total varies with the table page: a page of 10 addresses would give 7 + 36 + 2 + 10 =
    // 55.
    QTRY_COMPARE_WITH_TIMEOUT(window.pollAddressList().size(), 7 + 36 + 2 + page, 3000);
    window.form()->actionCoordinate_view->setChecked(false);
    window.table()->hide();
    // With both docks and the table hidden, two addresses are still polled. QList comparison also
    // checks their order.
    QCOMPARE(window.pollAddressList(), QList<int>({20222, 20210}));
    // The first reply after start-up is not shown: nothing was expected yet.
    QCOMPARE(window.analyzer()->expectedCount(), 0);
}

void TestConsoleShell::setChannelKeepsTheSideBarRange_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("channel");
    QTest::newRow("50 taken") << "50" << 50;
    QTest::newRow("99 taken") << "99" << 99;
    // Refused rows expect channel 1, both in the window and in the side bar. Of the values tried,
    // 99 is the highest taken and 200 the lowest refused above it.
    QTest::newRow("300 refused") << "300" << 1;
    QTest::newRow("200 refused") << "200" << 1;
    QTest::newRow("0 refused") << "0" << 1;
}

void TestConsoleShell::setChannelKeepsTheSideBarRange()
{
    QFETCH(QString, typed);
    QFETCH(int, channel);
    consolerig::prepareFolders("setChannel");
    Relaydesk window;
    // Must be queued before trigger(), which does not return while the dialog is open. The text is
    // captured by value because the handler runs later.
    testenv::answerNextModal([typed](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>();
        edit->setText(typed);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    window.form()->actionSetChannel->trigger();
    QCOMPARE(int(window.channelNumber()), channel);
    auto* sideBarChannel = window.sideBarDock()->findChild<QLineEdit*>("Channel");
    QCOMPARE(sideBarChannel->text(), QString::number(channel));
}

void TestConsoleShell::mdiPieces_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("pieces");
    QTest::newRow("300") << 300 << QList<int>({300});
    QTest::newRow("301") << 301 << QList<int>({300, 1});
    QTest::newRow("1") << 1 << QList<int>({1});
    // 650 bytes go out as 300 + 300 + 50.
    QTest::newRow("650") << 650 << QList<int>({300, 300, 50});
}

void TestConsoleShell::mdiPieces()
{
    QFETCH(int, size);
    QFETCH(QList<int>, pieces);
    consolerig::prepareFolders("mdiPieces");
    MDIDockWidget dock;
    auto* editor = qobject_cast<QPlainTextEdit*>(dock.tabs()->widget(0));
    editor->setPlainText(QString(size, 'A'));
    QSignalSpy go(&dock, &MDIDockWidget::mdiGo);
    QMetaObject::invokeMethod(&dock, "on_MDIGo_clicked");
    QCOMPARE(go.count(), 1);
    QList<int> taken;
    // An empty piece marks the end of the text, so the loop stops there and does not record it.
    for (QByteArray p = dock.takeMdiChunk(); !p.isEmpty(); p = dock.takeMdiChunk())
        taken << p.size();
    QCOMPARE(taken, pieces);
    // A multi-byte character may be split between two pieces.
    editor->setPlainText(QString(299, 'A') + QString::fromUtf8("轴"));
    dock.endMdiTransfer();
    QMetaObject::invokeMethod(&dock, "on_MDIGo_clicked");
    // 299 ASCII bytes plus a three-byte UTF-8 character make 302: the first piece ends after that
    // character's first byte and the second holds the other two. Pieces must be joined before they
    // are decoded.
    QCOMPARE(dock.takeMdiChunk().size(), 300);
    QCOMPARE(dock.takeMdiChunk().size(), 2);
}

void TestConsoleShell::mdiTabsRoundTrip()
{
    const QString dir = consolerig::prepareFolders("mdiTabs");
    for (const char* name : {"a.cnc", "b.mdi", "c.dnc"}) {
        QFile f(dir + '/' + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("text of ") + name);
    }
    {
        // The inner scope destroys this QSettings, and so writes the file, before the dock is
        // built.
        QSettings s(dir + "/dialogProtocol.ini", QSettings::IniFormat);
        s.setIniCodec("UTF-8");
        s.beginGroup("mdiInformation");
        // An entry is a path, then a label after a semicolon. The third field is ignored on
        // loading and missing from the saved entry.
        s.setValue("display0", dir + "/a.cnc;Alpha;extra");
        // Without a label the tab takes the file's base name, here "b", and that name is saved as
        // its label.
        s.setValue("display1", dir + "/b.mdi");
        // Entries load in text order of their keys, so display10 comes before display2. Saving
        // renumbers them by tab: Gamma becomes display2 and Again display3.
        s.setValue("display10", dir + "/c.dnc;Gamma");
        s.setValue("display2", dir + "/a.cnc;Again");
    }
    {
        // The dock lives in its own scope so that the files are read back only after it is
        // destroyed.
        MDIDockWidget dock;
        QTabWidget* tabs = dock.tabs();
        QCOMPARE(tabs->count(), 5);
        const QStringList labels = {"MDI", "Alpha", "b", "Gamma", "Again"};
        for (int i = 0; i < labels.size(); ++i)
            QCOMPARE(tabs->tabText(i), labels.at(i));
        QCOMPARE(qobject_cast<QPlainTextEdit*>(tabs->widget(2))->toPlainText(), QString("text of b.mdi"));
        qobject_cast<QPlainTextEdit*>(tabs->widget(0))->setPlainText("G00 X1");
    }
    QSettings s(dir + "/dialogProtocol.ini", QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    s.beginGroup("mdiInformation");
    QCOMPARE(s.value("display0").toString(), dir + "/a.cnc;Alpha");
    QCOMPARE(s.value("display1").toString(), dir + "/b.mdi;b");
    QCOMPARE(s.value("display2").toString(), dir + "/c.dnc;Gamma");
    QCOMPARE(s.value("display3").toString(), dir + "/a.cnc;Again");
    QFile mdi(dir + "/MDI.cnc");
    QVERIFY(mdi.open(QIODevice::ReadOnly));
    QCOMPARE(mdi.readAll(), QByteArray("G00 X1"));
}

void TestConsoleShell::mdiRenameRefusesDuplicates()
{
    const QString dir = consolerig::prepareFolders("mdiRename");
    {
        QSettings s(dir + "/dialogProtocol.ini", QSettings::IniFormat);
        s.setValue("mdiInformation/display0", dir + "/x.cnc;First");
    }
    MDIDockWidget dock;
    // "First" is the tab's own present label, so even renaming a tab to itself is refused.
    for (const char* name : {"MDI", "First"}) {
        testenv::answerNextModal([name](QWidget* w) {
            auto* input = qobject_cast<QInputDialog*>(w);
            input->setTextValue(name);
            input->accept();
        });
        // A refused name brings up a message box after the input dialog; both answers must be
        // waiting before reNameMdi runs.
        testenv::clickNextMessageBox(QMessageBox::Ok);
        QMetaObject::invokeMethod(&dock, "reNameMdi", Q_ARG(int, 1));
        QCOMPARE(dock.tabs()->tabText(1), QString("First"));
    }
    testenv::answerNextModal([](QWidget* w) {
        auto* input = qobject_cast<QInputDialog*>(w);
        input->setTextValue("semi;colon");
        input->accept();
    });
    QMetaObject::invokeMethod(&dock, "reNameMdi", Q_ARG(int, 1));
    QCOMPARE(dock.tabs()->tabText(1), QString("semi;colon"));
    QSettings s(dir + "/dialogProtocol.ini", QSettings::IniFormat);
    // The semicolon separates path and label, so a label containing one is shown on the tab but
    // left out of the entry. Only the path is stored, which loads under the file's base name.
    QCOMPARE(s.value("mdiInformation/display0").toString(), dir + "/x.cnc");
}

void TestConsoleShell::storedFontSizeIsBounded_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("used");
    // Values outside the range move to the nearer limit, and 12, inside it, is kept.
    QTest::newRow("3000") << 3000 << VarDisplayTable::MaxPointSize;
    QTest::newRow("-4") << -4 << VarDisplayTable::MinPointSize;
    QTest::newRow("12") << 12 << 12;
}

// The table's font size from the settings file stays in the range the
// font-size menu offers.
void TestConsoleShell::storedFontSizeIsBounded()
{
    QFETCH(int, stored);
    QFETCH(int, used);
    const QString dir = consolerig::prepareFolders("pointSize");
    QSettings(dir + "/dialogProtocol.ini", QSettings::IniFormat).setValue("VarDisplay/pointSize", stored);
    Relaydesk window;
    // The size is compared only once the table page has been laid out, which happens after
    // construction.
    QTRY_VERIFY(!window.table()->pageAddresses().isEmpty());
    QCOMPARE(window.table()->pointSize(), used);
    QVERIFY(window.table()->font().pointSize() <= VarDisplayTable::MaxPointSize);
}

QTEST_MAIN(TestConsoleShell)
#include "test_console_shell.moc"
