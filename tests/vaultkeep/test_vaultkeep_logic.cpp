// The backup list file (groups, keys, paths, channel filter, writing check
// states back to their own groups), the progress service's replies and
// backup names, and the connect records of the backup window's transfers.

#include "backuplist.h"
#include "nteleFileopreator.h"
#include "progresstext.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTextCodec>
#include <QtTest>

using backuplist::Check;
using backuplist::Entry;

namespace {

// A list as the controller keeps it: items 0 to 4, item 2 of channel 2.
const char* const kList =
    "[0]\n"
    ".checked=true\n"
    ".name=\xe7\xb3\xbb\xe7\xbb\x9f\xe5\x8f\x82\xe6\x95\xb0\n"  // 系统参数
    ".path=/orva/usr/sys0000/config\n"
    "child.00\\.checked=false\n"
    "child.00\\.name=axis\n"
    "child.00\\.path=/orva/usr/sys0000/config/axis\n"
    "child.01\\.checked=true\n"
    "child.01\\.name=io\n"
    "\n"
    "[1]\n"
    ".checked=false\n"
    ".name=ch1\n"
    ".path=/orva/usr/sys0001/prog\n"
    ".path1=/orva/usr/sys0001/macro\n"
    "\n"
    "[2]\n"
    ".checked=true\n"
    ".name=ch2\n"
    ".path=/orva/usr/sys0002/prog\n"
    "child.00\\.checked=true\n"
    "child.00\\.name=sub\n"
    "\n"
    "[3]\n"
    ".name=plain\n"
    ".path=/usr/lib\n"
    ".path10=/b\n"
    ".path2=/c\n"
    ".unknown=x\n"
    "\n"
    "[4]\n"
    ".checked=true\n"
    ".path=/nameless\n"
    "\n"
    "[Other]\n"
    "key=kept\n";

// Each call truncates the same scratch file, so no test sees a list left by an earlier one. The
// QFile closes when the function returns, which flushes the text before the caller opens the path.
QString writeList(const QByteArray& text)
{
    const QString path = testenv::scratchDir() + "/backUp.config";
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
    return path;
}

// Reduces a list to the group names of its top-level entries, in list order; children are left
// out. The filter tests need only this to see which items are shown.
QStringList groupsOf(const QList<Entry>& entries)
{
    QStringList groups;
    for (const Entry& entry : entries)
        groups << entry.group;
    return groups;
}

// Reads one value straight from the file, past backuplist, so a test sees what was really stored.
// An absent key gives an empty string and so fails a comparison with "true" or "false". The codec
// is set because an INI file is otherwise not read as UTF-8 and the Chinese name would not match.
QString valueOf(const QString& path, const QString& key)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec(QTextCodec::codecForName("UTF-8"));
    return settings.value(key).toString();
}

}  // namespace

class TestVaultkeepLogic : public QObject
{
    Q_OBJECT

private slots:
    void channelTest_data();
    void channelTest();
    void channelFilter_data();
    void channelFilter();
    void groupsAndKeys();
    void missingFileIsEmpty();
    void checksGoBackToTheirOwnGroups();
    void unchangedListKeepsItsKeys();
    void replies_data();
    void replies();
    void backupNames_data();
    void backupNames();
    void connectRecords_data();
    void connectRecords();
};

// The four digits after "sys" are the channel number, and a path passes when that number is not
// above the channel count: sys0002 fails with 1 channel and passes with 2. Channel 0 passes with 1
// channel. A path that does not match the pattern passes with any count tried here, even 0.
void TestVaultkeepLogic::channelTest_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("exists");
    QTest::newRow("channel 2 of 1") << "/home/root/orva/usr/sys0002/prog" << 1 << false;
    QTest::newRow("channel 1 of 1") << "/home/root/orva/usr/sys0001/prog" << 1 << true;
    QTest::newRow("channel 0 of 1") << "/home/root/orva/usr/sys0000/prog" << 1 << true;
    QTest::newRow("channel 2 of 2") << "/home/root/orva/usr/sys0002/prog" << 2 << true;
    QTest::newRow("channel 1 of 0") << "/home/root/orva/usr/sys0001" << 0 << false;
    QTest::newRow("no channel path") << "/home/root/usr/lib" << 0 << true;
    // Only three digits follow "sys", so this is no channel path and the count of 0 does not hide
    // it.
    QTest::newRow("three digits") << "/home/root/orva/usr/sys002/x" << 0 << true;
    QTest::newRow("not from the start") << "/x/home/root/orva/usr/sys0009" << 0 << true;
    QTest::newRow("empty path") << "/home/root" << 0 << true;
    // Several paths arrive as one string joined by line feeds. The first is of channel 3, above
    // the count of 2, so the answer is false although the second is of channel 0.
    QTest::newRow("first of joined paths decides") << "/home/root/orva/usr/sys0003/a\n/orva/usr/sys0000/b" << 2
                                                   << false;
    QTest::newRow("later joined path does not") << "/home/root/usr/a\n/orva/usr/sys0003/b" << 0 << true;
}

void TestVaultkeepLogic::channelTest()
{
    QFETCH(QString, path);
    QFETCH(int, channels);
    QFETCH(bool, exists);
    QCOMPARE(backuplist::isChannelExists(path, channels), exists);
}

// Item 0 lies under sys0000 and item 3 under /usr/lib, so both stay with a count of 0. Item 1
// needs a count of at least 1 and item 2 a count of at least 2.
void TestVaultkeepLogic::channelFilter_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("no channel value") << 0 << QStringList{"0", "3"};
    QTest::newRow("one channel") << 1 << QStringList{"0", "1", "3"};
    QTest::newRow("two channels") << 2 << QStringList{"0", "1", "2", "3"};
}

void TestVaultkeepLogic::channelFilter()
{
    QFETCH(int, channels);
    QFETCH(QStringList, shown);
    // Item 4 has no name and is never shown.
    QCOMPARE(groupsOf(backuplist::read(writeList(kList), channels)), shown);
}

void TestVaultkeepLogic::groupsAndKeys()
{
    // With two channels nothing before item 4 is hidden, so the list index equals the group number
    // in the checks below.
    const QList<Entry> items = backuplist::read(writeList(kList), 2);
    QCOMPARE(items.size(), 4);
    QCOMPARE(items[0].name, QStringLiteral("系统参数"));
    QCOMPARE(items[0].check, Check::Checked);
    QCOMPARE(items[0].paths, QStringList{"/orva/usr/sys0000/config"});
    QCOMPARE(items[0].children.size(), 2);
    // A child's group is its full path from the root of the file. The backslash in
    // "child.00\.checked" is the INI form of the slash, so the stored key is 0/child.00/.checked.
    QCOMPARE(items[0].children[0].group, QStringLiteral("0/child.00"));
    QCOMPARE(items[0].children[0].name, QStringLiteral("axis"));
    QCOMPARE(items[0].children[0].check, Check::Unchecked);
    QCOMPARE(items[0].children[1].check, Check::Checked);
    // A child without .path is kept, with an empty path list.
    QVERIFY(items[0].children[1].paths.isEmpty());
    QCOMPARE(items[1].paths, (QStringList{"/orva/usr/sys0001/prog", "/orva/usr/sys0001/macro"}));
    // No .checked: no check box. Paths in ascending key order; unknown keys ignored.
    QCOMPARE(items[3].check, Check::None);
    // The key order is that of strings, not numbers: .path, then .path10, then .path2, because '1'
    // sorts before '2'. That puts /b ahead of /c.
    QCOMPARE(items[3].paths, (QStringList{"/usr/lib", "/b", "/c"}));
}

// An absent file and an empty one both give an empty list, so a caller can't tell them apart by
// the result.
void TestVaultkeepLogic::missingFileIsEmpty()
{
    QVERIFY(backuplist::read(testenv::scratchDir() + "/absent.config", 3).isEmpty());
    QVERIFY(backuplist::read(writeList(QByteArray()), 3).isEmpty());
}

void TestVaultkeepLogic::checksGoBackToTheirOwnGroups()
{
    // With one channel, item 2 is hidden: the rows after it must not take its group.
    const QString path = writeList(kList);
    QList<Entry> items = backuplist::read(path, 1);
    QCOMPARE(groupsOf(items), (QStringList{"0", "1", "3"}));
    items[0].check = Check::Unchecked;
    items[0].children[0].check = Check::Checked;
    items[1].check = Check::Checked;
    // Row 2 is group 3 here, since group 2 is hidden. Saving must go by the entry's group and not
    // by its row.
    items[2].check = Check::Checked;
    QVERIFY(backuplist::saveChecks(path, items));

    QCOMPARE(valueOf(path, "0/.checked"), QStringLiteral("false"));
    QCOMPARE(valueOf(path, "0/child.00/.checked"), QStringLiteral("true"));
    QCOMPARE(valueOf(path, "0/child.01/.checked"), QStringLiteral("true"));
    QCOMPARE(valueOf(path, "1/.checked"), QStringLiteral("true"));
    // This is the check that catches saving by row: group 3 starts without .checked, so a state
    // written to group 2 instead would leave an empty string here. Group 2 is already true and
    // would not show the mistake.
    QCOMPARE(valueOf(path, "3/.checked"), QStringLiteral("true"));
    // The hidden item and the nameless one keep their values.
    QCOMPARE(valueOf(path, "2/.checked"), QStringLiteral("true"));
    QCOMPARE(valueOf(path, "2/child.00/.checked"), QStringLiteral("true"));
    QCOMPARE(valueOf(path, "4/.checked"), QStringLiteral("true"));
    QCOMPARE(valueOf(path, "0/.name"), QStringLiteral("系统参数"));
    QCOMPARE(valueOf(path, "3/.path10"), QStringLiteral("/b"));
    QCOMPARE(valueOf(path, "Other/key"), QStringLiteral("kept"));
}

// Saving a list just as it was read may add a missing check state but must not drop or alter a
// key, including those of the nameless item 4, the unknown key and the [Other] group.
void TestVaultkeepLogic::unchangedListKeepsItsKeys()
{
    const QString path = writeList(kList);
    QSettings before(path, QSettings::IniFormat);
    before.setIniCodec(QTextCodec::codecForName("UTF-8"));
    // The values are copied out before the save, so the comparison does not depend on what the
    // first QSettings object holds afterwards.
    QMap<QString, QVariant> old;
    for (const QString& key : before.allKeys())
        old[key] = before.value(key);

    QVERIFY(backuplist::saveChecks(path, backuplist::read(path, 2)));
    QSettings after(path, QSettings::IniFormat);
    after.setIniCodec(QTextCodec::codecForName("UTF-8"));
    QCOMPARE(after.allKeys().size(), old.size() + 1);  // item 3 had no .checked
    for (auto it = old.cbegin(); it != old.cend(); ++it)
        QCOMPARE(after.value(it.key()).toString(), it.value().toString());
    // Check::None is stored as false, so an item that had no check box gains a stored state on the
    // first save.
    QCOMPARE(after.value("3/.checked").toString(), QStringLiteral("false"));
}

void TestVaultkeepLogic::replies_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("message");
    QTest::newRow("percent") << QByteArray("100") << 100 << "100";
    QTest::newRow("no number") << QByteArray("abc") << 0 << "abc";
    QTest::newRow("empty") << QByteArray() << 0 << "";
    // The length is passed because QByteArray would otherwise stop at the first zero. The message
    // takes 17 bytes in UTF-8, then come the zero and further bytes, which must not appear in the
    // text.
    QTest::newRow("message to its zero") << QByteArray("[b1]同步完成!\0tail", 21) << 0 << "[b1]同步完成!";
}

void TestVaultkeepLogic::replies()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, percent);
    QFETCH(QString, message);
    QCOMPARE(progresstext::percent(payload), percent);
    QCOMPARE(progresstext::message(payload), message);
}

// A backup is done only when the percent is 100 and the message is the completion text. The name
// is what stands between the first character and the closing bracket, and is taken whether or not
// the backup is done.
void TestVaultkeepLogic::backupNames_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("percent");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("bracketed name") << "[bk_20261214.tar]同步完成!" << 100 << true << "bk_20261214.tar" << true;
    QTest::newRow("at 99 not done") << "[bk]同步完成!" << 99 << false << "bk" << true;
    // The first character is dropped even when it is no bracket, and without a closing bracket the
    // rest of the message becomes the name.
    QTest::newRow("no bracket") << "xname同步完成!" << 100 << true << "name同步完成!" << true;
    QTest::newRow("other message") << "[bk]备份中" << 100 << false << "bk" << true;
    QTest::newRow("empty name") << "[]同步完成!" << 100 << true << "" << false;
    QTest::newRow("bracket first") << "]同步完成!" << 100 << true << "" << false;
    QTest::newRow("parent folder") << "[..]同步完成!" << 100 << true << ".." << false;
    QTest::newRow("dot") << "[.]同步完成!" << 100 << true << "." << false;
    QTest::newRow("climbs out") << "[../../etc/x]同步完成!" << 100 << true << "../../etc/x" << false;
    QTest::newRow("absolute") << "[/tmp/x]同步完成!" << 100 << true << "/tmp/x" << false;
    QTest::newRow("backslash") << "[a\\b]同步完成!" << 100 << true << "a\\b" << false;
    QTest::newRow("line feed") << "[a\nb]同步完成!" << 100 << true << "a\nb" << false;
    // Two dots within a longer name are allowed; only names that are exactly "." or ".." are
    // refused for their dots.
    QTest::newRow("dots inside") << "[a..b]同步完成!" << 100 << true << "a..b" << true;
}

// The three functions are independent: backupDone is true for "[../../etc/x]" as well, so a caller
// has to ask isPlainFileName before it builds a local path from the name.
void TestVaultkeepLogic::backupNames()
{
    QFETCH(QString, message);
    QFETCH(int, percent);
    QFETCH(bool, done);
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(progresstext::backupDone(message, percent), done);
    QCOMPARE(progresstext::backupName(message), name);
    QCOMPARE(progresstext::isPlainFileName(name), plain);
}

// The host field is 20 bytes long and must keep a closing zero, so 19 characters are the most it
// takes. An empty host is accepted and gives 20 zeros.
void TestVaultkeepLogic::connectRecords_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("taken");
    QTest::newRow("short address") << "10.0.0.1" << true;
    QTest::newRow("15-character address") << "192.168.100.146" << true;
    QTest::newRow("19 characters") << "controller-19-chars" << true;
    QTest::newRow("20 characters") << "controller-20-chars!" << false;
    QTest::newRow("empty") << "" << true;
}

void TestVaultkeepLogic::connectRecords()
{
    QFETCH(QString, host);
    QFETCH(bool, taken);
    const NTeleFileOpreator::NFtpCMD cmd = NTeleFileOpreator::makeConnectCMD(host);
    if (!taken) {
        QCOMPARE(cmd.type, int32_t(NTeleFileOpreator::RefusedCmd));
        // A refused record must not carry the host, not even in part of its buffer; the whole of
        // par is searched.
        QVERIFY(!QByteArray(cmd.par, sizeof cmd.par).contains(host.toLatin1()));
        return;
    }
    QCOMPARE(cmd.type, int32_t(NTeleFileOpreator::ConnectCmd));
    // All 20 bytes are compared, padding included, so leftover bytes after a short host would
    // fail.
    QCOMPARE(QByteArray(cmd.par, 20), host.toLatin1().leftJustified(20, '\0'));
}

// Needs no display: this main creates a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestVaultkeepLogic)
#include "test_vaultkeep_logic.moc"
