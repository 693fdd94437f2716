// The configuration editor and its page editors: modules added, renamed,
// removed and saved, rows and pages edited, the row dialog.

#include "parinformation.h"
#include "setpar.h"
#include "tunebookfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QTabWidget>
#include <QtTest>

using namespace tunebookfixture;

namespace {

QString path()
{
    return testenv::scratchDir() + "/Tunebook.xml";
}

// The saved file's header and modules; false when it cannot be read.
bool readBack(ParXmlFile::Header* header, QList<FunctionRecord>* functions)
{
    // On failure the two outputs stay as they were. savedModules() ignores the result and so
    // returns an empty list for an unreadable file, which the size checks of its callers then
    // catch.
    ParXmlFile file;
    if (!file.read(path()))
        return false;
    *header = file.header();
    *functions = file.functions();
    return true;
}

QList<FunctionRecord> savedModules()
{
    ParXmlFile::Header header;
    QList<FunctionRecord> functions;
    readBack(&header, &functions);
    return functions;
}

// Answers the next message boxes with the button of that text and collects
// their texts.
void answerBoxes(int count, const QString& button, QStringList* texts)
{
    if (count <= 0)
        return;
    // The lambda copies the pointer, not the list, so the caller's list has to outlive the last
    // box.
    testenv::answerNextModal([=](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        texts->append(box ? box->text() : QStringLiteral("<not a box>"));
        // The answer for the next box is set up before the click, because the click closes this
        // box and the code that opened it may show the next one at once.
        answerBoxes(count - 1, button, texts);
        for (QAbstractButton* b : box->buttons()) {
            // A box with a single button is closed whatever its label says. With several buttons
            // the label has to match, or none is clicked.
            if (b->text() == button || box->buttons().size() == 1) {
                b->click();
                return;
            }
        }
    });
}

void invoke(QObject* o, const char* slot)
{
    // Calling by name reaches slots that are not public. A misspelt name does not fail to compile:
    // invokeMethod() only warns at run time and returns false.
    QMetaObject::invokeMethod(o, slot);
}

QTableWidget* table(parInformation* editor, int page)
{
    return qobject_cast<QTableWidget*>(editor->tabWidget()->widget(page));
}

QStringList row(QTableWidget* t, int r)
{
    // Puts the row header, which holds the address, before the cells. Row 1 of module(2) gives
    // usr1, n1, 1, t, a.
    QStringList texts{t->verticalHeaderItem(r) ? t->verticalHeaderItem(r)->text() : QString()};
    for (int c = 0; c < t->columnCount(); ++c)
        texts << cell(t, r, c);
    return texts;
}

FunctionRecord module(int rows)
{
    SubFunctionRecord page;
    page.name = "p";
    page.displaySize = 2;
    page.columnNames = QStringList{"Value", "Name"};
    // The five lists run in parallel, one entry per row, so they have to grow together. The page
    // names only two columns, but types and access are filled too.
    for (int r = 0; r < rows; ++r) {
        page.addresses << QString("usr%1").arg(r);
        page.names << QString("n%1").arg(r);
        page.values << QString::number(r);
        page.types << "t";
        page.access << "a";
    }
    FunctionRecord f;
    f.id = 3;
    f.name = "m";
    f.subFunctions << page;
    return f;
}

void answerRowCount(int count)
{
    // Like answerBoxes(), this has to be called before the slot that opens the dialog.
    testenv::answerNextModal([count](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        dialog->setIntValue(count);
        dialog->accept();
    });
}

}  // namespace

// The setPar tests go through Tunebook.xml in the scratch folder: the editor takes its modules
// from it when built and writes it on save. The parInformation tests need no file; they start from
// a record made by module() and check the table or the record handed back.
class TestTunebookConfig : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void emptyEditorSavesAnEmptyFile();
    void duplicateNamesStopTheSave();
    void addRemoveAndNames();
    void extraFunctionsAreDroppedAtSave();
    void failedSaveSaysSoAndIsNotSaved();
    void addRows();
    void pagesAndRowRemoval();
    void rowDialogEditsTheRow();
    void collectedColumnsAreTheTickedBoxes();
};

void TestTunebookConfig::init()
{
    // Runs before each test, so a definition changed or removed by one test is back for the next.
    installDefinition();
}

void TestTunebookConfig::emptyEditorSavesAnEmptyFile()
{
    QFile::remove(path());
    setPar editor(nullptr);
    QCOMPARE(editor.pageEditors().size(), 0);
    invoke(&editor, "on_save_clicked");
    // Taking the flag also clears it, so a second call returns false until another save succeeds.
    QVERIFY(editor.takeSavedFlag());
    QVERIFY(!editor.takeSavedFlag());
    ParXmlFile::Header header;
    QList<FunctionRecord> functions;
    QVERIFY(readBack(&header, &functions));
    // There was no file to take a version from, so this is the value the editor supplies by
    // itself.
    QCOMPARE(header.version, 0x1001);
    QCOMPARE(header.moduleCount, 0);
    QCOMPARE(functions.size(), 0);
    // Checks the raw text as well, because the count has to be written in hexadecimal and the
    // parsed header would not show that.
    QVERIFY(testenv::readFile(path()).contains("<Module Size=\"0x0\"/>"));
}

void TestTunebookConfig::duplicateNamesStopTheSave()
{
    QFile::remove(path());
    setPar editor(nullptr);
    auto* chooser = editor.findChild<QComboBox*>("moduleFunction");
    for (int i = 0; i < 3; ++i) {
        invoke(&editor, "on_addModule_clicked");
        // An added module becomes the current one, so the edited text renames the module just
        // added.
        chooser->setEditText("same");
    }
    QCOMPARE(chooser->itemText(0), QString("same"));
    QStringList texts;
    answerBoxes(2, "OK", &texts);
    invoke(&editor, "on_save_clicked");
    // Of three equal names, the pairs 0 and 1 and then 1 and 2 are reported, but not 0 and 2;
    // hence two boxes to answer.
    QCOMPARE(texts, (QStringList{"模块0和模块1设置重名", "模块1和模块2设置重名"}));
    QVERIFY(!editor.takeSavedFlag());
    QVERIFY(!QFile::exists(path()));
}

void TestTunebookConfig::addRemoveAndNames()
{
    QFile::remove(path());
    setPar editor(nullptr);
    auto* chooser = editor.findChild<QComboBox*>("moduleFunction");
    for (int i = 0; i < 3; ++i)
        invoke(&editor, "on_addModule_clicked");
    QCOMPARE(chooser->itemText(0), QString("新增模块_0"));
    // The middle module is chosen, so the checks can tell a jump back to module 0 from staying at
    // the same index.
    chooser->setCurrentIndex(1);
    QStringList texts;
    answerBoxes(1, "取消", &texts);
    invoke(&editor, "on_removeModule_clicked");
    QCOMPARE(texts, QStringList{"确认删除该模块?"});
    QCOMPARE(chooser->count(), 3);
    answerBoxes(1, "确定", &texts);
    invoke(&editor, "on_removeModule_clicked");
    QCOMPARE(chooser->count(), 2);
    QCOMPARE(chooser->currentIndex(), 0);  // back to module 0, not a neighbour
    QCOMPARE(chooser->itemText(1), QString("新增模块_2"));

    invoke(&editor, "on_addModule_clicked");
    // Two modules are left, and the new one gets the number 2, a name the remaining third module
    // already has. The save below is refused for that reason.
    QCOMPARE(chooser->itemText(2), QString("新增模块_2"));
    answerBoxes(1, "OK", &texts);
    invoke(&editor, "on_save_clicked");
    QCOMPARE(texts.last(), QString("模块1和模块2设置重名"));
    QVERIFY(!editor.takeSavedFlag());

    chooser->setCurrentIndex(2);
    // An empty name is allowed as long as it is not a duplicate, and it is saved as it is.
    chooser->setEditText("");
    invoke(&editor, "on_save_clicked");
    QVERIFY(editor.takeSavedFlag());
    const QList<FunctionRecord> saved = savedModules();
    QCOMPARE(saved.size(), 3);
    QCOMPARE(saved.at(2).name, QString());
    // A new module starts with one page holding a single row, usr0, and with all four columns
    // shown.
    QCOMPARE(saved.at(2).subFunctions.first().addresses, QStringList{"usr0"});
    QCOMPARE(saved.at(2).subFunctions.first().columnNames, (QStringList{"Name", "Value", "Type", "Access"}));
}

void TestTunebookConfig::extraFunctionsAreDroppedAtSave()
{
    // The definition holds two modules; with the count lowered to 1 the second, Spindle, falls
    // outside it.
    installDefinition(QByteArray(definition()).replace("<Module Size=\"0x2\">", "<Module Size=\"0x1\">"));
    setPar editor(nullptr);
    QCOMPARE(editor.pageEditors().size(), 1);
    // Not shown, and asked about before they go.
    QStringList texts;
    // This box offers a choice, so the label matters: only the button that confirms saving lets
    // the module be dropped.
    answerBoxes(1, "保存", &texts);
    invoke(&editor, "on_save_clicked");
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.first().contains("模块数（Size）之外的模块 Spindle"), qPrintable(texts.first()));
    QCOMPARE(savedModules().size(), 1);

    // A count larger than the modules there are reads only those.
    installDefinition(QByteArray(definition()).replace("<Module Size=\"0x2\">", "<Module Size=\"0x9\">"));
    setPar more(nullptr);
    QCOMPARE(more.pageEditors().size(), 2);
}

void TestTunebookConfig::failedSaveSaysSoAndIsNotSaved()
{
    setPar editor(nullptr);
    QCOMPARE(editor.pageEditors().size(), 2);
    // The program folder now lies below a plain file: nothing can be written.
    const QString blocker = testenv::scratchDir() + "/blocker";
    QVERIFY(testenv::writeFile(blocker, "x"));
    // Changed only after the editor has read its two modules from the usual folder, so that just
    // the save fails.
    cnc::setProgramDir(blocker);
    QStringList texts;
    answerBoxes(1, "OK", &texts);
    invoke(&editor, "on_save_clicked");
    QCOMPARE(texts.size(), 1);
    QVERIFY(texts.first().startsWith("\t保存失败\n\r"));
    QVERIFY(!editor.takeSavedFlag());
    // Later tests find the definition through the program folder, so it is put back.
    cnc::setProgramDir(testenv::scratchDir());
}

void TestTunebookConfig::addRows()
{
    parInformation editor(module(5), nullptr);
    QTableWidget* t = table(&editor, 0);
    QCOMPARE(t->rowCount(), 5);

    // A cell of row 2 selected: three copies of row 2 follow it.
    t->setCurrentCell(2, 1);
    answerRowCount(3);
    invoke(&editor, "on_addHor_clicked");
    QCOMPARE(t->rowCount(), 8);
    for (int r = 3; r <= 5; ++r)
        QCOMPARE(row(t, r), row(t, 2));
    // The former rows 3 and 4 move down by three, to 6 and 7.
    QCOMPARE(row(t, 6).first(), QString("usr3"));
    QCOMPARE(row(t, 7).first(), QString("usr4"));

    // Nothing selected: copies of the last row.
    t->clearSelection();
    answerRowCount(2);
    invoke(&editor, "on_addHor_clicked");
    QCOMPARE(t->rowCount(), 10);
    // 8 + 2 = 10 rows, and the new rows 8 and 9 copy row 7, which was the last.
    QCOMPARE(row(t, 9), row(t, 7));

    // Cancelled: nothing.
    testenv::answerNextModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    invoke(&editor, "on_addHor_clicked");
    QCOMPARE(t->rowCount(), 10);

    // A page without rows gets usr0 rows of NULL.
    parInformation empty(module(0), nullptr);
    answerRowCount(2);
    invoke(&empty, "on_addHor_clicked");
    QTableWidget* e = table(&empty, 0);
    QCOMPARE(e->rowCount(), 2);
    QCOMPARE(row(e, 1), (QStringList{"usr0", "NULL", "NULL", "NULL", "NULL"}));
}

void TestTunebookConfig::pagesAndRowRemoval()
{
    parInformation editor(module(3), nullptr);
    invoke(&editor, "on_addPage_clicked");
    QTabWidget* tabs = editor.tabWidget();
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(tabs->tabText(1), QString("新增功能页"));
    // A new page brings one row with empty cells, unlike rows added to a page without any, which
    // read NULL.
    QCOMPARE(row(table(&editor, 1), 0), (QStringList{"usr0", "", "", "", ""}));

    testenv::answerNextModal([](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        dialog->setTextValue("Renamed");
        dialog->accept();
    });
    QMetaObject::invokeMethod(&editor, "setTabName", Q_ARG(int, 1));
    QCOMPARE(tabs->tabText(1), QString("Renamed"));

    tabs->setCurrentIndex(0);
    table(&editor, 0)->setCurrentCell(1, 0);
    invoke(&editor, "on_removeHor_clicked");
    QCOMPARE(table(&editor, 0)->rowCount(), 2);
    // Row 1 was removed, so the former row 2 moves up into its place.
    QCOMPARE(row(table(&editor, 0), 1).first(), QString("usr2"));

    invoke(&editor, "on_removePage_clicked");
    invoke(&editor, "on_removePage_clicked");
    QCOMPARE(tabs->count(), 0);
    // With no page left, removing a page or a row has to do nothing, and the record comes back
    // without pages.
    invoke(&editor, "on_removePage_clicked");
    invoke(&editor, "on_removeHor_clicked");
    QCOMPARE(editor.functionRecord().subFunctions.size(), 0);
}

void TestTunebookConfig::rowDialogEditsTheRow()
{
    FunctionRecord record = module(2);
    // A number of two digits shows that the dialog splits the address after the area: "usr" goes
    // to the combo box and "12" to the text field.
    record.subFunctions[0].addresses[1] = "usr12";
    parInformation editor(record, nullptr);
    editor.resize(500, 360);
    QTableWidget* t = table(&editor, 0);
    QString shownType;
    QString shownAddress;
    testenv::answerNextModal([&](QWidget* w) {
        shownType = w->findChild<QComboBox*>("comboBox")->currentText();
        shownAddress = w->findChild<QLineEdit*>("lineEdit_address")->text();
        w->findChild<QComboBox*>("comboBox")->setCurrentText("sys");
        w->findChild<QLineEdit*>("lineEdit_value")->setText("99");
        testenv::screenshot(w, "tunebook_row_dialog");
        w->findChild<QPushButton*>("OK")->click();
    });
    // Emits the header's signal directly, so no mouse position is needed. The call returns only
    // after the dialog closes, so the captured locals stay valid and are filled when checked.
    QMetaObject::invokeMethod(t->verticalHeader(), "sectionDoubleClicked", Q_ARG(int, 1));
    QCOMPARE(shownType, QString("usr"));
    QCOMPARE(shownAddress, QString("12"));
    QCOMPARE(row(t, 1), (QStringList{"sys12", "n1", "99", "t", "a"}));

    // Cancle writes the same texts back; an unknown area shows usr.
    t->setVerticalHeaderItem(0, new QTableWidgetItem("xyz7"));
    testenv::answerNextModal([&](QWidget* w) {
        shownType = w->findChild<QComboBox*>("comboBox")->currentText();
        w->findChild<QLineEdit*>("lineEdit_name")->setText("changed");
        w->findChild<QPushButton*>("Cancle")->click();
    });
    QMetaObject::invokeMethod(t->verticalHeader(), "sectionDoubleClicked", Q_ARG(int, 0));
    QCOMPARE(shownType, QString("usr"));
    // The header stays xyz7 although the combo box showed usr, so a cancelled dialog must not
    // rebuild the address from its fields. The edited name is dropped too.
    QCOMPARE(row(t, 0), (QStringList{"xyz7", "n0", "0", "t", "a"}));
}

void TestTunebookConfig::collectedColumnsAreTheTickedBoxes()
{
    FunctionRecord record = module(1);
    SubFunctionRecord second = record.subFunctions.first();
    // The first page lists Value and Name, this one Access and Other. The boxes show the union for
    // the whole module, and Other has no box, so it is lost on collection.
    second.columnNames = QStringList{"Access", "Other"};
    record.subFunctions << second;
    parInformation editor(record, nullptr);
    QVERIFY(editor.findChild<QCheckBox*>("nameCheck")->isChecked());
    QVERIFY(!editor.findChild<QCheckBox*>("typeCheck")->isChecked());
    FunctionRecord back = editor.functionRecord();
    QCOMPARE(back.id, 3);
    for (const SubFunctionRecord& page : back.subFunctions) {
        // The columns follow the order of the boxes, not that of the record, and both pages get
        // the same list. The size of 2 in the record gives way to the number of ticked boxes, 3.
        QCOMPARE(page.columnNames, (QStringList{"Name", "Value", "Access"}));
        QCOMPARE(page.displaySize, 3);
        QCOMPARE(page.values, QStringList{"0"});
    }
    // The type box was not ticked to begin with, so clearing these three leaves no column at all.
    for (const char* box : {"nameCheck", "valueCheck", "accessCheck"})
        editor.findChild<QCheckBox*>(box)->setChecked(false);
    back = editor.functionRecord();
    QCOMPARE(back.subFunctions.first().displaySize, 0);
    QCOMPARE(back.subFunctions.first().columnNames, QStringList());
}

QTEST_MAIN(TestTunebookConfig)
#include "test_tunebook_config.moc"
