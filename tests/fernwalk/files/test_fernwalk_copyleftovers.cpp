// What a stopped copy leaves, told from the user's files: a file is removed
// by a copy, or left out of a folder upload, only when a copy marked it as
// its own draft. A user's file whose name looks like a draft's stays and
// travels; a copy looks at its target folder once, however many files it
// copies there. A replace that leaves the old bytes' copy, or cannot sync
// its folder, says so once the copy has ended.
#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bytetree.h"
#include "copymark.h"
#include "copytestkit.h"
#include "faultshim.h"
#include "nfiledirmanager.h"
#include "testenv.h"
#include "uploadtree_p.h"

namespace {

using namespace copytest;

const QByteArray kUserBytes = "the user's own";

// Who has the file besides its folder.
enum class Holder {
    None,
    OtherLock,  // another program's lock on it
    LiveCopy,   // a running copy: its lock and its mark
    DeadCopy    // a copy that died: its mark alone
};

// The file at path, written and held as holder says, for as long as this
// lives.
class Placed
{
public:
    Placed(const QString& path, Holder holder)
    {
        if (!writeFile(path, kUserBytes))
            return;
        m_fd = ::open(native(path).constData(), O_RDWR | O_CLOEXEC);
        if (m_fd < 0)
            return;
        const QByteArray name = native(QFileInfo(path).fileName());
        // A draft is marked with its target's name: ".NAME~copy-XXXXXX".
        const QByteArray target = name.mid(1, name.lastIndexOf('~') - 1);
        if (holder == Holder::OtherLock)
            m_ok = ::flock(m_fd, LOCK_EX) == 0;
        else if (holder == Holder::LiveCopy || holder == Holder::DeadCopy)
            m_ok = CopyMark::set(m_fd, target);
        else
            m_ok = true;
        if (holder == Holder::None || holder == Holder::DeadCopy) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Placed()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
};

bool uploads(const QString& folder, const QString& path)
{
    const auto plan = QSsh::Internal::planUpload(folder, "/remote");
    return std::any_of(plan.files.cbegin(), plan.files.cend(), [&](const auto& file) { return file.first == path; });
}

// One copy with every box answered OK: whether it succeeded, and the boxes.
bool copy(const QStringList& sources, const QString& target, QStringList* boxes)
{
    NFileDirManager manager;
    const auto texts = answerAllBoxes();
    const bool ok = manager.copyLocal2local(sources, target);
    endBoxes();
    *boxes = *texts;
    return ok;
}

// The same with the calls under watched counted and the step failAt (0:
// none) failed with error; the calls' names.
QList<QByteArray> watchedCopy(const QStringList& sources, const QString& target, const QString& watched, int failAt,
                              int error, bool* ok, QStringList* boxes)
{
    faultshim_watch(native(watched).constData());
    faultshim_fail(failAt, error);
    *ok = copy(sources, target, boxes);
    QList<QByteArray> calls;
    for (int i = 0; i < faultshim_calls(); ++i)
        calls << faultshim_call(i);
    faultshim_watch(nullptr);
    return calls;
}

}  // namespace

class TestFernwalkCopyLeftovers : public QObject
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

    // A file named as a draft is, in a folder a copy goes into, of or merges
    // into, and in a folder uploaded: only a dead copy's draft is removed,
    // only a copy's draft left out.
    void onlyCopiesOwnDraftsGo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("holder");
        QTest::newRow("user's, like a backup") << ".profile~copy-backup" << int(Holder::None);
        QTest::newRow("user's, like the latest") << ".plan~copy-latest" << int(Holder::None);
        QTest::newRow("user's, of a program") << ".O0002.nc~copy-before" << int(Holder::None);
        QTest::newRow("user's, locked by a program") << ".tool~copy-abc123" << int(Holder::OtherLock);
        QTest::newRow("running copy's") << ".O0001.nc~copy-Ab12Cd" << int(Holder::LiveCopy);
        QTest::newRow("dead copy's") << ".O0001.nc~copy-Ab12Cd" << int(Holder::DeadCopy);
    }
    void onlyCopiesOwnDraftsGo()
    {
        QFETCH(QString, name);
        QFETCH(int, holder);
        const auto held = Holder(holder);
        const bool users = held == Holder::None || held == Holder::OtherLock;
        const QByteArray left = held == Holder::DeadCopy ? "<missing>" : kUserBytes;
        QVERIFY(writeFile(root + "/src/O0001.nc", "program"));
        QVERIFY(writeFile(root + "/src/job/O0003.nc", "program"));
        QStringList boxes;

        // Copied into its folder.
        {
            const QString path = root + "/into/" + name;
            Placed placed(path, held);
            QVERIFY(placed.ok());
            QVERIFY(copy({root + "/src/O0001.nc"}, root + "/into", &boxes));
            QCOMPARE(boxes, QStringList());
            QCOMPARE(testenv::readFile(path), left);
            QCOMPARE(testenv::readFile(root + "/into/O0001.nc"), QByteArray("program"));
        }
        // Merged into its folder.
        {
            const QString path = root + "/dst/job/" + name;
            Placed placed(path, held);
            QVERIFY(placed.ok());
            QVERIFY(copy({root + "/src/job"}, root + "/dst", &boxes));
            QCOMPARE(boxes, QStringList{QString::fromUtf8("文件夹已经存在，是否替换？")});
            QCOMPARE(testenv::readFile(path), left);
            QCOMPARE(testenv::readFile(root + "/dst/job/O0003.nc"), QByteArray("program"));
        }
        // Uploaded with its folder.
        {
            const QString path = root + "/up/" + name;
            Placed placed(path, held);
            QVERIFY(placed.ok());
            QVERIFY(writeFile(root + "/up/O0001.nc", "program"));
            QVERIFY(uploads(root + "/up", root + "/up/O0001.nc"));
            QCOMPARE(uploads(root + "/up", path), users);
        }
        if (!users)
            return;
        // Copied into its own folder: refused, and still there.
        const QString path = root + "/self/" + name;
        Placed placed(path, held);
        QVERIFY(placed.ok());
        QVERIFY(!copy({path}, root + "/self", &boxes));
        QCOMPARE(boxes, QStringList{QString::fromUtf8("不能拷贝到自身! ") + path});
        QCOMPARE(testenv::readFile(path), kUserBytes);
    }

    // The target folder is looked at once per copy: what it holds costs the
    // same for one file copied there as for several.
    void targetListedOncePerCopy()
    {
        constexpr int kDrafts = 8;
        constexpr int kFiles = 4;
        QStringList sources;
        for (int i = 0; i < kFiles; ++i) {
            sources << root + QString("/src/O%1.nc").arg(i, 4, 10, QChar('0'));
            QVERIFY(writeFile(sources.last(), "program"));
        }
        // Running copies' drafts, which each look at the target must open.
        std::vector<std::unique_ptr<Placed>> drafts;
        const auto steps = [&](int files, bool crowded) {
            const QString target = root + QString("/dst-%1-%2").arg(files).arg(crowded);
            QDir().mkpath(target);
            for (int i = 0; crowded && i < kDrafts; ++i)
                drafts.push_back(std::make_unique<Placed>(target + QString("/.O%1.nc~copy-abcdef").arg(i), Holder::LiveCopy));
            QStringList boxes;
            bool ok = false;
            const int count = watchedCopy(sources.mid(0, files), target, target, 0, 0, &ok, &boxes).size();
            return ok ? count : -1;
        };
        const int one = steps(1, false);
        const int oneCrowded = steps(1, true);
        const int many = steps(kFiles, false);
        const int manyCrowded = steps(kFiles, true);
        QVERIFY2(one > 0 && many > 0, "a copy failed");
        QVERIFY2(oneCrowded > one, "the copy did not look at the drafts in its target");
        QCOMPARE(manyCrowded - many, oneCrowded - one);
    }
    // A replace whose folder could not be synced (a crash may bring the old
    // content back), or whose copy of the old bytes could not be removed
    // (a hard link makes it write in place, the old bytes kept beside),
    // replaced the file all the same: one box at the copy's end names each
    // such file with the system's reason, and the copy left there.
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
        QStringList asked{QString::fromUtf8("文件已经存在，是否替换？")};
        if (merge)
            asked.prepend(QString::fromUtf8("文件夹已经存在，是否替换？"));

        bool ok = false;
        QStringList boxes;
        const QList<QByteArray> calls = watchedCopy(sources, target, root + "/dst", 0, 0, &ok, &boxes);
        QVERIFY(ok);
        QCOMPARE(boxes, asked);
        const int step = calls.lastIndexOf(fault == "sync" ? "fsync" : "unlink");
        QVERIFY2(step >= 0, calls.join(' ').constData());
        const QStringList before = QDir(root + "/dst/d").entryList(QDir::Files | QDir::Hidden);

        QVERIFY(writeFile(dest, "old program"));
        const int error = fault == "sync" ? EIO : EPERM;
        watchedCopy(sources, target, root + "/dst", step + 1, error, &ok, &boxes);
        QVERIFY2(ok, qPrintable(boxes.join(" | ")));
        QCOMPARE(testenv::readFile(dest), QByteArray("new program"));
        QCOMPARE(boxes.mid(0, asked.size()), asked);
        QCOMPARE(boxes.size(), asked.size() + 1);
        const QString note = boxes.last();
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
    TestFernwalkCopyLeftovers test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_fernwalk_copyleftovers.moc"
