// The configuration editor's save of the definition file onto each kind of
// file a user meets, on a disk with room, a full one and one whose folder
// fails to sync: the file ends old or new whole with all but its bytes
// kept, the editor says so, and marks it saved only when it is. A file
// the editor could not read is not saved over.

#include "readfails.h"
#include "setpar.h"
#include "tunebookfixture.h"
#include "writerrig.h"

#include <QApplication>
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
};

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

WRITERRIG_MAIN(TestTunebookSaves)

#include "test_tunebook_saves.moc"
