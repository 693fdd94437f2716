// A document's save onto each kind of file a user meets, on a disk with
// room, a full one and one whose folder fails to sync: the file ends old or
// new whole with all but its bytes kept, the editor says so naming the
// file, and takes it as saved only when it is. A file that cannot be read
// is not opened as an empty one.

#include "editorfixture.h"
#include "mdichild.h"
#include "testenv.h"
#include "readfails.h"
#include "writerrig.h"

#include <QApplication>
#include <QtTest>

#include <cerrno>
#include <memory>

namespace {

const QByteArray OldProgram = "LD X0\nOUT Y0\n";
// More pages than the old program: a full disk cannot take it.
const QByteArray Added = QByteArray("AND X1\n").repeated(1200);

}  // namespace

class TestRungsmithSaves : public QObject
{
    Q_OBJECT

private slots:
    void savesOnlyWhole_data();
    void savesOnlyWhole();
    void unreadableFileIsNotOpened();
    void programKeepsEveryByte_data();
    void programKeepsEveryByte();
    void readOnlySavesUnderAnotherName();
    void failedLoadIsNotSavedOver_data();
    void failedLoadIsNotSavedOver();
};

void TestRungsmithSaves::savesOnlyWhole_data()
{
    writerrig::addRows();
}

void TestRungsmithSaves::savesOnlyWhole()
{
    QFETCH(int, kind);
    QFETCH(int, disk);
    writerrig::Rig rig(QStringLiteral("ladder.txt"));
    QString why;
    if (!rig.lay(writerrig::Kind(kind), writerrig::Disk(disk), OldProgram, &why))
        QSKIP(qPrintable(why));
    MdiChild child;
    QVERIFY(child.loadFile(rig.path()));
    QTextCursor end(child.document());
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromLatin1(Added));
    const QString wrong = rig.run(
        [&child] {
            child.document()->setModified(true);
            bool saved = false;
            const QString words = writerrig::boxTextsDuring([&] { saved = child.save(); });
            return writerrig::Said{saved && !child.document()->isModified(), words};
        },
        OldProgram + Added);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestRungsmithSaves::unreadableFileIsNotOpened()
{
    const QString path = editorfixture::writeFile("unreadable.txt", OldProgram);
    bool loaded = true;
    bool untitled = false;
    QString words;
    QVERIFY(writerrig::failingCall(editorfixture::folder(), "read", writerrig::Which::First, EIO, [&] {
        MdiChild child;
        words = writerrig::boxTextsDuring([&] { loaded = child.loadFile(path); });
        untitled = child.untitled();
    }));
    QVERIFY(!loaded);
    QVERIFY2(words.contains(path) && words.contains(QString::fromLocal8Bit(strerror(EIO))), qPrintable(words));
    QVERIFY(untitled);
    QCOMPARE(editorfixture::readFile(path), OldProgram);
}

void TestRungsmithSaves::programKeepsEveryByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("a NUL byte") << QByteArray("A\0B\nC\n", 6);
    QTest::newRow("CR alone") << QByteArray("LD X0\rOUT Y0\r");
    QTest::newRow("a lone carriage return among LFs") << QByteArray("LD X0\rOUT Y0\n");
    QTest::newRow("CRLF line ends") << QByteArray("LD X0\r\nOUT Y0\r\n");
    QTest::newRow("a byte that is no UTF-8") << QByteArray("LD X0 \xff\n");
    QTest::newRow("GB18030") << QByteArray("; \xd6\xd0\xce\xc4\nLD X0\n");
    QTest::newRow("UTF-8 with a byte-order mark") << QByteArray("\xEF\xBB\xBFLD X0 \xe4\xb8\xad\n");
    QTest::newRow("a no-break space") << QByteArray("LD X0\xc2\xa0; 5\xc2\xa0mm\n");
    QTest::newRow("line and paragraph separators") << QByteArray("LD X0\xe2\x80\xa8OUT Y0\xe2\x80\xa9\n");
}

// A program keeps every byte through a load and a save, and opens for
// editing without a word.
void TestRungsmithSaves::programKeepsEveryByte()
{
    QFETCH(QByteArray, bytes);
    const QString path = editorfixture::writeFile("bytes.txt", bytes);
    MdiChild child;
    bool loaded = false;
    const QString opened = writerrig::boxTextsDuring([&] { loaded = child.loadFile(path); });
    QVERIFY(loaded);
    QVERIFY(!child.isReadOnly());
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    child.document()->setModified(true);
    bool saved = false;
    const QString words = writerrig::boxTextsDuring([&] { saved = child.save(); });
    QVERIFY2(saved && words.isEmpty(), qPrintable(words));
    QCOMPARE(testenv::toHex(editorfixture::readFile(path)), testenv::toHex(bytes));
}

// A read-only document (as one a save would not give back opens) is not
// saved over its file, which keeps its bytes; under another name it is, and
// the document is then that file's, open for editing.
void TestRungsmithSaves::readOnlySavesUnderAnotherName()
{
    const QByteArray bytes("LD X0\r\nOUT Y0\r\n");
    const QString path = editorfixture::writeFile("readonly.txt", bytes);
    const QString other = editorfixture::folder() + "/other.txt";
    QFile::remove(other);
    MdiChild child;
    bool saved = false;
    QString words = writerrig::boxTextsDuring([&] { saved = child.loadFile(path); });
    QVERIFY2(saved && words.isEmpty(), qPrintable(words));
    child.setReadOnly(true);
    words = writerrig::boxTextsDuring([&] { saved = child.save(); });
    QVERIFY(!saved);
    QVERIFY2(words.contains(path) && words.contains("文件以只读方式打开"), qPrintable(words));
    QCOMPARE(editorfixture::readFile(path), bytes);

    editorfixture::answerFileDialog(other);
    words = writerrig::boxTextsDuring([&] { saved = child.saveAs(); });
    QVERIFY2(saved && words.isEmpty(), qPrintable(words));
    QCOMPARE(editorfixture::readFile(other), bytes);
    QCOMPARE(child.curFile(), QFileInfo(other).canonicalFilePath());
    QVERIFY(!child.isReadOnly());
    QTextCursor end(child.document());
    end.movePosition(QTextCursor::End);
    end.insertText("END\n");
    QVERIFY(child.save());
    QCOMPARE(editorfixture::readFile(other), bytes + "END\r\n");
    QCOMPARE(editorfixture::readFile(path), bytes);
}

void TestRungsmithSaves::failedLoadIsNotSavedOver_data()
{
    readfails::addRows();
}

void TestRungsmithSaves::failedLoadIsNotSavedOver()
{
    QFETCH(int, fault);
    const QString path = editorfixture::writeFile("loadfails.txt", OldProgram);
    std::unique_ptr<MdiChild> child;
    const QString wrong = readfails::run(
        fault, path, OldProgram,
        [&] {
            child.reset(new MdiChild);
            writerrig::boxTextsDuring([&] { child->loadFile(path); });
        },
        [&] {
            // A document that is not the file's has no name to be saved under.
            if (!child->untitled()) {
                child->document()->setModified(true);
                writerrig::boxTextsDuring([&] { child->save(); });
            }
        });
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

WRITERRIG_MAIN(TestRungsmithSaves)

#include "test_rungsmith_saves.moc"
