#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>

class QSettings;

// One controller variable: channel, type (0 USR .. 6 VAR) and number.
struct CncVarRef
{
    int32_t channel = 1;
    int32_t type = 0;
    int32_t address = 0;
};

struct TaskDescription
{
    int32_t taskId = 0;
    bool enabled = false;
    QString note;
};

struct NetworkParameters
{
    QString destIP = QStringLiteral("192.168.0.166");
    int32_t destPort = 60000;
    bool broadcastEnabled = false;
};

struct SerialParameters
{
    QString portName = QStringLiteral("/dev/ttyO1");
    int32_t speed = 115200;
    int32_t dataBits = 8;
    int32_t stopBit = 1;
    int32_t parity = 0;    // 0 None, 1 Odd, 2 Even, 3 Space
    int32_t flowCtrl = 0;  // 0 None, 1 Hardware, 2 XON/XOFF
};

struct TransmissionModeSelect
{
    int32_t mode = 0;  // 0 TCP/IP, 1 RS232, 2 RS485, 3 UDP
    NetworkParameters netPar;
    SerialParameters serialPar;
};

struct FrameCode
{
    int32_t size = 0;
    int32_t code1 = -1;
    int32_t code2 = -1;
    int32_t code3 = -1;
};

struct PayloadDataSettings
{
    int32_t type = 0;  // 0 start/stop code, 1 length, 2 auto
    int32_t length = 10;
    int32_t verify = 0;  // 0 none, 1 CRC, 2 LRC
    FrameCode startCode;
    FrameCode stopCode;
};

struct DataArea
{
    CncVarRef dataSize;
    CncVarRef startAddress;
    CncVarRef endAddress;
};

struct ControlArea
{
    CncVarRef sendRequest;
    CncVarRef recFlag;
    CncVarRef commState;
    CncVarRef commErr;
};

struct BufferSettings
{
    DataArea sendArea;
    DataArea recArea;
    ControlArea ctrlArea;
};

// One user communication task; a default record holds the task file's defaults.
struct UsrCommTask
{
    TaskDescription taskDescription;
    TransmissionModeSelect transmissionModeSelect;
    PayloadDataSettings payloadDataSettings;
    BufferSettings bufferSettings;
};

// Reads and writes the four tasks of a task file (INI, one section per task
// id). Reading never changes the file; writing merges into it: the tasks'
// changed values in their own lines, every other byte (comments, byte order
// mark, line ends, other sections) kept, or the write refused naming what
// it could not keep. The file then holds its old text or the new one whole,
// keeping all but its bytes. A file that is no settings text (UTF-16, NUL
// bytes, a line neither a header, a key nor a comment: XML, JSON, an NC
// program, an image) reads as unreadable and is never written into, but
// for a task file with such a line typed into it: that line is kept.
class UsrCommTaskFile
{
public:
    enum class ReadState { Ok, Missing, Unreadable, NoTasks };

    // Tasks 0 to maxTaskId, defaults for every key the file lacks.
    QList<UsrCommTask> readTasks(const QString& fileName);
    // How the last readTasks went: the file was missing, its bytes could not
    // be read or are no settings text, or it held no key of any task.
    ReadState lastReadState() const { return readState; }
    // Why the last readTasks could not read the file, where the system said,
    // or why its text is no settings text.
    QString lastReadError() const { return readError; }
    // False when the file was not replaced: errorString says why (and where
    // its old content is kept should it be damaged). A file that cannot be
    // read, or is no settings text, is left as it is: its other keys, or its
    // bytes, would be lost.
    bool writeTasks(const QString& fileName, const QList<UsrCommTask>& tasks);
    // Why the last write failed; after one that succeeded, what the user
    // should still know of it (else empty).
    QString errorString() const { return error; }

private:
    // A settings text (initext::isSettingsText), or one with a line that is
    // none of its lines' kinds beside a task's section: a task file with a
    // note typed into it. Else false, with *why saying why not.
    bool isTaskText(const QByteArray& text, QString* why) const;
    UsrCommTask readTask(int taskId);
    void writeTask(const UsrCommTask& task);

    void readDescription(const QString& prefix, TaskDescription& d);
    void readNetwork(const QString& prefix, NetworkParameters& n);
    void readSerial(const QString& prefix, SerialParameters& s);
    void readFrameCode(const QString& prefix, FrameCode& c);
    void readDataArea(const QString& prefix, DataArea& a);
    void readControlArea(const QString& prefix, ControlArea& a);
    void readVarRef(const QString& prefix, CncVarRef& v);
    int32_t readInt(const QString& key, int32_t def);

    void writeDescription(const QString& prefix, const TaskDescription& d);
    void writeNetwork(const QString& prefix, const NetworkParameters& n);
    void writeSerial(const QString& prefix, const SerialParameters& s);
    void writeFrameCode(const QString& prefix, const FrameCode& c);
    void writeDataArea(const QString& prefix, const DataArea& a);
    void writeControlArea(const QString& prefix, const ControlArea& a);
    void writeVarRef(const QString& prefix, const CncVarRef& v);

    QSettings* settings = nullptr;
    int maxTaskId = 3;
    ReadState readState = ReadState::Ok;
    QString readError;
    QString error;
};
