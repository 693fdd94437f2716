// A local copy that replaced a file but has a word to add says it once the
// copy has ended, naming each such file with the system's reason: its folder
// could not be synced (a crash may bring the old content back), or the copy
// of the old bytes kept meanwhile could not be removed (it is named). The
// fault shim fails that one call; a hard link makes the replace write in
// place, with the old bytes kept beside.
#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bytetree.h"
#include "copytestkit.h"
#include "faultshim.h"
#include "nfiledirmanager.h"
#include "testenv.h"

namespace {

using namespace copytest;

// One copy with every box answered OK, its calls under watched counted and
// the step `failAt` (0: none) failed with `error`.
struct Copy
{
    bool ok = false;
    QStringList boxes;
    QList<QByteArray> calls;
};

Copy copy(const QStringList& sources, const QString& target, const QString& watched, int failAt, int error)
{
    Copy run;
    NFileDirManager manager;
    const auto texts = answerAllBoxes();
    faultshim_watch(native(watched).constData());
    faultshim_fail(failAt, error);
    run.ok = manager.copyLocal2local(sources, target);
    for (int i = 0; i < faultshim_calls(); ++i)
        run.calls << faultshim_call(i);
    faultshim_watch(nullptr);
    endBoxes();
    run.boxes = *texts;
    return run;
}

}  // namespace

class TestFernwalkCopyNotes : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QString root;

private slots:
    void init()
    {
        tmp.reset(new QTemporaryDir);
        QVERIFY(tmp->isValid());
        root = tmp->path();
    }
    void cleanup()
    {
        faultshim_watch(nullptr);
        testenv::removeRawTree(root);
    }

    void notesOfAReplaceAreShown_data()
    {
        QTest::addColumn<bool>("merge");
        QTest::addColumn<QString>("fault");
        for (const bool merge : {false, true}) {
            const char* kind = merge ? "folder merge, " : "one file, ";
            QTest::newRow(QByteArray(kind).append("folder not synced").constData()) << merge << "sync";
            QTest::newRow(QByteArray(kind).append("old bytes' copy stays").constData()) << merge << "copy";
        }
    }
    void notesOfAReplaceAreShown()
    {
        QFETCH(bool, merge);
        QFETCH(QString, fault);
        const QString dest = root + "/dst/d/prog.nc";
        QVERIFY(writeFile(root + "/src/d/prog.nc", "new program"));
        QVERIFY(writeFile(dest, "old program"));
        if (fault == "copy")
            QCOMPARE(::link(native(dest).constData(), native(root + "/dst/d/second").constData()), 0);
        const QStringList sources{merge ? root + "/src/d" : root + "/src/d/prog.nc"};
        const QString target = merge ? root + "/dst" : root + "/dst/d";
        const QStringList asked = merge ? QStringList{QString::fromUtf8("文件夹已经存在，是否替换？"),
                                                      QString::fromUtf8("文件已经存在，是否替换？")}
                                        : QStringList{QString::fromUtf8("文件已经存在，是否替换？")};

        const Copy clean = copy(sources, target, root + "/dst", 0, 0);
        QVERIFY(clean.ok);
        QCOMPARE(clean.boxes, asked);
        const int step = clean.calls.lastIndexOf(fault == "sync" ? "fsync" : "unlink");
        QVERIFY2(step >= 0, clean.calls.join(' ').constData());
        const QStringList before = QDir(root + "/dst/d").entryList(QDir::Files | QDir::Hidden);

        QVERIFY(writeFile(dest, "old program"));
        const int error = fault == "sync" ? EIO : EPERM;
        const Copy run = copy(sources, target, root + "/dst", step + 1, error);
        QVERIFY2(run.ok, qPrintable(run.boxes.join(" | ")));
        QCOMPARE(testenv::readFile(dest), QByteArray("new program"));
        QCOMPARE(run.boxes.mid(0, asked.size()), asked);
        QCOMPARE(run.boxes.size(), asked.size() + 1);
        const QString note = run.boxes.last();
        QVERIFY2(note.startsWith(QString::fromUtf8("已替换，但请注意:\n") + dest + ": ")
                     && note.contains(QString::fromLocal8Bit(std::strerror(error))),
                 qPrintable(note));
        for (const QString& left : QDir(root + "/dst/d").entryList(QDir::Files | QDir::Hidden)) {
            if (!before.contains(left))
                QVERIFY2(note.contains(root + "/dst/d/" + left), qPrintable(left + ": " + note));
        }
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestFernwalkCopyNotes test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_fernwalk_copynotes.moc"
