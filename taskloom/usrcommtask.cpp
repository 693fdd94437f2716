/*
 * Turns task records into keys of an INI settings text and back. readTasks loads the whole file,
 * classes it in readState and hands the bytes to initext, whose callback reads one record per task
 * id. writeTasks fetches the old text, has initext merge the new values into it and replaces the
 * file only with a merged result. The settings member points at the callback's QSettings only
 * while the callback runs, so the helpers that use it may be called from there alone. The read and
 * write helpers for a structure form pairs that must agree on key names.
 */
#include "usrcommtask.h"

#include "filereplace.h"
#include "initext.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

// taskPrefix(2, "taskDescription") gives "/2/taskDescription/". QSettings drops leading and
// trailing slashes, so a key built as prefix + "note/" is stored as 2/taskDescription/note, and
// the id is the top-level group that childGroups lists.
QString taskPrefix(int taskId, const char* section)
{
    return QStringLiteral("/%1/%2/").arg(taskId).arg(QLatin1String(section));
}

// The stored spelling of the payload section.
constexpr const char* payloadSection = "PaylodeDataSettings";

}  // namespace

QList<UsrCommTask> UsrCommTaskFile::readTasks(const QString& fileName)
{
    // Read whole first: a read that fails is no file without tasks.
    QByteArray text;
    QString why;
    readState = ReadState::Ok;
    // The tests run from cheap to costly and stop at the first that settles the state. A path that
    // exists but is no file, such as a directory, is Unreadable without an attempt to read it.
    if (!QFileInfo::exists(fileName))
        readState = ReadState::Missing;
    else if (!QFileInfo(fileName).isFile() || !filereplace::readAll(fileName, &text, &why))
        readState = ReadState::Unreadable;
    else if (!isTaskText(text, &why)) {
        // What keys the class finds in it are no tasks: defaults shown.
        readState = ReadState::Unreadable;
        text.clear();
    }

    QList<UsrCommTask> tasks;
    bool anyTaskKey = false;
    // A line the settings class skips (a comment, a byte order mark) leaves
    // its status a format error: only a read of the bytes that failed, or a
    // text that is no settings text, makes the file unreadable.
    const auto read = [&](QSettings& file) {
        // The helpers reach the file through this pointer, which is cleared afterwards because the
        // object belongs to the caller. Each run appends a full set of records, so one run gives
        // each id once.
        settings = &file;
        for (int id = 0; id <= maxTaskId; ++id) {
            anyTaskKey = anyTaskKey || file.childGroups().contains(QString::number(id));
            tasks.append(readTask(id));
        }
        settings = nullptr;
    };
    if (!initext::parse(text, read, &why)) {
        // Defaults from an object that holds no keys.
        readState = ReadState::Unreadable;
        QByteArray none;
        initext::draft(read, &none, &why);
    }
    // Only a state still Ok may become NoTasks; a missing or unreadable file also shows no task
    // keys but keeps its own state.
    if (readState == ReadState::Ok && !anyTaskKey)
        readState = ReadState::NoTasks;
    // The reason is kept for Unreadable alone, so a text left in why by another step is not
    // reported as a read error.
    readError = readState == ReadState::Unreadable ? why : QString();
    return tasks;
}

bool UsrCommTaskFile::writeTasks(const QString& fileName, const QList<UsrCommTask>& tasks)
{
    // Cleared first, so that any text present after a success comes from this write and not from
    // an earlier failure.
    error.clear();
    QByteArray old;
    if (!initext::fileText(fileName, &old, &error))
        return false;
    // Written into only as a settings text: anything else would be left in
    // no format, its bytes lost.
    QString why;
    // Checked before the merge, so a refused file has not been touched.
    if (!isTaskText(old, &why)) {
        error = QStringLiteral("no settings text (%1): saving into it would lose what it holds; save under another name")
                    .arg(why);
        return false;
    }
    // The tasks' keys are written in; every other byte of the file is kept.
    QByteArray text;
    const bool merged = initext::merge(
        old,
        [&](QSettings& file) {
            settings = &file;
            for (const UsrCommTask& task : tasks)
                writeTask(task);
            settings = nullptr;
        },
        {}, &text, &error);
    // A failed merge stops before replace, leaving the file alone. Any outcome other than Replaced
    // counts as failure, with the reason passed through error.
    return merged && filereplace::replace(fileName, text, &error) == filereplace::Outcome::Replaced;
}

bool UsrCommTaskFile::isTaskText(const QByteArray& text, QString* why) const
{
    // On failure this fills why. The parse below reports into ignored instead, so the caller still
    // gets the first reason if no task section turns up.
    if (initext::isSettingsText(text, why))
        return true;
    // A line typed by hand into a task file is skipped by the settings
    // class as by the merge: the file still holds its tasks.
    bool tasks = false;
    QString ignored;
    // NUL bytes rule the text out before any parsing, even if a task section could be found in it.
    if (!text.contains('\0'))
        initext::parse(
            text,
            [&](QSettings& file) {
                // Stops at the first section found, or a later id would overwrite the result. With
                // only section 1 present, id 0 gives false, id 1 gives true and the loop ends.
                for (int id = 0; id <= maxTaskId && !tasks; ++id)
                    tasks = file.childGroups().contains(QString::number(id));
            },
            &ignored);
    return tasks;
}

UsrCommTask UsrCommTaskFile::readTask(int taskId)
{
    // The defaults passed by the read helpers repeat the member initialisers of the records.
    // Change both together, or a new task and a file lacking the key will start with different
    // values.
    UsrCommTask task;
    task.taskDescription.taskId = taskId;
    readDescription(taskPrefix(taskId, "taskDescription"), task.taskDescription);
    const QString trans = taskPrefix(taskId, "transmissionModeSelect");
    task.transmissionModeSelect.mode = readInt(trans + "mode/", 0);
    readNetwork(trans, task.transmissionModeSelect.netPar);
    readSerial(trans, task.transmissionModeSelect.serialPar);
    const QString payload = taskPrefix(taskId, payloadSection);
    PayloadDataSettings& p = task.payloadDataSettings;
    p.type = readInt(payload + "type/", 0);
    p.length = readInt(payload + "length/", 10);
    p.verify = readInt(payload + "verify/", 0);
    readFrameCode(payload + "startCode/", p.startCode);
    readFrameCode(payload + "stopCode/", p.stopCode);
    // The buffer areas are a structure of their own in memory but are stored below the payload
    // section. writeTask uses the same place, and moving one side alone would make saved addresses
    // read as defaults.
    readDataArea(payload + "sendArea/", task.bufferSettings.sendArea);
    readDataArea(payload + "recArea/", task.bufferSettings.recArea);
    readControlArea(payload + "ctrlArea/", task.bufferSettings.ctrlArea);
    return task;
}

void UsrCommTaskFile::writeTask(const UsrCommTask& task)
{
    // The id selects the section and is not stored as a value. readTasks looks only at ids 0 to
    // maxTaskId, so a record with another id would be written but not read back.
    const int taskId = task.taskDescription.taskId;
    writeDescription(taskPrefix(taskId, "taskDescription"), task.taskDescription);
    const QString trans = taskPrefix(taskId, "transmissionModeSelect");
    settings->setValue(trans + "mode/", task.transmissionModeSelect.mode);
    writeNetwork(trans, task.transmissionModeSelect.netPar);
    writeSerial(trans, task.transmissionModeSelect.serialPar);
    const QString payload = taskPrefix(taskId, payloadSection);
    const PayloadDataSettings& p = task.payloadDataSettings;
    settings->setValue(payload + "type/", p.type);
    settings->setValue(payload + "length/", p.length);
    settings->setValue(payload + "verify/", p.verify);
    writeFrameCode(payload + "startCode/", p.startCode);
    writeFrameCode(payload + "stopCode/", p.stopCode);
    writeDataArea(payload + "sendArea/", task.bufferSettings.sendArea);
    writeDataArea(payload + "recArea/", task.bufferSettings.recArea);
    writeControlArea(payload + "ctrlArea/", task.bufferSettings.ctrlArea);
}

int32_t UsrCommTaskFile::readInt(const QString& key, int32_t def)
{
    // A stored text that is no number reads as 0; only a missing key gives the default.
    return settings->value(key, def).toInt();
}

void UsrCommTaskFile::readDescription(const QString& prefix, TaskDescription& d)
{
    // A stored text converts to false when it is empty, 0 or false in any letter case; other text,
    // such as no, reads as true.
    d.enabled = settings->value(prefix + "enabled/", false).toBool();
    d.note = settings->value(prefix + "note/", QString()).toString();
}

void UsrCommTaskFile::readNetwork(const QString& prefix, NetworkParameters& n)
{
    n.destIP = settings->value(prefix + "destIP/", QStringLiteral("192.168.0.166")).toString();
    n.destPort = readInt(prefix + "destPort/", 60000);
    n.broadcastEnabled = settings->value(prefix + "broadcastEnabled/", false).toBool();
}

void UsrCommTaskFile::readSerial(const QString& prefix, SerialParameters& s)
{
    s.portName = settings->value(prefix + "portName/", QStringLiteral("/dev/ttyO1")).toString();
    s.speed = readInt(prefix + "speed/", 115200);
    s.dataBits = readInt(prefix + "dataBits/", 8);
    s.stopBit = readInt(prefix + "stopBit/", 1);
    s.parity = readInt(prefix + "parity/", 0);
    s.flowCtrl = readInt(prefix + "flowCtrl/", 0);
}

void UsrCommTaskFile::readFrameCode(const QString& prefix, FrameCode& c)
{
    c.size = readInt(prefix + "size/", 0);
    // A missing code reads as -1 rather than 0, because 0 is itself a valid byte value.
    c.code1 = readInt(prefix + "code1/", -1);
    c.code2 = readInt(prefix + "code2/", -1);
    c.code3 = readInt(prefix + "code3/", -1);
}

void UsrCommTaskFile::readDataArea(const QString& prefix, DataArea& a)
{
    readVarRef(prefix + "dataSize/", a.dataSize);
    readVarRef(prefix + "startAddress/", a.startAddress);
    readVarRef(prefix + "endAddress/", a.endAddress);
}

void UsrCommTaskFile::readControlArea(const QString& prefix, ControlArea& a)
{
    readVarRef(prefix + "sendRequest/", a.sendRequest);
    readVarRef(prefix + "recFlag/", a.recFlag);
    readVarRef(prefix + "commState/", a.commState);
    readVarRef(prefix + "commErr/", a.commErr);
}

void UsrCommTaskFile::readVarRef(const QString& prefix, CncVarRef& v)
{
    // The nested prefixes add up: the channel of task 0's send size is read from
    // 0/PaylodeDataSettings/sendArea/dataSize/channel.
    v.channel = readInt(prefix + "channel/", 1);
    v.type = readInt(prefix + "type/", 0);
    v.address = readInt(prefix + "address/", 0);
}

void UsrCommTaskFile::writeDescription(const QString& prefix, const TaskDescription& d)
{
    // QSettings writes a bool to INI text as true or false, which toBool in readDescription turns
    // back.
    settings->setValue(prefix + "enabled/", d.enabled);
    settings->setValue(prefix + "note/", d.note);
}

void UsrCommTaskFile::writeNetwork(const QString& prefix, const NetworkParameters& n)
{
    settings->setValue(prefix + "destIP/", n.destIP);
    settings->setValue(prefix + "destPort/", n.destPort);
    settings->setValue(prefix + "broadcastEnabled/", n.broadcastEnabled);
}

void UsrCommTaskFile::writeSerial(const QString& prefix, const SerialParameters& s)
{
    settings->setValue(prefix + "portName/", s.portName);
    settings->setValue(prefix + "speed/", s.speed);
    settings->setValue(prefix + "dataBits/", s.dataBits);
    settings->setValue(prefix + "stopBit/", s.stopBit);
    settings->setValue(prefix + "parity/", s.parity);
    settings->setValue(prefix + "flowCtrl/", s.flowCtrl);
}

void UsrCommTaskFile::writeFrameCode(const QString& prefix, const FrameCode& c)
{
    // The size is stored beside the codes and not derived from them, so codes beyond it also
    // survive a save.
    settings->setValue(prefix + "size/", c.size);
    settings->setValue(prefix + "code1/", c.code1);
    settings->setValue(prefix + "code2/", c.code2);
    settings->setValue(prefix + "code3/", c.code3);
}

void UsrCommTaskFile::writeDataArea(const QString& prefix, const DataArea& a)
{
    writeVarRef(prefix + "dataSize/", a.dataSize);
    writeVarRef(prefix + "startAddress/", a.startAddress);
    writeVarRef(prefix + "endAddress/", a.endAddress);
}

void UsrCommTaskFile::writeControlArea(const QString& prefix, const ControlArea& a)
{
    writeVarRef(prefix + "sendRequest/", a.sendRequest);
    writeVarRef(prefix + "recFlag/", a.recFlag);
    writeVarRef(prefix + "commState/", a.commState);
    writeVarRef(prefix + "commErr/", a.commErr);
}

void UsrCommTaskFile::writeVarRef(const QString& prefix, const CncVarRef& v)
{
    // Called for ten variables per task, three in each data area and four in the control area; a
    // changed key name here affects them all and must be matched in readVarRef.
    settings->setValue(prefix + "channel/", v.channel);
    settings->setValue(prefix + "type/", v.type);
    settings->setValue(prefix + "address/", v.address);
}
