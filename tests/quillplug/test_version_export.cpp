// The version export onto each kind of file a user meets, on a disk with
// room, a full one and one whose folder fails to sync: the file ends old or
// new whole with all but its bytes kept, the log says so naming the file,
// and the next dialog starts at the export only when it was written.

#include "modalanswer.h"
#include "testenv.h"
#include "versionviewer.h"
#include "writerrig.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <cerrno>

namespace {

// More pages than the old export holds: a full disk cannot take it in place.
const QByteArray OldExport = "{\"old\": \"" + QByteArray(3000, 'o') + "\"}\n";
const QByteArray Reply = "{\"hmiLib\": [{\"fileName\": \"libplc.so\", \"version\": \"" + QByteArray(8000, '2') + "\"}]}\n";

// The file the next export's dialog offers; the dialog is cancelled.
QString offeredFile(QPushButton* exportButton)
{
    QString offered;
    testenv::answerNextModal([&offered](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY(dialog);
        offered = dialog->selectedFiles().value(0);
        QMetaObject::invokeMethod(dialog, "reject");
    });
    exportButton->click();
    return offered;
}

}  // namespace

class TestVersionExport : public QObject
{
    Q_OBJECT

private slots:
    void exportsOnlyWhole_data();
    void exportsOnlyWhole();
    void unreadableImportIsRefused();
};

void TestVersionExport::exportsOnlyWhole_data()
{
    writerrig::addRows();
}

void TestVersionExport::exportsOnlyWhole()
{
    QFETCH(int, kind);
    QFETCH(int, disk);
    const QString imported = testenv::scratchDir() + "/reply.json";
    QVERIFY(testenv::writeFile(imported, Reply));
    VersionViewer viewer;
    auto* exportButton = viewer.findChild<QPushButton*>("export2File");
    auto* log = viewer.findChild<QLabel*>("log");
    writerrig::answerFileDialog(imported);
    viewer.findChild<QPushButton*>("importFromFile")->click();
    QCOMPARE(offeredFile(exportButton), imported);

    writerrig::Rig rig(QStringLiteral("versions.json"));
    QString why;
    if (!rig.lay(writerrig::Kind(kind), writerrig::Disk(disk), OldExport, &why))
        QSKIP(qPrintable(why));
    const QString wrong = rig.run(
        [&] {
            writerrig::answerFileDialog(rig.path());
            exportButton->click();
            const bool remembered = offeredFile(exportButton) == rig.path();
            return writerrig::Said{remembered, log->text()};
        },
        Reply);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestVersionExport::unreadableImportIsRefused()
{
    const QString dir = testenv::scratchDir() + "/unreadable";
    QDir().mkpath(dir);
    const QString path = dir + "/reply.json";
    QVERIFY(testenv::writeFile(path, Reply));
    int shown = -1;
    QString said;
    QVERIFY(writerrig::failingCall(dir, "read", writerrig::Which::First, EIO, [&] {
        VersionViewer viewer;
        writerrig::answerFileDialog(path);
        viewer.findChild<QPushButton*>("importFromFile")->click();
        shown = viewer.findChild<QTreeWidget*>("treeWidget")->topLevelItemCount();
        said = viewer.findChild<QLabel*>("log")->text();
    }));
    QCOMPARE(shown, 0);
    QVERIFY2(said.contains(path) && said.contains(QString::fromLocal8Bit(strerror(EIO))), qPrintable(said));
}

WRITERRIG_MAIN(TestVersionExport)

#include "test_version_export.moc"
