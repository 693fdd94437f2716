// Taskloom's page and window, offscreen: tasks switched and edited under
// their enable rules, files created, saved and moved to and from a real FTP
// server, missing, corrupt and commented files.

#include "ftpfixture.h"
#include "mainwindow.h"
#include "modalanswer.h"
#include "nusrcommparsetting.h"
#include "settingsforms.h"
#include "testenv.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {
// Milliseconds, an upper bound for the FTP waits. The QTRY macros poll while events run and return
// as soon as the condition holds, so a large value slows only failing runs.
constexpr int kWait = 15000;
const char* const kPassword = "Task-5loom";

// Path of the reference task file, which the tests copy or read but do not write. CNC_SOURCE_DIR
// has to be absolute, because initTestCase changes the current directory.
QString goldenTasks()
{
    return qEnvironmentVariable("CNC_SOURCE_DIR") + "/tests/taskloom/golden/tasks.config";
}

// Finds a descendant at any depth by object name and type. A renamed widget, or one whose class
// changed, ends the whole run through qFatal with the name printed, so callers need no null check.
template <typename T>
T* child(QWidget* parent, const char* name)
{
    T* widget = parent->findChild<T*>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

QString labelText(QWidget* window, const char* name)
{
    return child<QLabel>(window, name)->text();
}

// Whether a label has the room its whole text needs, on one line or wrapped.
bool showsWholeText(QWidget* window, const char* name)
{
    // A wrapped label is measured by the height its text needs at the present width, a single-line
    // label by its size hint. Both depend on the layout being settled, which is why callers poll
    // this with QTRY_VERIFY.
    auto* label = child<QLabel>(window, name);
    if (label->wordWrap())
        return label->contentsRect().height() >= label->heightForWidth(label->contentsRect().width());
    return label->contentsRect().width() >= label->sizeHint().width();
}

// Runs the action's directly connected slots before returning. A modal dialog opened by the action
// therefore lives inside this call, and its answer must be arranged beforehand with
// answerFileDialog.
void trigger(QWidget* window, const char* action)
{
    window->findChild<QAction*>(QLatin1String(action))->trigger();
}

// Answers the next file dialog with a path.
void answerFileDialog(const QString& path)
{
    // The path is captured by value because the lambda runs after this function has returned, once
    // the dialog is open.
    testenv::answerNextModal([path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        // A failure here leaves only the lambda. It is recorded as a test failure, but the calling
        // test goes on.
        QVERIFY(dialog);
        dialog->selectFile(path);
        // QFileDialog declares accept as protected, so it is called by name through the
        // meta-object system.
        QMetaObject::invokeMethod(dialog, "accept");
    });
}
}  // namespace

// Qt Test runs the private slots in the order declared here. initTestCase and cleanupTestCase run
// once around the whole set, init before each test and each data row, and a slot ending in _data
// supplies the rows for the test of the same name.
class TestTaskloomGui : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void pageSwitchesTasksAndKeepsEdits();
    void enableRules();
    void disabledGroupsLookDisabled();
    void asciiChart();
    void newFileWritesNothingUntilSaved();
    void missingAndCorruptFiles();
    void commentedFileOpensAndSaves();
    void importedFileIsSavedOnlyWhenRead_data();
    void importedFileIsSavedOnlyWhenRead();
    void fetchEditUploadOverFtp();
    void fetchCutShortLoadsNothing();
    void cleanupTestCase();
};

void TestTaskloomGui::initTestCase()
{
    // Set before any test constructs a window, so that code reading the variable later finds it.
    qputenv("CNC_LOGIN_PASSWORD", kPassword);
    // The bare file names used throughout, such as edit.config, resolve against the scratch
    // directory from here on.
    QVERIFY(QDir::setCurrent(testenv::scratchDir()));
}

namespace {
// The controller's FTP server for the rows of one table, started by its
// first row: another test's server takes the same address and port.
std::unique_ptr<FtpFixture> tableServer;
}  // namespace

void TestTaskloomGui::init()
{
    // currentTestFunction gives the function name without the row's tag, so the server survives
    // from row to row. The first init of any other test drops it and frees the address and port
    // for that test's own fixture.
    if (qstrcmp(QTest::currentTestFunction(), "importedFileIsSavedOnlyWhenRead") != 0)
        tableServer.reset();
    // QFile::copy refuses to overwrite an existing target, so a leftover edit.config would fail
    // the next test that copies to it. The list also covers the files in which the window keeps
    // its last path and address, so one test's choices do not reach the next.
    for (const char* name : {"new.config", "CustomComm.config", "CustomerCommTask.config", "dialogProtocol.ini",
                             "edit.config", "saved.config"})
        QFile::remove(QLatin1String(name));
}

void TestTaskloomGui::cleanupTestCase()
{
    // When the table test is the last one run, no further init releases the server. Left to static
    // destruction, it would outlive the application object that QTEST_MAIN creates inside main.
    tableServer.reset();
}

void TestTaskloomGui::pageSwitchesTasksAndKeepsEdits()
{
    QVERIFY(QFile::copy(goldenTasks(), "edit.config"));
    NUsrCommParSetting page;
    page.resize(857, 486);
    auto* tabs = child<QTabWidget>(&page, "tabWidget");
    auto* taskId = child<QComboBox>(&page, "taskID");
    // Nothing can be edited before a file or the defaults are loaded.
    QVERIFY(!tabs->isEnabled());
    QCOMPARE(tabs->currentIndex(), 2);

    page.loadFromFile("edit.config");
    QVERIFY(tabs->isEnabled());
    QCOMPARE(child<QLineEdit>(&page, "ipAddress")->text(), QStringLiteral("10.1.2.0"));
    taskId->setCurrentIndex(2);
    // Loading while task 2 is shown goes back to task 0 of the new file.
    page.loadFromFile("edit.config");
    QCOMPARE(taskId->currentIndex(), 0);

    // Each task in the file has its own values, which shows which one is on display: task 1 has
    // port 5001, task 2 has port 5002.
    taskId->setCurrentIndex(1);
    QCOMPARE(child<QSpinBox>(&page, "ipPort")->value(), 5001);
    child<QPlainTextEdit>(&page, "taskNote")->setPlainText(QStringLiteral("edited task 1"));
    child<QSpinBox>(&page, "ctrlCommErrAddress")->setValue(4321);
    // The field accepts letters. The page keeps them as text, and the value read back after saving
    // is 0.
    child<QLineEdit>(&page, "serialBaud")->setText(QStringLiteral("fast"));
    // Leaving task 1 has to collect its widgets before task 3 is shown. Otherwise the edits would
    // be lost, or would end up in task 3.
    taskId->setCurrentIndex(3);
    QCOMPARE(child<QPlainTextEdit>(&page, "taskNote")->toPlainText(), QStringLiteral("task 3"));
    taskId->setCurrentIndex(1);
    QCOMPARE(child<QPlainTextEdit>(&page, "taskNote")->toPlainText(), QStringLiteral("edited task 1"));
    // Saving while task 3 is shown proves that the edits to task 1 come from the page's stored
    // tasks and not from the widgets on display.
    taskId->setCurrentIndex(3);
    // Without an argument the page saves to the file it last loaded, here edit.config.
    QVERIFY(page.saveToFile());

    // The task number is the first part of the key, which QSettings stores as an INI section:
    // 1/taskDescription/note is the key taskDescription\note under [1].
    QSettings saved("edit.config", QSettings::IniFormat);
    QCOMPARE(saved.value("1/taskDescription/note").toString(), QStringLiteral("edited task 1"));
    QCOMPARE(saved.value("1/PaylodeDataSettings/ctrlArea/commErr/address").toInt(), 4321);
    QCOMPARE(saved.value("1/transmissionModeSelect/speed").toInt(), 0);  // no number
    // Tasks 2 and 3 were not edited, so their values must come through the save as they were
    // loaded.
    QCOMPARE(saved.value("3/taskDescription/note").toString(), QStringLiteral("task 3"));
    QCOMPARE(saved.value("2/transmissionModeSelect/destPort").toInt(), 5002);

    tabs->setCurrentIndex(3);
    testenv::screenshot(&page, "taskloom_page_buffer");
}

void TestTaskloomGui::enableRules()
{
    NUsrCommParSetting page;
    page.resize(857, 486);
    page.loadDefaults("rules.config");
    auto* mode = child<QComboBox>(&page, "transMode");
    auto* port = child<QLineEdit>(&page, "serialPort");
    auto* net = child<QGroupBox>(&page, "netPar_groupBox");
    auto* serial = child<QGroupBox>(&page, "serial_groupBox");
    auto* verify = child<QGroupBox>(&page, "verify_groupBox");
    // The defaults start in a network mode, with the serial and verify groups off.
    QVERIFY(net->isEnabled() && !serial->isEnabled() && !verify->isEnabled());

    struct Case
    {
        // One step of the mode list: the index chosen, the port text expected afterwards, and
        // whether the network group is on. The serial and verify groups are expected to be the
        // opposite.
        int index;
        const char* port;
        bool network;
    };
    // A port typed by hand must give way to the preset of the first serial mode chosen.
    port->setText("/dev/custom");
    // The order matters. Modes 1 and 2 are serial and set ttyO1 and ttyO2, while 3 and 0 are
    // network modes that leave the text alone: 3 follows 1 and still shows ttyO1, 0 follows 2 and
    // still shows ttyO2.
    for (const Case& c : {Case{1, "/dev/ttyO1", false}, Case{3, "/dev/ttyO1", true}, Case{2, "/dev/ttyO2", false},
                          Case{0, "/dev/ttyO2", true}}) {
        mode->setCurrentIndex(c.index);
        QCOMPARE(port->text(), QLatin1String(c.port));
        QCOMPARE(net->isEnabled(), c.network);
        QCOMPARE(serial->isEnabled(), !c.network);
        QCOMPARE(verify->isEnabled(), !c.network);
    }

    auto* type = child<QComboBox>(&page, "payLoadDataType");
    auto* length = child<QSpinBox>(&page, "payloadLength");
    auto* start = child<QGroupBox>(&page, "startCodeGroup");
    type->setCurrentIndex(1);
    // Type 1 uses a fixed length and type 2 uses start codes, so just one of the two inputs is
    // enabled for each.
    QVERIFY(length->isEnabled() && !start->isEnabled());
    // Set while the field is enabled. The switch to type 2 then disables it, and the saved file
    // must still hold 512.
    length->setValue(512);
    type->setCurrentIndex(2);
    QVERIFY(!length->isEnabled() && start->isEnabled());
    child<QRadioButton>(&page, "verify_Lrc")->setChecked(true);
    QVERIFY(page.saveToFile("rules.config"));
    QSettings saved("rules.config", QSettings::IniFormat);
    QCOMPARE(saved.value("0/PaylodeDataSettings/length").toInt(), 512);  // kept under "Auto"
    QCOMPARE(saved.value("0/PaylodeDataSettings/verify").toInt(), 2);
    QCOMPARE(saved.value("0/PaylodeDataSettings/type").toInt(), 2);

    // Out-of-range values are clamped by their widgets once shown; an index
    // outside its list selects nothing and is collected as -1.
    {
        // QSettings writes its changes at the latest when it is destroyed, so the enclosing block
        // makes sure odd.config is on disk before the page loads it.
        QSettings odd("odd.config", QSettings::IniFormat);
        odd.setValue("0/PaylodeDataSettings/length", 2000);
        odd.setValue("0/PaylodeDataSettings/startCode/code1", 300);
        odd.setValue("0/transmissionModeSelect/mode", 7);
        odd.setValue("0/PaylodeDataSettings/verify", 5);
    }
    page.loadFromFile("odd.config");
    // The length 2000 is cut to the spin box's maximum of 1024, and the start code 300 is later
    // saved as 255. The verify value 5 matches no button, so "none" is checked and 0 is saved.
    QCOMPARE(length->value(), 1024);
    QCOMPARE(mode->currentIndex(), -1);
    QVERIFY(child<QRadioButton>(&page, "verify_none")->isChecked());
    QVERIFY(page.saveToFile());
    QSettings odd("odd.config", QSettings::IniFormat);
    QCOMPARE(odd.value("0/PaylodeDataSettings/length").toInt(), 1024);
    QCOMPARE(odd.value("0/PaylodeDataSettings/startCode/code1").toInt(), 255);
    QCOMPARE(odd.value("0/transmissionModeSelect/mode").toInt(), -1);
    QCOMPARE(odd.value("0/PaylodeDataSettings/verify").toInt(), 0);

    page.loadDefaults("rules.config");
    mode->setCurrentIndex(1);
    child<QTabWidget>(&page, "tabWidget")->setCurrentIndex(1);
    testenv::screenshot(&page, "taskloom_page_serial");
}

// The darkest grey level of a widget's text as the window draws it.
int darkestGrey(const QImage& shot, QWidget* window, QWidget* widget)
{
    // Maps the widget into window coordinates, which then index the image directly. This holds
    // when the grab has one image pixel per widget unit.
    const QRect rect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    int darkest = 255;
    // QRect's bottom and right are the last coordinates inside the rectangle, hence the inclusive
    // loops. The whole widget is scanned, so a frame or background darker than the text would
    // count as well.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            darkest = qMin(darkest, qGray(shot.pixel(x, y)));
    }
    return darkest;
}

// Groups that the enable rules switch off are drawn grey; enabled text stays
// black.
void TestTaskloomGui::disabledGroupsLookDisabled()
{
    MainWindow window;
    window.show();
    // A new file enables the tab widget. While that is disabled, its groups would be disabled too,
    // whatever the mode.
    trigger(&window, "actionNewLocalFile");
    child<QComboBox>(&window, "transMode")->setCurrentIndex(0);
    auto* net = child<QGroupBox>(&window, "netPar_groupBox");
    auto* serial = child<QGroupBox>(&window, "serial_groupBox");
    QVERIFY(net->isEnabled() && !serial->isEnabled());
    auto* tabs = child<QTabWidget>(&window, "tabWidget");
    // Looks up the tab that holds the group instead of relying on a fixed index, so reordering the
    // tabs does not break the test.
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->widget(i)->isAncestorOf(serial))
            tabs->setCurrentIndex(i);
    }
    QVERIFY(serial->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Every check below reads this one image, taken after the window is exposed.
    const QImage shot = window.grab().toImage();
    testenv::screenshot(&window, "taskloom_window_disabled_groups");
    // 0 is black and 255 is white. Enabled text must reach below 60 and disabled text must stay
    // above 100; the gap leaves room for antialiasing, which can keep thin strokes from reaching
    // their full colour.
    for (const char* name : {"label_5", "ipAddress"})
        QVERIFY2(darkestGrey(shot, &window, child<QWidget>(net, name)) < 60, name);
    for (const char* name : {"label_8", "serialPort", "serialBaud"})
        QVERIFY2(darkestGrey(shot, &window, child<QWidget>(serial, name)) > 100, name);
}

void TestTaskloomGui::asciiChart()
{
    NUsrCommParSetting page;
    page.resize(857, 486);
    auto* table = child<QTableWidget>(&page, "asciiTable");
    // An even column c holds the code row + 8 * c, and the column after it holds the name. Row 15,
    // column 14 gives 15 + 112 = 127 with DEL beside it; row 1, column 8 gives 65, so column 9
    // shows A.
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("NUT"));
    QCOMPARE(table->item(1, 3)->text(), QStringLiteral("DCI"));
    QCOMPARE(table->item(7, 3)->text(), QStringLiteral("TB"));
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("32"));
    QCOMPARE(table->item(0, 5)->text(), QStringLiteral("space"));
    QCOMPARE(table->item(1, 9)->text(), QStringLiteral("A"));
    QCOMPARE(table->item(15, 14)->text(), QStringLiteral("127"));
    QCOMPARE(table->item(15, 15)->text(), QStringLiteral("DEL"));
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column) {
            QVERIFY(!table->item(row, column)->text().isEmpty());
            QVERIFY(!(table->item(row, column)->flags() & Qt::ItemIsEditable));
        }
    page.loadDefaults("chart.config");
    child<QTabWidget>(&page, "tabWidget")->setCurrentIndex(2);
    page.show();
    // Cell sizes are final only once the window is exposed and pending layout events have run, so
    // the geometry is measured after both.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCoreApplication::processEvents();
    // Every name and code shows whole: no elided "sp..." in a narrow cell
    // (the view draws a text with 3 pixels on each side and elides at a
    // fraction of a pixel over), and the chart lies inside the table.
    const QFontMetrics metrics(table->font());
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column) {
            QTableWidgetItem* item = table->item(row, column);
            const QRect cell = table->visualItemRect(item);
            // The 8 is the 3 pixels on each side plus 2 to spare for the fraction at which the
            // view would elide.
            QVERIFY2(metrics.horizontalAdvance(item->text()) + 8 <= cell.width(), qPrintable(item->text()));
            // A cell outside the viewport would mean that the chart needs scrolling.
            QVERIFY(table->viewport()->rect().contains(cell));
        }
    testenv::screenshot(&page, "taskloom_page_payload");
}

void TestTaskloomGui::newFileWritesNothingUntilSaved()
{
    // The name is the one the window shows for a new file. With a file already there, the test can
    // tell that the action neither loads nor overwrites it: the note must come up empty and the
    // bytes must stay.
    QVERIFY(testenv::writeFile("new.config", "[0]\ntaskDescription\\note=keep me\n"));
    const QString chosen = QDir::current().filePath("saved.config");
    {
        // The enclosing block destroys the window before CustomerCommTask.config is read at the
        // end of the test.
        MainWindow window;
        window.show();
        trigger(&window, "actionNewLocalFile");
        QCOMPARE(labelText(&window, "fileLabel"), QStringLiteral(" Local File : new.config"));
        QCOMPARE(child<QPlainTextEdit>(&window, "taskNote")->toPlainText(), QString());
        QCOMPARE(testenv::readFile("new.config"), QByteArray("[0]\ntaskDescription\\note=keep me\n"));

        child<QCheckBox>(&window, "taskEnable")->setChecked(true);
        // Save To Local on a new file asks for a name.
        answerFileDialog(chosen);
        trigger(&window, "actionSaveToLocal");
        QCOMPARE(QSettings(chosen, QSettings::IniFormat).value("0/taskDescription/enabled").toBool(), true);
        QCOMPARE(labelText(&window, "fileLabel"), QStringLiteral(" Local File : saved.config"));
        QCOMPARE(testenv::readFile("new.config"), QByteArray("[0]\ntaskDescription\\note=keep me\n"));

        // Then it saves in place without a dialog.
        child<QCheckBox>(&window, "taskEnable")->setChecked(false);
        // No dialog answer is arranged here, because the file now has a name and Save must go
        // straight to it.
        trigger(&window, "actionSaveToLocal");
        QCOMPARE(QSettings(chosen, QSettings::IniFormat).value("0/taskDescription/enabled").toBool(), false);

        // A second new file shows the defaults again and leaves the saved file.
        const QByteArray savedBytes = testenv::readFile(chosen);
        trigger(&window, "actionNewLocalFile");
        QCOMPARE(child<QCheckBox>(&window, "taskEnable")->isChecked(), false);
        QCOMPARE(testenv::readFile(chosen), savedBytes);
        testenv::screenshot(&window, "taskloom_window_new");
    }
    // The window keeps the last file dialog path.
    QCOMPARE(QSettings("CustomerCommTask.config", QSettings::IniFormat).value("lastOpenPath").toString(), chosen);
}

void TestTaskloomGui::missingAndCorruptFiles()
{
    MainWindow window;
    window.show();
    window.openLocalFile("absent.config");
    QVERIFY(labelText(&window, "ftpStateLabel").contains("not found"));
    // A missing file shows the default address and is not created by being opened.
    QCOMPARE(child<QLineEdit>(&window, "ipAddress")->text(), QStringLiteral("192.168.0.166"));
    QVERIFY(!QFile::exists("absent.config"));

    QByteArray garbage(2048, 0);
    // A repeatable pattern starting 7, 60, 113. As 53 is odd, each run of 256 bytes contains every
    // byte value once, including zeros and line breaks.
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 53 + 7) & 0xff);
    QVERIFY(testenv::writeFile("corrupt.config", garbage));
    window.openLocalFile("corrupt.config");
    QVERIFY(!labelText(&window, "ftpStateLabel").isEmpty());
    // The page falls back to the default port 60000 instead of keeping parts of the garbage.
    QCOMPARE(child<QSpinBox>(&window, "ipPort")->value(), 60000);
    QCOMPARE(testenv::readFile("corrupt.config"), garbage);
    QCOMPARE(labelText(&window, "fileLabel"), QStringLiteral(" Local File : corrupt.config"));
    testenv::screenshot(&window, "taskloom_window_corrupt");
}

// A task file with a comment line first, or a byte order mark, opens with
// nothing said, and Save writes the edit in its one line.
void TestTaskloomGui::commentedFileOpensAndSaves()
{
    const QByteArray plain = testenv::readFile(goldenTasks());
    for (const QByteArray& bytes : {"# kept by the line setter\n" + plain, "\xef\xbb\xbf" + plain}) {
        QVERIFY(testenv::writeFile("edit.config", bytes));
        MainWindow window;
        window.show();
        window.openLocalFile("edit.config");
        QCOMPARE(labelText(&window, "ftpStateLabel"), QString());
        QVERIFY(child<QCheckBox>(&window, "taskEnable")->isChecked());
        child<QCheckBox>(&window, "taskEnable")->setChecked(false);
        trigger(&window, "actionSaveToLocal");
        // Compares all the bytes, so the comment line or the byte order mark must survive along
        // with everything else. Writing the file through QSettings would drop the comment and
        // could reorder keys.
        QCOMPARE(testenv::readFile("edit.config"),
                 settingsforms::withValue(bytes, "[0]", "taskDescription\\enabled", "false"));
    }
}

void TestTaskloomGui::importedFileIsSavedOnlyWhenRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("read");
    const QByteArray plain = testenv::readFile(goldenTasks());
    // Rows with read set to true are expected to open silently and to accept the edit.
    for (const settingsforms::Form& form : settingsforms::formsOf(plain))
        QTest::addRow("%s", qPrintable(form.name)) << "form.config" << form.bytes << true;
    // File name for each foreign form, looked up by the form's name. A new form needs an entry
    // here, since value() returns an empty string for a missing key and the row would then have no
    // file to write.
    const QMap<QString, QString> names{{"UTF-16 LE with a byte order mark", "tasks-utf16.config"},
                                       {"UTF-16 LE without a byte order mark", "tasks-utf16.config"},
                                       {"XML app.config", "app.config"},
                                       {"NC program", "O0001.nc"},
                                       {"JSON", "settings.json"},
                                       {"PNG image", "image.png"}};
    for (const settingsforms::Form& form : settingsforms::foreignForms(plain))
        QTest::addRow("%s", qPrintable(form.name)) << names.value(form.name) << form.bytes << false;
}

// File > Import local file, a note typed, Save, Upload to CNC, Save As. A
// task file in any form users' copies take saves and uploads the edit in
// its one line; a file that is no settings text (the task file in UTF-16,
// another program's file, an image) is said unreadable, its save and the
// save before the upload refused with a word, its bytes kept, nothing
// uploaded; Save As under a new name works for both.
void TestTaskloomGui::importedFileIsSavedOnlyWhenRead()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, read);
    const QString path = QDir::current().filePath(name);
    const QString savedAs = QDir::current().filePath("saved-as.config");
    QVERIFY(testenv::writeFile(path, bytes));
    // The name is not in init's list, and every row saves to it.
    QFile::remove(savedAs);
    if (!tableServer) {
        tableServer.reset(new FtpFixture);
        QVERIFY(tableServer->start());
    }
    FtpFixture& server = *tableServer;
    const QString remote = "/orva/usr/sys0000/config/CustomComm.config";
    // Its folder there, the file not.
    QVERIFY(server.putFile(remote, QByteArray()));
    // Putting an empty file created the folder, and removing it also clears what an earlier row
    // uploaded to the shared server. A file found there later can only come from this row.
    QVERIFY(QFile::remove(server.localPath(remote)));

    MainWindow window;
    window.show();
    trigger(&window, "actionSetCNCIP");
    auto* ip = child<QLineEdit>(&window, "ipLineEdit");
    ip->setText(server.host());
    QTest::keyClick(ip, Qt::Key_Return);
    answerFileDialog(path);
    trigger(&window, "actionImportLocalFile");
    QCOMPARE(labelText(&window, "fileLabel"), " Local File : " + name);
    // Copied now, because the save below replaces the label's text.
    const QString opened = labelText(&window, "ftpStateLabel");
    const QString shot = QString(QTest::currentDataTag()).replace(' ', '_');
    if (!read) {
        QTRY_VERIFY(showsWholeText(&window, "ftpStateLabel"));
        testenv::screenshot(&window, "taskloom_window_opened_" + shot);
    }
    auto* note = child<QPlainTextEdit>(&window, "taskNote");
    // Selecting everything first makes the typed word replace the note, so "task 0" becomes
    // "typed".
    note->selectAll();
    QTest::keyClicks(note, "typed");

    trigger(&window, "actionSaveToLocal");
    const QString saved = labelText(&window, "ftpStateLabel");
    // The bytes expected on disk from here on. For an unreadable file they stay equal to the
    // original, so the same comparisons serve both kinds of row.
    QByteArray edited = bytes;
    if (read) {
        QCOMPARE(opened, QString());
        QCOMPARE(saved, "Saved " + name);
        edited.replace("taskDescription\\note=task 0", "taskDescription\\note=typed");
        // Guards the expectation itself: if a form spelled the line differently, replace would
        // change nothing and the test would expect an unedited file.
        QVERIFY(edited != bytes);
    } else {
        QVERIFY2(opened.startsWith("File unreadable") && opened.endsWith("defaults shown"), qPrintable(opened));
        // A refused save must not cost the user the text just typed.
        QCOMPARE(note->toPlainText(), QStringLiteral("typed"));
        QCOMPARE(child<QLineEdit>(&window, "ipAddress")->text(), QStringLiteral("192.168.0.166"));
        QVERIFY2(saved.startsWith("Saving " + path + " failed: ") && saved.contains("another name"),
                 qPrintable(saved));
        QTRY_VERIFY(showsWholeText(&window, "ftpStateLabel"));
        testenv::screenshot(&window, "taskloom_window_refused_" + shot);
    }
    QCOMPARE(testenv::readFile(path), edited);

    FtpFixture::settle();
    trigger(&window, "actionUploadToCNC");
    if (read) {
        // The trigger returns before the transfer is over, so the test polls for the status text
        // saying that the uploaded file has been synchronised.
        QTRY_COMPARE_WITH_TIMEOUT(labelText(&window, "ftpStateLabel"), QStringLiteral("上传文件已同步完成"), kWait);
        QCOMPARE(server.fileBytes(remote), edited);
    } else {
        // Refused before any transfer begins.
        QCOMPARE(labelText(&window, "ftpStateLabel"), saved);
        QVERIFY(!QFile::exists(server.localPath(remote)));
    }
    QCOMPARE(testenv::readFile(path), edited);

    answerFileDialog(savedAs);
    trigger(&window, "actionSaveAs");
    QCOMPARE(labelText(&window, "ftpStateLabel"), QStringLiteral("Saved saved-as.config"));
    QCOMPARE(QSettings(savedAs, QSettings::IniFormat).value("0/taskDescription/note").toString(),
             QStringLiteral("typed"));
    // Save As must leave the file that was opened alone, whether or not it could be read.
    QCOMPARE(testenv::readFile(path), edited);
}

void TestTaskloomGui::fetchEditUploadOverFtp()
{
    FtpFixture server;
    QVERIFY(server.start());
    const QString remote = "/orva/usr/sys0000/config/CustomComm.config";
    QVERIFY(server.putFile(remote, testenv::readFile(goldenTasks())));
    {
        // The enclosing block ends the window's life before the shared settings file is checked
        // for the address.
        MainWindow window;
        window.show();
        auto* progress = child<QProgressBar>(&window, "progressBar");
        QVERIFY(!progress->isVisible());

        // The address typed and confirmed with Enter.
        trigger(&window, "actionSetCNCIP");
        auto* ip = child<QLineEdit>(&window, "ipLineEdit");
        auto* setIp = window.findChild<QAction*>("actionSetCNCIP");
        // The action is hidden while the address field is in use, and it returns once Enter
        // confirms the address.
        QVERIFY(!setIp->isVisible());
        ip->clear();
        QTest::keyClicks(ip, server.host());
        QTest::keyClick(ip, Qt::Key_Return);
        QVERIFY(setIp->isVisible());

        trigger(&window, "actionImportTeleFile");
        QTRY_COMPARE_WITH_TIMEOUT(labelText(&window, "fileLabel"), QStringLiteral(" Telefile : CustomComm.config"),
                                  kWait);
        QCOMPARE(labelText(&window, "ftpStateLabel"), QStringLiteral("已经完成下载"));
        // The download lands in the current directory under the remote file's own name, byte for
        // byte.
        QCOMPARE(testenv::readFile("CustomComm.config"), testenv::readFile(goldenTasks()));
        QCOMPARE(child<QLineEdit>(&window, "ipAddress")->text(), QStringLiteral("10.1.2.0"));
        QVERIFY(!progress->isVisible());

        // The edit exists only in the widget at this point. The upload must save it locally before
        // sending, so the local and remote copies are compared first and the new address is then
        // looked up in the remote one.
        child<QLineEdit>(&window, "ipAddress")->setText(QStringLiteral("10.9.9.9"));
        FtpFixture::settle();
        trigger(&window, "actionUploadToCNC");
        QTRY_COMPARE_WITH_TIMEOUT(labelText(&window, "ftpStateLabel"), QStringLiteral("上传文件已同步完成"), kWait);
        QCOMPARE(server.fileBytes(remote), testenv::readFile("CustomComm.config"));
        QCOMPARE(QSettings(server.localPath(remote), QSettings::IniFormat)
                     .value("0/transmissionModeSelect/destIP")
                     .toString(),
                 QStringLiteral("10.9.9.9"));
        // One upload sends exactly one sync request to the controller.
        QCOMPARE(server.syncRequests(), QList<QByteArray>{"sync"});
        QVERIFY(!progress->isVisible());
        testenv::screenshot(&window, "taskloom_window_uploaded");

        // A fetch that fails leaves the local copy and the page as they were.
        const QByteArray local = testenv::readFile("CustomComm.config");
        // With the remote file gone, the next fetch has to fail.
        QVERIFY(QFile::remove(server.localPath(remote)));
        FtpFixture::settle();
        trigger(&window, "actionImportTeleFile");
        QTRY_VERIFY_WITH_TIMEOUT(labelText(&window, "ftpStateLabel").startsWith(QStringLiteral("下载出现错误：")),
                                 kWait);
        QCOMPARE(testenv::readFile("CustomComm.config"), local);
        QCOMPARE(child<QLineEdit>(&window, "ipAddress")->text(), QStringLiteral("10.9.9.9"));
    }
    // The confirmed address is kept in the shared settings file.
    QCOMPARE(QSettings("dialogProtocol.ini", QSettings::IniFormat).value("Protocol/IPAddress").toString(),
             server.host());
}

void TestTaskloomGui::fetchCutShortLoadsNothing()
{
    // The server ends the transfer with success after half the file: loaded,
    // the cut file would show most tasks as defaults, and the next upload
    // would put those on the controller.
    FtpFixture server;
    QVERIFY(server.start());
    const QString remote = "/orva/usr/sys0000/config/CustomComm.config";
    const QByteArray tasks = testenv::readFile(goldenTasks());
    QVERIFY(server.putFile(remote, tasks));
    // The argument is the number of bytes sent before the transfer ends.
    QVERIFY(server.setGetFault(remote, {tasks.size() / 2}));
    QVERIFY(QFile::copy(goldenTasks(), "edit.config"));
    QVERIFY(testenv::writeFile("CustomComm.config", "[0]\ntaskDescription\\note=earlier fetch\n"));

    MainWindow window;
    window.show();
    window.openLocalFile("edit.config");
    // An unsaved edit serves as a marker: if the cut file, or any file, were loaded into the page,
    // this address would be replaced.
    child<QLineEdit>(&window, "ipAddress")->setText(QStringLiteral("10.7.7.7"));
    trigger(&window, "actionSetCNCIP");
    auto* ip = child<QLineEdit>(&window, "ipLineEdit");
    ip->setText(server.host());
    QTest::keyClick(ip, Qt::Key_Return);

    trigger(&window, "actionImportTeleFile");
    QTRY_VERIFY2_WITH_TIMEOUT(labelText(&window, "ftpStateLabel").startsWith(QStringLiteral("下载出现错误：")),
                              qPrintable(labelText(&window, "ftpStateLabel") + " / " + labelText(&window, "fileLabel")),
                              kWait);
    // The message must give both counts, with the half rounded down: a file of 1001 bytes would
    // read "received 500 of 1001 bytes".
    QVERIFY2(labelText(&window, "ftpStateLabel")
                 .endsWith(QStringLiteral("received %1 of %2 bytes").arg(tasks.size() / 2).arg(tasks.size())),
             qPrintable(labelText(&window, "ftpStateLabel")));
    QCOMPARE(labelText(&window, "fileLabel"), QStringLiteral(" Local File : edit.config"));
    QCOMPARE(child<QLineEdit>(&window, "ipAddress")->text(), QStringLiteral("10.7.7.7"));
    QCOMPARE(testenv::readFile("CustomComm.config"), QByteArray("[0]\ntaskDescription\\note=earlier fetch\n"));
    // The trailing wildcard also matches names such as CustomComm.config.part, so a partial
    // download left beside the earlier copy fails the test.
    QCOMPARE(QDir::current().entryList({"CustomComm.config*"}, QDir::Files), QStringList{"CustomComm.config"});
    QCOMPARE(server.fileBytes(remote), tasks);
    QTRY_VERIFY(showsWholeText(&window, "ftpStateLabel"));
    testenv::screenshot(&window, "taskloom_window_fetch_cut");
}

// Supplies a main that creates the application object and runs the class. The .moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestTaskloomGui)
#include "test_taskloom_gui.moc"
