// The configuration editor's save of the definition file onto each kind of
// file a user meets, on a disk with room, a full one and one whose folder
// fails to sync: the file ends old or new whole with all but its bytes
// kept, the editor says so, and marks it saved only when it is. A file
// the editor could not read is not saved over. Every form of the shipped
// file saves as it stands but for the edit; what a save cannot keep is
// asked about first.

#include "parinformation.h"
#include "readfails.h"
#include "setpar.h"
#include "textforms.h"
#include "tunebookfixture.h"
#include "writerrig.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTabWidget>
#include <QtTest>

using namespace tunebookfixture;

class TestTunebookSaves : public QObject
{
    Q_OBJECT

private slots:
    void savesOnlyWhole_data();
    void savesOnlyWhole();
    void unreadFileIsNotSavedOver_data();
    void unreadFileIsNotSavedOver();
    void failedLoadIsNotSavedOver_data();
    void failedLoadIsNotSavedOver();
    void savesInTheFileForm_data();
    void savesInTheFileForm();
    void asksBeforeDroppingWhatItCannotKeep_data();
    void asksBeforeDroppingWhatItCannotKeep();
};

namespace {

QString path()
{
    return testenv::scratchDir() + "/Tunebook.xml";
}

QTableWidget* firstTable(const setPar& editor)
{
    return qobject_cast<QTableWidget*>(editor.pageEditors().first()->tabWidget()->widget(0));
}

// Saves, pressing `button` in every box (shot first, with a name); their
// texts.
QString save(setPar& editor, QMessageBox::StandardButton button = QMessageBox::Ok, const QString& shot = QString())
{
    QStringList texts;
    testenv::answerModalsDuring(
        [&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                if (!shot.isEmpty())
                    testenv::screenshot(box, shot);
                texts << box->text();
                testenv::clickMessageBoxButton(box, button);
            }
        },
        [&editor] { QMetaObject::invokeMethod(&editor, "on_save_clicked"); });
    return texts.join('\n');
}

}  // namespace

void TestTunebookSaves::savesOnlyWhole_data()
{
    writerrig::addRows();
}

void TestTunebookSaves::savesOnlyWhole()
{
    QFETCH(int, kind);
    QFETCH(int, disk);
    // What a save writes: the editor's file, saved where nothing goes wrong;
    // with more rows, more pages than the old file, which a full disk
    // cannot take.
    const QByteArray row = "<Object><Address>usr13</Address><Name>Y max</Name><Value>0</Value><Type>int32</Type>"
                           "<Access>rw</Access></Object>";
    installDefinition(QByteArray(definition()).replace(row, row.repeated(60)));
    setPar editor(nullptr);
    QMetaObject::invokeMethod(&editor, "on_save_clicked");
    QVERIFY(editor.takeSavedFlag());
    const QByteArray saved = testenv::readFile(testenv::scratchDir() + "/Tunebook.xml");
    QVERIFY(saved != definition());

    writerrig::Rig rig(QStringLiteral("Tunebook.xml"));
    QString why;
    if (!rig.lay(writerrig::Kind(kind), writerrig::Disk(disk), definition(), &why))
        QSKIP(qPrintable(why));
    cnc::setProgramDir(rig.folder());
    const QString wrong = rig.run(
        [&editor] {
            const QString words =
                writerrig::boxTextsDuring([&editor] { QMetaObject::invokeMethod(&editor, "on_save_clicked"); });
            return writerrig::Said{editor.takeSavedFlag(), words};
        },
        saved);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestTunebookSaves::unreadFileIsNotSavedOver_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readFails");
    QTest::addColumn<QString>("said");
    QTest::newRow("its read fails") << definition() << true << QString("无法读取（%1）").arg(strerror(EIO));
    const QByteArray cut = definition().left(definition().indexOf("<Function Id=\"0x2\""));
    QTest::newRow("cut short") << cut << false
                               << QString("文件不完整，在第%1行第").arg(cut.count('\n') + (cut.endsWith('\n') ? 0 : 1));
    // Cut before its first element was whole: not a file without one.
    const int root = definition().indexOf("<TunebookInf>");
    const QList<QPair<const char*, int>> early = {{"cut inside the declaration", 10},
                                                  {"cut after the root's '<'", root + 1},
                                                  {"cut inside the root's name", root + 5}};
    for (const auto& at : early) {
        const QByteArray head = definition().left(at.second);
        QTest::newRow(at.first) << head << false << QString("文件不完整，在第%1行第").arg(head.count('\n') + 1);
    }
    QTest::newRow("not well formed") << QByteArray("<TunebookInf>\n<version>1</verson>\n") << false
                                     << QString("文件格式错误，在第2行");
    // Nothing to lose: saved as a missing file is.
    QTest::newRow("empty") << QByteArray() << false << QString();
    QTest::newRow("a line break alone") << QByteArray("\n") << false << QString();
    QTest::newRow("a declaration alone") << QByteArray("<?xml version=\"1.0\"?>\n") << false << QString();
}

void TestTunebookSaves::unreadFileIsNotSavedOver()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readFails);
    QFETCH(QString, said);
    installDefinition(bytes);
    const QString path = testenv::scratchDir() + "/Tunebook.xml";
    std::unique_ptr<setPar> editor;
    if (readFails)
        QVERIFY(writerrig::failingCall(testenv::scratchDir(), "read", writerrig::Which::First, EIO,
                                       [&editor] { editor.reset(new setPar(nullptr)); }));
    else
        editor.reset(new setPar(nullptr));
    const QString words =
        writerrig::boxTextsDuring([&editor] { QMetaObject::invokeMethod(editor.get(), "on_save_clicked"); });
    if (said.isEmpty()) {
        QVERIFY2(editor->takeSavedFlag(), qPrintable(words));
        QVERIFY(testenv::readFile(path).contains("<TunebookInf>"));
        return;
    }
    QCOMPARE(testenv::readFile(path), bytes);
    QVERIFY(!editor->takeSavedFlag());
    // Said in the box's language, naming what is wrong with the file and
    // where.
    QVERIFY2(words.contains(path + "：" + said), qPrintable(words));
}

void TestTunebookSaves::failedLoadIsNotSavedOver_data()
{
    readfails::addRows();
}

void TestTunebookSaves::failedLoadIsNotSavedOver()
{
    QFETCH(int, fault);
    const QString path = testenv::scratchDir() + "/Tunebook.xml";
    std::unique_ptr<setPar> editor;
    const auto save = [&editor] {
        writerrig::boxTextsDuring([&editor] { QMetaObject::invokeMethod(editor.get(), "on_save_clicked"); });
    };
    // What a save writes after a load that read the file whole.
    installDefinition();
    editor.reset(new setPar(nullptr));
    save();
    const QByteArray whole = testenv::readFile(path);
    const QString wrong = readfails::run(
        fault, path, definition(), [&editor] { editor.reset(new setPar(nullptr)); }, save,
        [&whole](const QByteArray& now) { return now == whole; });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestTunebookSaves::savesInTheFileForm_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray shipped = testenv::readFile(qEnvironmentVariable("CNC_SOURCE_DIR") + "/tunebook/data/Tunebook.xml");
    for (const textforms::Form& form : textforms::formsOf(shipped))
        QTest::newRow(qPrintable(form.name)) << form.bytes;
}

// Its byte order mark, line ends, final line end and what stands around the
// root element stay as they were; a second save changes nothing.
void TestTunebookSaves::savesInTheFileForm()
{
    QFETCH(QByteArray, bytes);
    installDefinition(bytes);
    setPar editor(nullptr);
    QCOMPARE(editor.pageEditors().size(), 2);
    QTableWidget* table = firstTable(editor);
    QCOMPARE(table->item(0, 0)->text(), QString("X 坐标"));
    table->item(0, 0)->setText("X 坐标（机床）");
    const QByteArray edited = QByteArray(bytes).replace("<Name>X 坐标</Name>", "<Name>X 坐标（机床）</Name>");
    for (int time = 0; time < 2; ++time) {
        const QString said = save(editor);
        QVERIFY2(said.isEmpty(), qPrintable(said));
        QVERIFY(editor.takeSavedFlag());
        QCOMPARE(testenv::readFile(path()), edited);
    }
}

void TestTunebookSaves::asksBeforeDroppingWhatItCannotKeep_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QByteArray>("dropped");
    const QByteArray page = "<SubFunction Name=\"Limits\">";
    const QByteArray row = "<Object><Address>usr12</Address>";
    QTest::newRow("a comment and an element the reader skips")
        << QByteArray(definition())
               .replace(page, page + "<!-- 限位 -->")
               .replace(row, row + "<Unit>mm</Unit>")
        << "第6行的注释、第8行的元素 Unit" << QByteArray("<!-- 限位 -->");
    QTest::newRow("an attribute") << QByteArray(definition()).replace("Name=\"Axes\"", "Name=\"Axes\" Color=\"red\"")
                                  << "第5行的属性 Color" << QByteArray("Color");
    QTest::newRow("modules beyond the count")
        << QByteArray(definition()).replace("<Module Size=\"0x2\">", "<Module Size=\"0x1\">")
        << "模块数（Size）之外的模块 Spindle" << QByteArray("Spindle");
    QTest::newRow("another encoding")
        << QByteArray(definition())
               .replace("encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\"")
               .replace("Name=\"Axes\"", "Name=\"Achsen \xC4\"")
        << "编码 ISO-8859-1及根元素以外的内容（保存为 UTF-8）" << QByteArray("ISO-8859-1");
}

// Asked, naming it: a No leaves the file as it is, a Yes saves it without,
// and the next save asks nothing.
void TestTunebookSaves::asksBeforeDroppingWhatItCannotKeep()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, asked);
    QFETCH(QByteArray, dropped);
    installDefinition(bytes);
    setPar editor(nullptr);
    const QString shot = QStringLiteral("tunebook_save_drops_") + QString(QTest::currentDataTag()).replace(' ', '_');
    QString said = save(editor, QMessageBox::Cancel, shot);
    QVERIFY2(said.startsWith("\t保存会丢失文件中的内容\n\r" + path() + "：" + asked), qPrintable(said));
    QVERIFY(!editor.takeSavedFlag());
    QCOMPARE(testenv::readFile(path()), bytes);

    said = save(editor, QMessageBox::Save);
    QVERIFY(said.contains(asked));
    QVERIFY(editor.takeSavedFlag());
    const QByteArray saved = testenv::readFile(path());
    QVERIFY(!saved.contains(dropped));
    // The rest as shown: the first module reads back as the editor holds it.
    ParXmlFile back;
    QVERIFY(back.read(path()));
    const FunctionRecord first = editor.pageEditors().first()->functionRecord();
    QCOMPARE(back.functions().first().name, editor.findChild<QComboBox*>("moduleFunction")->itemText(0));
    QCOMPARE(back.functions().first().subFunctions.first().names, first.subFunctions.first().names);
    said = save(editor);
    QVERIFY2(said.isEmpty(), qPrintable(said));
    QCOMPARE(testenv::readFile(path()), saved);
}

WRITERRIG_MAIN(TestTunebookSaves)

#include "test_tunebook_saves.moc"
