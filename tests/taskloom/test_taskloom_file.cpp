// The task file: every key and default, round trips against golden files,
// the forms users' copies take, merging into existing files, and missing or
// corrupt files.

#include "initext.h"
#include "settingsforms.h"
#include "testenv.h"
#include "usrcommtask.h"
#include "writerrig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// GOLDEN_DIR has to be a string literal macro, because it is joined to "/" at compile time. The
// tests here only read the golden files; one that needs to change the text works on a copy in the
// scratch folder.
QString golden(const char* name)
{
    return QStringLiteral(GOLDEN_DIR "/") + QLatin1String(name);
}

// The call deletes what an earlier test or round left under that name and creates nothing. Asking
// twice for one name therefore removes the file written in between, so keep the returned path
// instead of calling again.
QString scratch(const char* name)
{
    const QString path = testenv::scratchDir() + '/' + QLatin1String(name);
    QFile::remove(path);
    return path;
}

// Every field set apart from its default, different per task.
UsrCommTask sample(int id)
{
    UsrCommTask t;
    t.taskDescription.taskId = id;
    // Tasks 0 and 2 are enabled and 1 and 3 are not, so both values pass through the golden file.
    t.taskDescription.enabled = id % 2 == 0;
    t.taskDescription.note = QStringLiteral("task %1").arg(id);
    auto& m = t.transmissionModeSelect;
    m.mode = id;
    m.netPar.destIP = QStringLiteral("10.1.2.%1").arg(id);
    // Task 2 gets port 5002, the number keysAndDefaults looks for in the golden file. The formulas
    // here and tasks.config must change together.
    m.netPar.destPort = 5000 + id;
    m.netPar.broadcastEnabled = true;
    m.serialPar.portName = QStringLiteral("/dev/ttyS%1").arg(id);
    m.serialPar.speed = 9600;
    m.serialPar.dataBits = 7;
    m.serialPar.stopBit = 2;
    m.serialPar.parity = 2;
    m.serialPar.flowCtrl = 1;
    auto& p = t.payloadDataSettings;
    p.type = 1;
    p.length = 100 + id;
    p.verify = 2;
    p.startCode = {2, 2, 3, -1};
    p.stopCode = {3, 13, 10, 4};
    int n = 0;
    // One rule fills the ten references through pointers into t, so the order of this list decides
    // each one's numbers. For task 2 the send area's start address is the second entry and becomes
    // {3, 2, 2002}; reordering the list would no longer match the golden file.
    for (CncVarRef* ref : {&t.bufferSettings.sendArea.dataSize, &t.bufferSettings.sendArea.startAddress,
                           &t.bufferSettings.sendArea.endAddress, &t.bufferSettings.recArea.dataSize,
                           &t.bufferSettings.recArea.startAddress, &t.bufferSettings.recArea.endAddress,
                           &t.bufferSettings.ctrlArea.sendRequest, &t.bufferSettings.ctrlArea.recFlag,
                           &t.bufferSettings.ctrlArea.commState, &t.bufferSettings.ctrlArea.commErr}) {
        // The middle value wraps, 0 for the seventh entry and 1 again for the eighth. The last
        // value, id * 1000 + n, differs for each reference of tasks 0 to 3, so two areas swapped
        // on the way through the file are noticed.
        ++n;
        *ref = {id + 1, n % 7, id * 1000 + n};
    }
    return t;
}

// Pass the tasks read as a and the expected ones as b, as QCOMPARE reports them. A failing
// QCOMPARE returns from this helper alone: the test is marked failed, but its caller goes on with
// the next statement. A new field of the task must be added here to be compared.
void compareTasks(const UsrCommTask& a, const UsrCommTask& b)
{
    QCOMPARE(a.taskDescription.taskId, b.taskDescription.taskId);
    QCOMPARE(a.taskDescription.enabled, b.taskDescription.enabled);
    QCOMPARE(a.taskDescription.note, b.taskDescription.note);
    const auto &x = a.transmissionModeSelect, &y = b.transmissionModeSelect;
    QCOMPARE(x.mode, y.mode);
    QCOMPARE(x.netPar.destIP, y.netPar.destIP);
    QCOMPARE(x.netPar.destPort, y.netPar.destPort);
    QCOMPARE(x.netPar.broadcastEnabled, y.netPar.broadcastEnabled);
    QCOMPARE(x.serialPar.portName, y.serialPar.portName);
    QCOMPARE(x.serialPar.speed, y.serialPar.speed);
    QCOMPARE(x.serialPar.dataBits, y.serialPar.dataBits);
    QCOMPARE(x.serialPar.stopBit, y.serialPar.stopBit);
    QCOMPARE(x.serialPar.parity, y.serialPar.parity);
    QCOMPARE(x.serialPar.flowCtrl, y.serialPar.flowCtrl);
    const auto &p = a.payloadDataSettings, &q = b.payloadDataSettings;
    QCOMPARE(p.type, q.type);
    QCOMPARE(p.length, q.length);
    QCOMPARE(p.verify, q.verify);
    // Each pair sets a start code against a start code and a stop code against a stop code, so the
    // four checks are written once for both.
    for (auto codes : {std::make_pair(p.startCode, q.startCode), std::make_pair(p.stopCode, q.stopCode)}) {
        QCOMPARE(codes.first.size, codes.second.size);
        QCOMPARE(codes.first.code1, codes.second.code1);
        QCOMPARE(codes.first.code2, codes.second.code2);
        QCOMPARE(codes.first.code3, codes.second.code3);
    }
    const auto &u = a.bufferSettings, &v = b.bufferSettings;
    // Each pair must name the same field of u and v. A mismatch is reported as r.first and
    // r.second, so the message gives the differing values but not which of the ten references they
    // belong to.
    const QList<std::pair<CncVarRef, CncVarRef>> refs{
        {u.sendArea.dataSize, v.sendArea.dataSize},       {u.sendArea.startAddress, v.sendArea.startAddress},
        {u.sendArea.endAddress, v.sendArea.endAddress},   {u.recArea.dataSize, v.recArea.dataSize},
        {u.recArea.startAddress, v.recArea.startAddress}, {u.recArea.endAddress, v.recArea.endAddress},
        {u.ctrlArea.sendRequest, v.ctrlArea.sendRequest}, {u.ctrlArea.recFlag, v.ctrlArea.recFlag},
        {u.ctrlArea.commState, v.ctrlArea.commState},     {u.ctrlArea.commErr, v.ctrlArea.commErr}};
    for (const auto& r : refs) {
        QCOMPARE(r.first.channel, r.second.channel);
        QCOMPARE(r.first.type, r.second.type);
        QCOMPARE(r.first.address, r.second.address);
    }
}

// The text the settings class itself writes when the keys of the tasks, as
// a file of their own holds them, are set on a file holding `old` (none when
// null): what a merging write has always left.
QByteArray settingsMerge(const QByteArray* old, const QList<UsrCommTask>& tasks)
{
    // The path is free after scratch, so writeTasks starts from no file and the result holds the
    // keys of these tasks without any of old's.
    const QString fresh = scratch("fresh.config");
    UsrCommTaskFile file;
    // The error text is returned in place of the settings text, so it turns up in the caller's
    // comparison.
    if (!file.writeTasks(fresh, tasks))
        return "cannot write " + fresh.toUtf8();
    const QString merged = scratch("merged.config");
    if (old)
        testenv::writeFile(merged, *old);
    {
        // The block ends the life of the writing QSettings, whose destructor puts the changes on
        // disk. Without it the readFile below could see the file before the merge.
        const QSettings keys(fresh, QSettings::IniFormat);
        QSettings settings(merged, QSettings::IniFormat);
        // Setting a key replaces the value old had for it and leaves old's other keys in place,
        // and this is the merge that writeTasks is measured against.
        for (const QString& key : keys.allKeys())
            settings.setValue(key, keys.value(key));
    }
    return testenv::readFile(merged);
}

// Every key of an INI text as the settings class reads it, with its value
// (invalid for a key it reads but cannot be asked for).
QVariantMap keysRead(const QByteArray& text)
{
    // QSettings reads from a path, so the text takes a detour through a file. The next call reuses
    // that file, which does no harm because the result is a map of copied values.
    const QString path = scratch("keys.config");
    testenv::writeFile(path, text);
    const QSettings settings(path, QSettings::IniFormat);
    // The map is sorted by key, so two texts with the same keys and values compare equal whatever
    // the order of their sections and lines.
    QVariantMap keys;
    // A key that cannot be asked for still gets an entry, with an invalid value, so a comparison
    // of two maps notices when it disappears.
    for (const QString& key : settings.allKeys())
        keys.insert(key, initext::askable(key) ? settings.value(key) : QVariant());
    return keys;
}

// The old text's sections (from a header to the next) that hold no key of
// the tasks' sections, as the file holds them.
QList<QByteArray> othersSections(const QByteArray& old, const QList<UsrCommTask>& tasks)
{
    QList<QByteArray> sections;
    int from = 0;
    while (from < old.size()) {
        // The search finds the line break before a header and the added 1 moves to the bracket, so
        // a section keeps its own last line break. In "[7]\na=1\n[2]\nb=1\n" the break is at 7 and
        // the first section is bytes 0 to 7; from 8 nothing more is found and the second runs to
        // the end. The split goes by text alone and pays no heed to quotes.
        int next = old.indexOf("\n[", from);
        next = next < 0 ? old.size() : next + 1;
        const QByteArray section = old.mid(from, next - from);
        // The closing bracket is part of the match, so task 2 claims "[2]" but not "[20]". When a
        // single task is passed, the sections of the other task numbers count as others' too.
        bool theirs = false;
        for (const UsrCommTask& task : tasks)
            theirs = theirs || section.startsWith('[' + QByteArray::number(task.taskDescription.taskId) + ']');
        // Text ahead of the first header does not start with a bracket and is left out, so callers
        // make no demand on its bytes.
        if (!theirs && section.startsWith('['))
            sections << section;
        from = next;
    }
    return sections;
}

// Values of each kind the settings class writes, in a file of their own.
QByteArray typedValues()
{
    const QString path = scratch("typed.config");
    {
        // As in settingsMerge, the block makes the destructor write the file before it is read
        // back.
        QSettings settings(path, QSettings::IniFormat);
        // The blanks around b, the comma inside c,d and the leading @ each have a meaning in the
        // settings class's own notation, so they have to be quoted or escaped to survive.
        settings.setValue("5/list", QStringList{"a", " b ", "c,d", "@e"});
        // The length is given explicitly, as the bytes are binary: a control byte, the parenthesis
        // that also closes the @ByteArray(...) notation, and a byte outside ASCII.
        settings.setValue("5/bytes", QByteArray("\x01)\xff", 3));
        settings.setValue("5/invalid", QVariant());
        settings.setValue("5/rect", QRect(1, 2, 3, 4));
        settings.setValue("5/point", QPoint(-1, 2));
        settings.setValue("5/real", 2.5);
        settings.setValue("5/map", QVariantMap{{"k", 1}, {"l", QStringList{"x"}}});
        settings.setValue("5/when", QDateTime(QDate(2026, 1, 5), QTime(9, 3, 7), Qt::UTC));
        // Section 5 belongs to no task, but this key sits in task 2's section, so a value with a
        // leading @ also goes through the merge of a section that is being written.
        settings.setValue("2/at", "@text");
    }
    return testenv::readFile(path);
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the rows for the test
// named before that ending. The class has no members: what the tests share is the scratch folder,
// where a file or folder is removed before it is laid out again.
class TestTaskloomFile : public QObject
{
    Q_OBJECT

private slots:
    void missingFileGivesDefaults();
    void goldenRoundTrip();
    void everyFormLoadsAndSavesOneEdit_data();
    void everyFormLoadsAndSavesOneEdit();
    void noSettingsTextKeepsItsBytes_data();
    void noSettingsTextKeepsItsBytes();
    void keysAndDefaults();
    void notANumberReadsZero();
    void mergeKeepsOtherSectionsAndKeys();
    void noteWithLineBreaksAndChinese();
    void corruptFileGivesDefaultsAndStaysUnchanged();
    void writeIsWhatTheSettingsClassMerges_data();
    void writeIsWhatTheSettingsClassMerges();
    void unreadableFileIsLeftAsItIs();
    void failedReadLosesNoKey_data();
    void failedReadLosesNoKey();
    void keyWithAnEmptyNamePartIsNotLost_data();
    void keyWithAnEmptyNamePartIsNotLost();
    void settingsTextNeedsNoProc();
};

// Reading a missing file reports Missing, creates nothing and still yields four tasks, each a
// default-constructed UsrCommTask with its index as id. Writing those out then ties the defaults
// in the code to the golden text.
void TestTaskloomFile::missingFileGivesDefaults()
{
    UsrCommTaskFile file;
    const QString path = scratch("missing.config");
    const QList<UsrCommTask> tasks = file.readTasks(path);
    QCOMPARE(file.lastReadState(), UsrCommTaskFile::ReadState::Missing);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(tasks.size(), 4);
    for (int id = 0; id < 4; ++id) {
        UsrCommTask expected;
        expected.taskDescription.taskId = id;
        compareTasks(tasks[id], expected);
    }
    // The defaults written out are the golden defaults file, key for key.
    QVERIFY(file.writeTasks(path, tasks));
    QCOMPARE(testenv::readFile(path), testenv::readFile(golden("defaults.config")));
}

// The golden file must hold exactly sample(0) to sample(3). The tasks are written to a path with
// no file, so equal bytes show that the text comes from the tasks alone and not from lines kept of
// an older file.
void TestTaskloomFile::goldenRoundTrip()
{
    UsrCommTaskFile file;
    const QList<UsrCommTask> tasks = file.readTasks(golden("tasks.config"));
    QCOMPARE(file.lastReadState(), UsrCommTaskFile::ReadState::Ok);
    for (int id = 0; id < 4; ++id)
        compareTasks(tasks[id], sample(id));
    const QString path = scratch("roundtrip.config");
    QVERIFY(file.writeTasks(path, tasks));
    QCOMPARE(testenv::readFile(path), testenv::readFile(golden("tasks.config")));
}

void TestTaskloomFile::everyFormLoadsAndSavesOneEdit_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("bytes");
    for (const char* sample : {"tasks.config", "defaults.config"}) {
        const QByteArray plain = testenv::readFile(golden(sample));
        for (const settingsforms::Form& form : settingsforms::formsOf(plain)) {
            QTest::addRow("%s %s", sample, qPrintable(form.name)) << plain << form.bytes;
            // The byte order mark is read with the first task's section, the
            // other program's text after it as UTF-8.
            if (form.name == QLatin1String("foreign-utf8"))
                QTest::addRow("%s bom and foreign-utf8", sample) << plain << "\xef\xbb\xbf" + form.bytes;
        }
        // A note typed into the file by hand, a line the settings class skips.
        QByteArray typed = plain;
        // The row depends on the golden text having "[1]" followed by a bare line feed; otherwise
        // nothing is replaced and the row repeats the plain text.
        typed.replace("[1]\n", "[1]\nedited by hand\n");
        QTest::addRow("%s a line typed by hand", sample) << plain << typed;
    }
}

// A user's copy of a sample in each form it takes (comments, a byte order
// mark, CR LF, other programs' sections...) loads as the plain file does,
// and a save after one edit changes that one value, every other byte kept.
void TestTaskloomFile::everyFormLoadsAndSavesOneEdit()
{
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, bytes);
    const QString plainPath = scratch("plain.config");
    QVERIFY(testenv::writeFile(plainPath, plain));
    // The expectation comes from the same reader, given the plain text, so this test shows that
    // the form makes no difference. That the plain values are right is checked by
    // missingFileGivesDefaults and goldenRoundTrip.
    const QList<UsrCommTask> expected = UsrCommTaskFile().readTasks(plainPath);
    const QString path = scratch("form.config");
    QVERIFY(testenv::writeFile(path, bytes));

    UsrCommTaskFile file;
    QList<UsrCommTask> tasks = file.readTasks(path);
    // The states are compared as ints so that a failure prints their numbers.
    QCOMPARE(int(file.lastReadState()), int(UsrCommTaskFile::ReadState::Ok));
    QCOMPARE(tasks.size(), expected.size());
    for (int id = 0; id < tasks.size(); ++id)
        compareTasks(tasks[id], expected[id]);

    // One value of one task changes, for tasks.config from 102 to 777, yet the whole list is saved
    // below. The keys of the other tasks are thus handed to the writer too and must leave their
    // bytes alone.
    tasks[2].payloadDataSettings.length = 777;
    QVERIFY2(file.writeTasks(path, tasks), qPrintable(file.errorString()));
    // The expected text is made from the form's own bytes, not from the plain ones, so comments,
    // line ends and foreign sections are part of the comparison. The key has a backslash because
    // that is how the file spells the slash of a settings key.
    const QByteArray edited = settingsforms::withValue(bytes, "[2]", "PaylodeDataSettings\\length", "777");
    QVERIFY(!edited.isEmpty());
    QCOMPARE(testenv::readFile(path), edited);
}

void TestTaskloomFile::noSettingsTextKeepsItsBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("why");
    const QByteArray tasks = testenv::readFile(golden("tasks.config"));
    // Each entry gives the words that both the read error and the write error must contain for the
    // form of that name. The names must match those of foreignForms, and a form added there needs
    // its entry here for its reason to be checked.
    const QMap<QString, QString> why{
        {"UTF-16 LE with a byte order mark", "it is UTF-16 text"},
        {"UTF-16 LE without a byte order mark", "NUL bytes"},
        {"XML app.config", "its line 2 is neither"},
        {"NC program", "its line 1 is neither"},
        {"JSON", "its line 1 is neither"},
        {"PNG image", "NUL bytes"}};
    for (const settingsforms::Form& form : settingsforms::foreignForms(tasks))
        QTest::newRow(qPrintable(form.name)) << form.bytes << why.value(form.name);
}

// A file that is no settings text (another program's, or the task file in
// another encoding) loads as unreadable, the defaults shown, and is never
// written into: a save is refused naming why, every byte kept; a save
// under another name still works.
void TestTaskloomFile::noSettingsTextKeepsItsBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);
    const QString path = scratch("foreign.config");
    QVERIFY(testenv::writeFile(path, bytes));
    UsrCommTaskFile file;
    QList<UsrCommTask> tasks = file.readTasks(path);
    QCOMPARE(int(file.lastReadState()), int(UsrCommTaskFile::ReadState::Unreadable));
    // Copied now because the same object reads and writes again further down; the messages are
    // checked at the end, after the checks on the bytes.
    const QString readError = file.lastReadError();
    QCOMPARE(tasks.size(), 4);
    for (int id = 0; id < 4; ++id) {
        UsrCommTask expected;
        expected.taskDescription.taskId = id;
        compareTasks(tasks[id], expected);
    }

    // The edit makes the task list differ from what was loaded, so the refusal below is not that
    // of a save with nothing to change. It also marks the tasks for the save under another name.
    tasks[0].taskDescription.note = QStringLiteral("typed");
    QVERIFY(!file.writeTasks(path, tasks));
    const QString writeError = file.errorString();
    QCOMPARE(testenv::readFile(path), bytes);
    // The pattern and the Hidden flag also catch a draft or lock file whose name starts with the
    // target's.
    QCOMPARE(QDir(testenv::scratchDir()).entryList({"foreign.config*"}, QDir::Files | QDir::Hidden),
             QStringList{"foreign.config"});

    const QString other = scratch("other.config");
    QVERIFY2(file.writeTasks(other, tasks), qPrintable(file.errorString()));
    QCOMPARE(file.readTasks(other)[0].taskDescription.note, QStringLiteral("typed"));
    QCOMPARE(testenv::readFile(path), bytes);
    // The read and the refused write each said why.
    QVERIFY2(readError.contains(why), qPrintable(readError));
    QVERIFY2(writeError.contains(why) && writeError.contains("another name"), qPrintable(writeError));
}

// The golden file is read with QSettings directly, so the test pins the stored names themselves. A
// key misspelt alike in the reader and the writer would pass a round trip but not this.
void TestTaskloomFile::keysAndDefaults()
{
    // Each task holds 53 keys under its own section, spelt as stored.
    QSettings settings(golden("tasks.config"), QSettings::IniFormat);
    QCOMPARE(settings.childGroups(), (QStringList{"0", "1", "2", "3"}));
    settings.beginGroup("2");
    QCOMPARE(settings.allKeys().size(), 53);
    // sample(2) gives each reference the channel id + 1, hence 3.
    QCOMPARE(settings.value("PaylodeDataSettings/sendArea/startAddress/channel").toInt(), 3);
    QCOMPARE(settings.value("transmissionModeSelect/destPort").toInt(), 5002);
    QCOMPARE(settings.value("taskDescription/enabled").toString(), QStringLiteral("true"));
    settings.endGroup();
    QVERIFY(testenv::readFile(golden("tasks.config")).contains("PaylodeDataSettings\\sendArea\\startAddress\\channel=3"));
}

// The file holds one key, of task 1. Text that is no number gives 0 and not the default speed,
// while the keys that are absent give their defaults; the file as a whole still counts as read.
void TestTaskloomFile::notANumberReadsZero()
{
    const QString path = scratch("abc.config");
    QVERIFY(testenv::writeFile(path, "[1]\ntransmissionModeSelect\\speed=abc\n"));
    UsrCommTaskFile file;
    const QList<UsrCommTask> tasks = file.readTasks(path);
    QCOMPARE(file.lastReadState(), UsrCommTaskFile::ReadState::Ok);
    UsrCommTask expected;
    expected.taskDescription.taskId = 1;
    expected.transmissionModeSelect.serialPar.speed = 0;
    compareTasks(tasks[1], expected);
}

void TestTaskloomFile::mergeKeepsOtherSectionsAndKeys()
{
    const QString path = scratch("merge.config");
    QVERIFY(QFile::copy(golden("tasks.config"), path));
    {
        // The block makes the destructor write both additions before writeTasks reads the file.
        // One key is in a section no task owns, the other in task 2's own section under a name the
        // tasks do not use.
        QSettings extra(path, QSettings::IniFormat);
        extra.setValue("7/foreign", "kept");
        extra.setValue("2/ownKey", 42);
    }
    UsrCommTaskFile file;
    // sample(2) equals the golden task 2, so the length is the one key whose value may differ
    // afterwards. Saving this task alone also shows that tasks 0, 1 and 3 are not dropped for
    // being absent from the list.
    UsrCommTask changed = sample(2);
    changed.payloadDataSettings.length = 777;
    QVERIFY(file.writeTasks(path, {changed}));

    QSettings after(path, QSettings::IniFormat);
    QSettings before(golden("tasks.config"), QSettings::IniFormat);
    QCOMPARE(after.value("7/foreign").toString(), QStringLiteral("kept"));
    QCOMPARE(after.value("2/ownKey").toInt(), 42);
    QCOMPARE(after.value("2/PaylodeDataSettings/length").toInt(), 777);
    for (const QString& key : before.allKeys()) {
        if (key != QLatin1String("2/PaylodeDataSettings/length"))
            QCOMPARE(after.value(key), before.value(key));
    }
    const QList<UsrCommTask> tasks = file.readTasks(path);
    compareTasks(tasks[2], changed);
}

void TestTaskloomFile::noteWithLineBreaksAndChinese()
{
    const QString path = scratch("note.config");
    UsrCommTask task;
    task.taskDescription.taskId = 3;
    // The note mixes what could break a line of an INI file: a lone line feed, a CR LF pair,
    // quotes, a semicolon, an equals sign and characters outside ASCII.
    task.taskDescription.note = QStringLiteral("第一行\n\"second\" line; x=1\r\n通讯任务");
    UsrCommTaskFile file;
    QVERIFY(file.writeTasks(path, {task}));
    QCOMPARE(file.readTasks(path)[3].taskDescription.note, task.taskDescription.note);
    // Stored in the settings class's escaped, ASCII-only form.
    const QByteArray bytes = testenv::readFile(path);
    // The cast matters where char is signed: a byte of 128 or more would be negative there and
    // pass the comparison.
    for (char c : bytes)
        QVERIFY(uchar(c) < 128);
}

void TestTaskloomFile::corruptFileGivesDefaultsAndStaysUnchanged()
{
    // The factor 37 is odd, so the formula runs through all 256 byte values, NUL included, before
    // it repeats; the 4096 bytes hold that cycle 16 times. The test asks for a state other than Ok
    // and does not fix which.
    QByteArray garbage(4096, 0);
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 37 + 11) & 0xff);
    const QString path = scratch("corrupt.config");
    QVERIFY(testenv::writeFile(path, garbage));
    UsrCommTaskFile file;
    const QList<UsrCommTask> tasks = file.readTasks(path);
    QVERIFY(file.lastReadState() != UsrCommTaskFile::ReadState::Ok);
    UsrCommTask expected;
    expected.taskDescription.taskId = 0;
    compareTasks(tasks[0], expected);
    QCOMPARE(testenv::readFile(path), garbage);
}

void TestTaskloomFile::writeIsWhatTheSettingsClassMerges_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("old");
    // True marks rows whose result must equal the settings class's own output byte for byte. False
    // marks rows where that class would respell or reorder text which writeTasks keeps; there the
    // keys with their values, and the others' sections, are compared.
    QTest::addColumn<bool>("sameBytes");
    const QByteArray tasks = testenv::readFile(golden("tasks.config"));
    QTest::newRow("no file") << false << QByteArray() << true;
    QTest::newRow("empty") << true << QByteArray() << true;
    QTest::newRow("the tasks") << true << tasks << true;
    QTest::newRow("the tasks and another's section written by the settings class")
        << true << tasks + "\n[zz]\nk=1\n" << true;
    QTest::newRow("other sections and keys")
        << true << QByteArray("[General]\nlast=1\n[7]\nforeign=kept\n[0]\nownKey=42\ntaskDescription\\note=old\n"
                              "[a b]\nx=1\n")
        << false;
    QTest::newRow("sections out of order and twice, comments, CRLF")
        << true << QByteArray("; mine\r\n[3]\r\nz=1\r\n[1]\r\n  y = 2 \r\n[3]\r\nw=3 ; note\r\n") + tasks << false;
    QTest::newRow("values of every kind") << true << typedValues() << true;
    QTest::newRow("text the settings class spells anew")
        << true
        << QByteArray("[9]\nlist=a, b\nat=@Foo(1)\nquoted=\" a; b \"\nescaped=\\x4e2d\\t1\ncontinued=a\\\nb\n"
                      "plain=a,\nbad=@Variant(xyz)\n")
        << false;
    // In this format [General] holds the keys that have no group, while [%General] is a group
    // really named General, so the two must not be mixed up. The last line differs from a task key
    // in case.
    QTest::newRow("General, slashes and case")
        << true << QByteArray("[General]\na\\b=1\nc=2\n[%General]\nd=3\n[0]\nTaskDescription\\enabled=true\n")
        << false;
    QTest::newRow("names outside ASCII") << true << QByteArray("[%U4E2D]\n%U6587=1\n[x%20y]\nk%3D=v\n") << false;
    // The "[2]" between the quotes is part of q's value and the real section comes after it. The
    // final line has no line break, so text added behind it needs one first.
    QTest::newRow("a header in a quoted value, no line break at the end")
        << true << QByteArray("[zz]\nq=\"a\n[2]\nb\"\n[2]\nold=1\n[yy]\nk=1") << false;
    QTest::newRow("a key with a slash before any header") << true << QByteArray("a/b=1\n[zz]\nk=1\n") << false;
    QTest::newRow("a key with a slash before any header, and again under General")
        << true << QByteArray("c/d=4\n[s\\a]\n[General]\nc/d=4\n") << false;
}

// The tasks' sections are written as the settings class merges them; the
// others keep their bytes, and a file the class wrote is written as it
// writes it.
void TestTaskloomFile::writeIsWhatTheSettingsClassMerges()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, old);
    QFETCH(bool, sameBytes);
    // The second list saves task 2 alone, so sections of tasks 0, 1 and 3 in the old text count as
    // others' and must keep their bytes.
    for (const QList<UsrCommTask>& tasks : {QList<UsrCommTask>{sample(0), sample(1), sample(2), sample(3)},
                                            QList<UsrCommTask>{sample(2)}}) {
        const QByteArray expected = settingsMerge(exists ? &old : nullptr, tasks);
        // The call also removes the previous round's result, so both rounds start from old, or
        // from no file.
        const QString path = scratch("written.config");
        if (exists)
            QVERIFY(testenv::writeFile(path, old));
        UsrCommTaskFile file;
        QVERIFY2(file.writeTasks(path, tasks), qPrintable(file.errorString()));
        QVERIFY(file.errorString().isEmpty());
        const QByteArray written = testenv::readFile(path);
        if (sameBytes)
            QCOMPARE(written, expected);
        QCOMPARE(keysRead(written), keysRead(expected));
        // Each section must be found in one piece somewhere in the result; its place in the file
        // is not checked.
        for (const QByteArray& section : othersSections(old, tasks))
            QVERIFY2(written.contains(section), section.constData());
        // Nothing beside the file: no lock, no draft.
        QCOMPARE(QDir(testenv::scratchDir()).entryList({"written.config*"}, QDir::Files | QDir::Hidden),
                 QStringList{"written.config"});
    }
}

// A file that cannot be read is not written over: the keys the tasks do
// not hold would be lost.
void TestTaskloomFile::unreadableFileIsLeftAsItIs()
{
    // The test has a folder of its own because failingCall picks the call to fail among those made
    // on files under the folder it is given.
    const QString folder = testenv::scratchDir() + "/unreadable";
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/tasks.config";
    QVERIFY(testenv::writeFile(path, "[7]\nforeign=kept\n"));
    UsrCommTaskFile file;
    // Starts as true, so the check below passes only if the save itself reported failure.
    bool written = true;
    QByteArray before;
    int round = 0;
    // failingCall runs the save twice: once untouched to find the first open, then with that open
    // failing. The content is taken between the two, so it includes what the first run saved.
    QVERIFY(writerrig::failingCall(
        folder, "open", writerrig::Which::First, EACCES,
        [&] {
            UsrCommTask task = sample(0);
            // The note becomes "1" in the first run and "2" in the second, so the failing run has
            // a real change to write.
            task.taskDescription.note = QString::number(++round);
            written = file.writeTasks(path, {task});
        },
        [&] { before = testenv::readFile(path); }));
    QVERIFY(!written);
    QVERIFY2(file.errorString().contains(QString::fromLocal8Bit(std::strerror(EACCES))), qPrintable(file.errorString()));
    QCOMPARE(testenv::readFile(path), before);
    // Shows that the content compared above did hold the foreign key, so leaving the file
    // unchanged means the key was kept.
    QVERIFY(before.contains("foreign=kept"));
}

void TestTaskloomFile::failedReadLosesNoKey_data()
{
    QTest::addColumn<bool>("whenWriting");
    QTest::newRow("the write's read fails") << true;
    QTest::newRow("the read before the write fails") << false;
}

// A read of the file that fails is not taken for a file without keys: a
// write after it keeps every key the file holds, or writes nothing.
void TestTaskloomFile::failedReadLosesNoKey()
{
    QFETCH(bool, whenWriting);
    const QString folder = testenv::scratchDir() + "/readfails";
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/tasks.config";
    const QByteArray old = "[7]\nforeign=kept\n";
    QVERIFY(testenv::writeFile(path, old));
    UsrCommTaskFile file;
    const auto write = [&] { return file.writeTasks(path, {sample(0)}); };
    bool written = false;
    if (whenWriting) {
        // The first, unharmed run saves into the file, so the old bytes are put back before the
        // run whose read fails. The checks at the end can then compare with old.
        QVERIFY(writerrig::failingCall(
            folder, "read", writerrig::Which::First, EIO, [&] { written = write(); },
            [&] { testenv::writeFile(path, old); }));
    } else {
        // Reading does not change the file, so nothing is laid out again between the runs. The
        // state checked next is that of the second run, and the write that follows on the same
        // object meets no fault.
        QVERIFY(writerrig::failingCall(folder, "read", writerrig::Which::First, EIO, [&] { file.readTasks(path); }));
        QCOMPARE(int(file.lastReadState()), int(UsrCommTaskFile::ReadState::Unreadable));
        written = write();
    }
    const QByteArray now = testenv::readFile(path);
    // Either outcome is accepted: a save that succeeded must have kept the foreign key, and a
    // refused one must have left the bytes alone and name the read error, even when it was the
    // earlier readTasks that failed.
    if (written) {
        QVERIFY2(now.contains("foreign=kept"), now.constData());
    } else {
        QCOMPARE(now, old);
        QVERIFY2(file.errorString().contains(QString::fromLocal8Bit(std::strerror(EIO))), qPrintable(file.errorString()));
    }
}

void TestTaskloomFile::keyWithAnEmptyNamePartIsNotLost_data()
{
    QTest::addColumn<QByteArray>("old");
    // These bytes must appear unchanged in the saved file. In the rows with section [2] they lie
    // in the very section that sample(2) is written to.
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("no name, another's section") << QByteArray("[zz]\n=nameless\nnamed=1\n") << QByteArray("=nameless");
    QTest::newRow("no section name") << QByteArray("[]\nx=1\n") << QByteArray("[]\nx=1");
    QTest::newRow("a backslash ending the section name")
        << QByteArray("[peer\\]\nk=1\n") << QByteArray("[peer\\]\nk=1");
    QTest::newRow("two backslashes, another's section") << QByteArray("[9]\na\\\\b=1\n") << QByteArray("a\\\\b=1");
    QTest::newRow("a leading backslash, another's section") << QByteArray("[9]\n\\a=1\n") << QByteArray("\\a=1");
    QTest::newRow("no name, the task's section")
        << QByteArray("[zz]\nk=1\n[2]\n =nameless\n") << QByteArray(" =nameless");
    QTest::newRow("two backslashes, the task's section") << QByteArray("[2]\na\\\\b=1\n") << QByteArray("a\\\\b=1");
}

// Keys the settings class reads but cannot be asked for (a part of the
// name empty): kept as the file holds them, in another's section and in
// the task's, whose lines are kept but those of the values that change.
void TestTaskloomFile::keyWithAnEmptyNamePartIsNotLost()
{
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, line);
    const QString path = scratch("emptypart.config");
    QVERIFY(testenv::writeFile(path, old));
    UsrCommTaskFile file;
    QVERIFY2(file.writeTasks(path, {sample(2)}), qPrintable(file.errorString()));
    const QByteArray now = testenv::readFile(path);
    // The added line break keeps a longer line from passing for the expected one, as x=10 would
    // for x=1.
    QVERIFY2(now.contains(line + '\n'), now.constData());
    const QVariantMap before = keysRead(old);
    const QVariantMap after = keysRead(now);
    // The check runs from the old keys to the new, so the keys the task adds are allowed. For a
    // key that cannot be asked for, both values are invalid and this proves its presence alone;
    // its text is covered by the check of the line above.
    for (auto key = before.cbegin(); key != before.cend(); ++key) {
        QVERIFY2(after.contains(key.key()), qPrintable(key.key()));
        QCOMPARE(after.value(key.key()), key.value());
    }
    QCOMPARE(file.readTasks(path)[2].payloadDataSettings.length, sample(2).payloadDataSettings.length);
}

// The settings text is read in memory without /proc: where /proc is not
// mounted (here an empty folder in a mount namespace of the child's own),
// the file's tasks load, and a save keeps every other section.
void TestTaskloomFile::settingsTextNeedsNoProc()
{
    const QString path = scratch("noproc.config");
    const QByteArray old = testenv::readFile(golden("tasks.config")) + "\n[%General]\ng=1\n\n[zz]\nz=2\n";
    QVERIFY(testenv::writeFile(path, old));
    // An exit code apart from the 0 and 1 the child uses for its results, so the parent can tell
    // that the setting could not be had from a failed test.
    constexpr int NoNamespace = 100;
    // The mounts are changed in a child so that the test process keeps its /proc. A failed check
    // in the child would not reach the parent's test log, so the child answers by exit code and on
    // stderr.
    const pid_t child = ::fork();
    if (child == 0) {
        // The order matters: first a mount namespace of its own, then all mounts made private so
        // that nothing spreads back, and then an empty tmpfs over /proc. If a step fails, for want
        // of rights for instance, the child leaves with NoNamespace.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            ::_exit(NoNamespace);
        UsrCommTaskFile file;
        const QList<UsrCommTask> tasks = file.readTasks(path);
        if (file.lastReadState() != UsrCommTaskFile::ReadState::Ok
            || tasks[3].payloadDataSettings.length != sample(3).payloadDataSettings.length) {
            // The child leaves by _exit, which skips the exit handlers and stdio buffers inherited
            // from the parent; stderr is unbuffered, so the message still gets out.
            std::fprintf(stderr, "not loaded: %s\n", qPrintable(file.lastReadError()));
            ::_exit(1);
        }
        // The replacement itself may need /proc: refused then, and the
        // file left as it was.
        if (!file.writeTasks(path, {sample(2)}))
            std::fprintf(stderr, "not saved: %s\n", qPrintable(file.errorString()));
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // False when a signal ended the child, so a crash fails the test here before its exit code is
    // looked at.
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == NoNamespace)
        QSKIP("no mount namespace of its own here (needs root)");
    // The parent reads the file through its own view of the system. Both sections must be there
    // whether the child's save went through or was refused, as a refusal also ends with exit code
    // 0.
    const QByteArray now = testenv::readFile(path);
    QVERIFY2(now.contains("[%General]\ng=1\n") && now.contains("[zz]\nz=2\n"), now.constData());
    QCOMPARE(WEXITSTATUS(status), 0);
}

// These tests need no QApplication and no disks mounted by the rig, so the plain main without a
// GUI does. The moc output is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestTaskloomFile)
#include "test_taskloom_file.moc"
