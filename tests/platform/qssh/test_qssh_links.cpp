// Downloads onto local links go through the link to what it names, as the
// kernel and the FTP download go, and keep the link; where the kernel would
// refuse, they refuse with its word and touch nothing.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include "bytetree.h"
#include "qsshtestkit.h"

using namespace QSsh;
using namespace qsshtest;

namespace {

// The entries in which two trees differ, for the failure message.
QString difference(const QMap<QByteArray, QByteArray>& got, const QMap<QByteArray, QByteArray>& expected)
{
    // Line feeds are shown as a visible \n so that an entry such as "G01 X2\n" stays on one line
    // of the failure message.
    const auto shown = [](const QByteArray& bytes) { return QString::fromUtf8(bytes).replace('\n', "\\n"); };
    QStringList out;
    // Only the keys of this union matter: an entry found in just one of the trees is visited too,
    // and its values are looked up again in each tree.
    QMap<QByteArray, QByteArray> all = got;
    all.insert(expected);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (got.value(it.key(), "<none>") != expected.value(it.key(), "<none>"))
            out << QStringLiteral("%1: %2 (expected %3)")
                       .arg(QString::fromUtf8(it.key()), shown(got.value(it.key(), "<none>")),
                            shown(expected.value(it.key(), "<none>")));
    }
    return out.join("; ");
}

}  // namespace

// Each row builds a small local tree, records it, downloads onto a path in it and compares the
// whole tree with the recorded one plus the changes the row expects. A refused download is thus
// also checked for leaving everything alone.
class TestQSshLinks : public SshTestCase
{
    Q_OBJECT

public:
    explicit TestQSshLinks(bool ownMounts) : m_ownMounts(ownMounts) {}

private:
    // Makes the entries of a row below base: "d:PATH" a folder, "f:PATH=TEXT"
    // a file, "l:PATH=>TEXT" a link; {B} in a link's text stands for base.
    static bool make(const QString& base, const QStringList& entries)
    {
        // Entries are made in list order, so a row names a folder before the links placed in it.
        for (const QString& entry : entries) {
            const QString what = entry.mid(2);
            if (entry.startsWith("d:") && !QDir().mkpath(base + '/' + what))
                return false;
            // The text starts after the first '=' and may hold more of them: "f:real/keep.nc=mine"
            // writes "mine" to real/keep.nc.
            if (entry.startsWith("f:")
                && !testenv::writeFile(base + '/' + what.section('=', 0, 0), what.section('=', 1).toUtf8()))
                return false;
            // The link's text is stored as given and need not name anything that exists. A
            // relative text counts from the folder holding the link, not from base.
            if (entry.startsWith("l:")
                && !QFile::link(QString(what.section("=>", 1)).replace("{B}", base), base + '/' + what.section("=>", 0, 0)))
                return false;
        }
        return true;
    }

    bool m_ownMounts;
    // What a folder download must deliver, read from the server's own files and keyed by path
    // below links/progs.
    QMap<QByteArray, QByteArray> m_remoteTree;
    // One connection serves all rows, so a refused download must leave the channel usable for the
    // next.
    Session m_session;

private slots:
    void initTestCase()
    {
        QVERIFY(startBed());
        writeFile(m_sshd->localPath(remoteDir("links/prog.nc")), "G01 X2\n");
        writeFile(m_sshd->localPath(remoteDir("links/progs/a.nc")), "G00 A\n");
        writeFile(m_sshd->localPath(remoteDir("links/progs/sub/b.nc")), "G00 B\n");
        // Taken once the files above are written, or the folder rows would expect too little.
        m_remoteTree = testenv::rawTree(m_sshd->localPath(remoteDir("links/progs")));
        QVERIFY(open(m_session));
    }

    void cleanupTestCase()
    {
        // The session goes before the server it is connected to.
        m_session = {};
        m_sshd.reset();
    }

    void downloads_data()
    {
        // kind: file, folder, append or skip (a file kept if there); target: where the download is asked
        // to go; lands: where its content must arrive (empty: refused with
        // word); mount: a tmpfs of its own at usb.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("lands");
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("mount");
        // keep.nc is not on the server and must survive, as the download merges into the folder.
        QTest::newRow("folder onto a link to a folder")
            << "folder" << QStringList{"d:real", "f:real/keep.nc=mine", "l:programs=>real"} << "programs" << "real" << ""
            << false;
        QTest::newRow("folder onto an absolute link to a folder")
            << "folder" << QStringList{"d:real", "l:programs=>{B}/real"} << "programs" << "real" << "" << false;
        QTest::newRow("folder onto a relative link with ..")
            << "folder" << QStringList{"d:usb/programs", "d:box", "l:box/programs=>../usb/programs"} << "box/programs"
            << "usb/programs" << "" << false;
        // The ".." counts from where the link really lies: deep/boxlink leads to box, so
        // box/programs leads to cfg/programs. Shortening the path as text would give
        // deep/cfg/programs, which does not exist.
        QTest::newRow("folder onto a link with .. in a linked folder")
            << "folder" << QStringList{"d:box", "d:deep", "d:cfg/programs", "l:deep/boxlink=>../box",
                                       "l:box/programs=>../cfg/programs"}
            << "deep/boxlink/programs" << "cfg/programs" << "" << false;
        // A rename cannot cross file systems, so a copy gathered beside the link could not simply
        // be renamed onto what it names.
        QTest::newRow("folder onto a link to a folder on another mount")
            << "folder" << QStringList{"d:usb/programs", "l:programs=>{B}/usb/programs"} << "programs" << "usb/programs"
            << "" << true;
        // Here the target is a real folder and the links are inside it: a.nc and sub/b.nc must
        // arrive in elsewhere, while tree keeps its two links.
        QTest::newRow("folder whose entries are links")
            << "folder" << QStringList{"d:tree", "d:elsewhere/sub", "f:elsewhere/a.nc=old", "l:tree/a.nc=>../elsewhere/a.nc",
                                       "l:tree/sub=>../elsewhere/sub"}
            << "tree" << "elsewhere" << "" << false;
        // mkdir does not follow a dangling link in the last place of a path; it answers that the
        // name exists.
        QTest::newRow("folder onto a dangling link")
            << "folder" << QStringList{"l:programs=>nowhere"} << "programs" << "" << "File exists" << false;
        QTest::newRow("folder onto a link to a file")
            << "folder" << QStringList{"f:plain.nc=mine", "l:programs=>plain.nc"} << "programs" << "" << "File exists"
            << false;
        QTest::newRow("file onto a link to a file")
            << "file" << QStringList{"d:cfg", "f:cfg/real.nc=old", "l:prog.nc=>cfg/real.nc"} << "prog.nc" << "cfg/real.nc"
            << "" << false;
        // Unlike mkdir, opening a file to create it follows a dangling link and makes the file it
        // names.
        QTest::newRow("file onto a dangling link")
            << "file" << QStringList{"l:prog.nc=>made.nc"} << "prog.nc" << "made.nc" << "" << false;
        QTest::newRow("file onto a dangling link into a missing folder")
            << "file" << QStringList{"l:prog.nc=>nofolder/made.nc"} << "prog.nc" << "" << "No such file or directory"
            << false;
        QTest::newRow("file onto a relative link with ..")
            << "file" << QStringList{"d:box", "d:cfg", "f:cfg/rel.nc=old", "l:box/prog.nc=>../cfg/rel.nc"} << "box/prog.nc"
            << "cfg/rel.nc" << "" << false;
        QTest::newRow("file onto a link with .. in a linked folder")
            << "file" << QStringList{"d:box", "d:deep", "d:cfg", "f:cfg/rel.nc=old", "l:deep/boxlink=>../box",
                                     "l:box/prog.nc=>../cfg/rel.nc"}
            << "deep/boxlink/prog.nc" << "cfg/rel.nc" << "" << false;
        QTest::newRow("file onto a link to a file on another mount")
            << "file" << QStringList{"f:usb/prog.nc=old", "l:prog.nc=>{B}/usb/prog.nc"} << "prog.nc" << "usb/prog.nc" << ""
            << true;
        QTest::newRow("file onto a link to a folder")
            << "file" << QStringList{"d:real", "l:prog.nc=>real"} << "prog.nc" << "" << "Is a directory" << false;
        QTest::newRow("file onto a link to itself")
            << "file" << QStringList{"l:prog.nc=>prog.nc"} << "prog.nc" << "" << "Too many levels of symbolic links"
            << false;
        // The link itself counts as existing, so made.nc must not appear.
        QTest::newRow("skipping onto a dangling link")
            << "skip" << QStringList{"l:prog.nc=>made.nc"} << "prog.nc" << "" << "exists" << false;
        QTest::newRow("skipping onto a link to a file")
            << "skip" << QStringList{"f:real.nc=old", "l:prog.nc=>real.nc"} << "prog.nc" << "" << "exists" << false;
        QTest::newRow("appended onto a link to a file")
            << "append" << QStringList{"f:log.nc=old\n", "l:prog.nc=>log.nc"} << "prog.nc" << "log.nc" << "" << false;
    }

    void downloads()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, entries);
        QFETCH(QString, target);
        QFETCH(QString, lands);
        QFETCH(QString, word);
        QFETCH(bool, mount);
        const QString base = m_local + "/" + QTest::currentDataTag();
        testenv::removeRawTree(base);
        // Made in every row, before the tree is recorded, so it is in both trees compared and
        // ready as a mount point.
        QVERIFY(QDir().mkpath(base + "/usb"));
        // Without a namespace of its own the process would mount into the one it shares with
        // others.
        if (mount && !m_ownMounts)
            QSKIP("no mount namespace of its own here (needs root)");
        const QByteArray usb = QFile::encodeName(base + "/usb");
        // Mounted before the entries are made; mounted later, it would hide those below usb.
        QVERIFY(!mount || ::mount("tmpfs", usb.constData(), "tmpfs", 0, "size=1m") == 0);
        // Detaching works even while something still holds the mount open, and the guard runs on a
        // failed check too.
        const auto unmount = qScopeGuard([&] {
            if (mount)
                ::umount2(usb.constData(), MNT_DETACH);
        });
        QVERIFY(make(base, entries));
        const QMap<QByteArray, QByteArray> before = testenv::rawTree(base);

        Session& s = m_session;
        // A folder's content goes straight into the target, without a progs folder in between. The
        // plain "file" kind falls through to overwriting.
        const SftpJobId id = kind == "folder"
            ? s.channel->downloadDir(remoteDir("links/progs"), base + '/' + target, SftpOverwriteExisting)
            : s.channel->downloadFile(remoteDir("links/prog.nc"), base + '/' + target,
                                      kind == "append" ? SftpAppendToExisting
                                      : kind == "skip" ? SftpSkipExisting : SftpOverwriteExisting);
        QVERIFY(s.results->wait(id));
        // An empty text means success.
        const QString error = s.results->finished.value(id);

        // The links stay as they were; only what they lead to changes.
        QMap<QByteArray, QByteArray> expected = before;
        const QByteArray at = '/' + QFile::encodeName(lands);
        if (kind == "folder" && !lands.isEmpty()) {
            // With lands "real", "/a.nc" becomes "/real/a.nc"; entries already there under other
            // names stay expected.
            for (auto it = m_remoteTree.cbegin(); it != m_remoteTree.cend(); ++it)
                expected.insert(at + it.key(), it.value());
        } else if (!lands.isEmpty()) {
            // Appending to "old\n" gives "old\nG01 X2\n"; otherwise the old content is dropped.
            expected.insert(at, (kind == "append" ? before.value(at) : QByteArray()) + "G01 X2\n");
        }
        // For a refusal nothing was added to the expected tree, so the comparison below demands
        // the tree as it was.
        if (lands.isEmpty())
            QVERIFY2(error.contains(word), qPrintable(error));
        else
            QCOMPARE(error, QString());
        const QMap<QByteArray, QByteArray> after = testenv::rawTree(base);
        QVERIFY2(after == expected, qPrintable(difference(after, expected)));
    }
};

int main(int argc, char** argv)
{
    // Done before the application object, since threads inherit the mount namespace of the thread
    // that starts them.
    const bool ownMounts = ownMountNamespace();
    QCoreApplication app(argc, argv);
    TestQSshLinks test(ownMounts);
    return QTest::qExec(&test, argc, argv);
}

#include "test_qssh_links.moc"
