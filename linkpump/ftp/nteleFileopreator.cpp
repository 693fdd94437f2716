/*
 * Runs a list of FTP commands one after another over a QFtp client. The make functions pack each
 * command into a fixed-size record, doCmd starts a list on a fresh client, and exeNextCmd unpacks
 * the next record and starts it. The client's finished signal then either moves the list on or
 * ends it through stopList. Downloads are written to a draft that is committed at the end, and
 * each successful upload is followed by a "sync" message to a command server on the same host. The
 * build flag decides whether progress is logged or signalled, and whether the list waits for that
 * server's answer.
 */
#include "nteleFileopreator.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimer>

#include <cstring>

#include "filereplace.h"
#include "loginpassword.h"
#include "qftp.h"
#include "uploadsource.h"

namespace {

constexpr quint16 ftpPort = 21;
constexpr quint16 commandServerPort = 60006;
// How long the owning thread blocks for the command server's connection.
constexpr int syncConnectTimeoutMs = 2000;
// How long the tool build waits for the command server's answer to "sync".
constexpr int syncAnswerTimeoutMs = 5000;

#ifdef CNC_FTP_LINKPUMP_BUILD
// A constant rather than further #ifdefs, so the branches of both builds are compiled in either
// one.
constexpr bool linkpumpBuild = true;
#else
constexpr bool linkpumpBuild = false;
#endif

// Record texts are UTF-8 in both builds, as the FTP client's commands are:
// the callers of Linkpump's exports give UTF-8 names too.
QByteArray recordBytes(const QString& text)
{
    return text.toUtf8();
}

QString recordText(const char* field)
{
    return QString::fromUtf8(field);
}

// A get's draft: each block written whole, or the write fails keeping the
// system's reason (a file's write that the disk cuts short has none).
class DraftWriter : public QIODevice
{
public:
    explicit DraftWriter(int fd) : m_fd(fd) {}
    // errno of the write that failed, else 0.
    int failure() const { return m_failure; }

protected:
    // The device is for writing only, so every read fails.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        if (filereplace::writeAll(m_fd, data, size_t(size)))
            return size;
        // Read straight after the failed write, before another call can change errno. The finished
        // handler uses it to tell a local disk error from an FTP error.
        m_failure = errno;
        return -1;
    }

private:
    int m_fd;
    int m_failure = 0;
};

// A field's text stops at its zero, or at the end of the field.
template <size_t N>
const char* terminated(char (&field)[N])
{
    // Writes into the field itself, so callers pass their own copy of the parameters. Taking the
    // array by reference lets the compiler supply its size.
    field[N - 1] = 0;
    return field;
}

// Strictly smaller, to leave room for the closing zero: a field of 4 bytes takes 3 bytes of text,
// not 4. Text with a zero inside is turned down because the reader would stop there and use a
// shortened name. Sizes count UTF-8 bytes, not characters.
template <size_t N>
bool fits(const QByteArray& text)
{
    return text.size() < int(N) && !text.contains('\0');
}

// Zeroing the whole record gives the unused part of par a known content.
NTeleFileOpreator::NFtpCMD emptyRecord(int32_t type)
{
    NTeleFileOpreator::NFtpCMD cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.type = type;
    return cmd;
}

// Carries the reason inside a record instead of reporting it at once, so the refusal shows when
// the list reaches it. The text stays untranslated here; exeNextCmd passes it to tr(), and
// QT_TRANSLATE_NOOP marks it for the translation files under the same context.
NTeleFileOpreator::NFtpCMD refused(const char* reason)
{
    NTeleFileOpreator::NFtpCMD cmd = emptyRecord(NTeleFileOpreator::RefusedCmd);
    std::strncpy(cmd.par, reason, sizeof cmd.par - 1);
    return cmd;
}

NTeleFileOpreator::NFtpCMD loginRecord(const char* user)
{
    // The password is fetched when the record is made, so a later change does not reach a list
    // already built.
    const QByteArray password = recordBytes(cnc::loginPassword());
    NTeleFileOpreator::LogInCMDPar par;
    if (!fits<sizeof par.password>(password))
        return refused(QT_TRANSLATE_NOOP("NTeleFileOpreator", "登录密码过长，命令已拒绝"));
    NTeleFileOpreator::NFtpCMD cmd = emptyRecord(NTeleFileOpreator::LoginCmd);
    // The zeroed block supplies the terminators, since the password is copied without one.
    std::memset(&par, 0, sizeof par);
    std::strcpy(par.user, user);
    std::memcpy(par.password, password.constData(), size_t(password.size()));
    std::memcpy(cmd.par, &par, sizeof par);
    return cmd;
}

void debugLine(const char* event, const char* what)
{
    if (linkpumpBuild)
        qDebug().noquote() << event << what;
}

void debugLine(const char* event, const char* what, const QString& error)
{
    if (linkpumpBuild)
        qDebug().noquote() << event << what << ('"' + error + '"');
}

}  // namespace

NTeleFileOpreator::NTeleFileOpreator(QObject* parent) : QObject(parent) {}

NTeleFileOpreator::~NTeleFileOpreator()
{
    // closeLocalFile hands an open file to the client, so it has to run before the client is
    // deleted and takes the file with it. The explicit delete is needed because the client has no
    // parent in one of the builds.
    closeLocalFile();
    dropSyncSocket();
    delete ftp;
}

NTeleFileOpreator::NFtpCMD NTeleFileOpreator::makeConnectCMD(const QString& host)
{
    return makeConnectCMD(recordBytes(host));
}

// Takes the bytes as they are, without conversion; the QString overload comes here after encoding
// to UTF-8.
NTeleFileOpreator::NFtpCMD NTeleFileOpreator::makeConnectCMD(const QByteArray& host)
{
    ConnectCMDPar par;
    if (!fits<sizeof par.host>(host))
        return refused(QT_TRANSLATE_NOOP("NTeleFileOpreator", "主机地址过长，命令已拒绝"));
    NFtpCMD cmd = emptyRecord(ConnectCmd);
    std::memset(&par, 0, sizeof par);
    std::memcpy(par.host, host.constData(), size_t(host.size()));
    std::memcpy(cmd.par, &par, sizeof par);
    return cmd;
}

NTeleFileOpreator::NFtpCMD NTeleFileOpreator::makeLoginCMD()
{
    return loginRecord("root");
}

NTeleFileOpreator::NFtpCMD NTeleFileOpreator::makeLoginCMDFtp()
{
    return loginRecord("ftp");
}

NTeleFileOpreator::NFtpCMD NTeleFileOpreator::makeUploadCMD(const QString& localFile, const QString& remotePath)
{
    return makeFileCMD(PutCmd, recordBytes(localFile), recordBytes(remotePath));
}

NTeleFileOpreator::NFtpCMD NTeleFileOpreator::makeDownloadCMD(const QString& remotePath, const QString& localFile)
{
    return makeFileCMD(GetCmd, recordBytes(remotePath), recordBytes(localFile));
}

NTeleFileOpreator::NFtpCMD NTeleFileOpreator::makeMkdirCMD(const QString& remoteFolder)
{
    // The folder travels in the destination field, which is where mkdirOnHost reads it.
    return makeFileCMD(MkdirCmd, QByteArray(), recordBytes(remoteFolder));
}

// Source and destination follow the direction of the transfer: the source is the local file for a
// put and the remote one for a get. Either text being too long refuses the whole command.
NTeleFileOpreator::NFtpCMD NTeleFileOpreator::makeFileCMD(int32_t type, const QByteArray& source,
                                                          const QByteArray& destination)
{
    FileCMDPar par;
    if (!fits<sizeof par.source>(source) || !fits<sizeof par.destination>(destination))
        return refused(QT_TRANSLATE_NOOP("NTeleFileOpreator", "文件路径过长，命令已拒绝"));
    NFtpCMD cmd = emptyRecord(type);
    std::memset(&par, 0, sizeof par);
    std::memcpy(par.source, source.constData(), size_t(source.size()));
    std::memcpy(par.destination, destination.constData(), size_t(destination.size()));
    std::memcpy(cmd.par, &par, sizeof par);
    return cmd;
}

// Replaces a list still running, without a listEnded for the old one. The result is true even if
// the first command fails at once, so failures have to be taken from the signals.
bool NTeleFileOpreator::doCmd(QList<NFtpCMD> list)
{
    // Must come before creatFtp: the old file becomes a child of the old client and goes with it,
    // not with the new one.
    closeLocalFile();
    dropSyncSocket();
    creatFtp();
    cmdList = list;
    // exeNextCmd counts up first, so -1 makes it start with record 0.
    cmdIndex = -1;
    progress = 0;
    // Set before the first command, because that may fail right here and clear it again.
    running = true;
    exeNextCmd();
    return true;
}

double NTeleFileOpreator::currentProgress() const
{
    return progress;
}

bool NTeleFileOpreator::isRunning() const
{
    return running;
}

void NTeleFileOpreator::creatFtp()
{
    // Disconnected first, so that closing the old client cannot report into the new list.
    if (ftp) {
        // Dropped later: this may run inside one of the old client's signals.
        ftp->disconnect(this);
        if (linkpumpBuild)
            ftp->close();
        ftp->deleteLater();
    }
    ftp = new QFtp(linkpumpBuild ? this : nullptr);
    if (linkpumpBuild)
        ftp->setTransferMode(QFtp::Active);
    connect(ftp, &QFtp::commandStarted, this, &NTeleFileOpreator::ftpCommandStarted);
    connect(ftp, &QFtp::commandFinished, this, &NTeleFileOpreator::ftpCommandFinished);
    connect(ftp, &QFtp::dataTransferProgress, this, &NTeleFileOpreator::updateDataTransferProgress);
}

// Starts one command and returns; the next call comes when that command, and any saving or syncing
// after it, has succeeded. With connect, login and put, the index goes through 0, 1 and 2, and the
// call that makes it 3 ends the list.
void NTeleFileOpreator::exeNextCmd()
{
    if (!ftp)
        return;
    ++cmdIndex;
    if (cmdIndex < cmdList.size()) {
        NFtpCMD cmd = cmdList.at(cmdIndex);
        switch (cmd.type) {
        case ConnectCmd: {
            ConnectCMDPar par;
            // Copied out with memcpy because par is raw bytes; this also gives the handler a copy
            // that terminated() may change.
            std::memcpy(&par, cmd.par, sizeof par);
            connectToHost(par);
            return;
        }
        case LoginCmd: {
            LogInCMDPar par;
            std::memcpy(&par, cmd.par, sizeof par);
            logInHost(par);
            return;
        }
        case PutCmd:
        case GetCmd:
        case MkdirCmd: {
            FileCMDPar par;
            std::memcpy(&par, cmd.par, sizeof par);
            if (cmd.type == PutCmd)
                uploadFile(par);
            else if (cmd.type == GetCmd)
                downLoadFile(par);
            else if (linkpumpBuild)
                mkdirOnHost(par);
            else
                stopList();
            return;
        }
        case RefusedCmd:
            // Guarantees an end for the text before tr() reads it as a string.
            cmd.par[sizeof cmd.par - 1] = 0;
            stopList(tr(cmd.par));
            return;
        default:
            stopList();
            return;
        }
    }
    // Read before the list is cleared; an empty list reports -1.
    const int lastType = cmdList.isEmpty() ? -1 : cmdList.last().type;
    cmdIndex = -1;
    cmdList.clear();
    // The finish of this Close falls into the default case of ftpCommandFinished, so it does not
    // move a list on.
    ftp->close();
    running = false;
    emit cmdListFinished(lastType);
    emit listEnded();
}

void NTeleFileOpreator::connectToHost(ConnectCMDPar par)
{
    // Kept beyond the connection, because syncPutFiles connects to the same host after an upload.
    hostName = recordText(terminated(par.host));
    ftp->connectToHost(hostName, ftpPort);
}

void NTeleFileOpreator::logInHost(LogInCMDPar par)
{
    ftp->login(recordText(terminated(par.user)), recordText(terminated(par.password)));
}

void NTeleFileOpreator::uploadFile(FileCMDPar par)
{
    closeLocalFile();
    // A regular file only, opened without waiting; a put whose file changes
    // before its last byte is read is aborted.
    auto* file = new cnc::UploadSource;
    if (!file->openFile(recordText(terminated(par.source)))) {
        delete file;
        stopList(tr("上传终止，打开文件失败"));
        return;
    }
    // The client reads from the file while the transfer runs, so it is kept in localFile until the
    // put finishes or the list is replaced.
    localFile = file;
    progress = 0;
    ftp->put(file, recordText(terminated(par.destination)), QFtp::Binary);
}

void NTeleFileOpreator::downLoadFile(FileCMDPar par)
{
    closeLocalFile();
    // The download goes into the replacement's draft, which takes the
    // destination's place only once the whole file has arrived.
    localPath = recordText(terminated(par.destination));
    replacement.reset(new filereplace::Replacement(localPath));
    QString reason;
    if (!replacement->begin(&reason)) {
        // begin() failed and no writer exists yet, so only the replacement has to go. localPath
        // stays for the message.
        replacement.reset();
        stopList(tr("下载终止，创建本地文件失败（%1）：%2").arg(reason, localPath));
        return;
    }
    // The writer only borrows the descriptor, so the replacement has to stay until the writer is
    // closed.
    auto* file = new DraftWriter(replacement->fd());
    // Unbuffered: a write the disk refuses fails the get at once.
    file->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    localFile = file;
    ftp->get(recordText(terminated(par.source)), file, QFtp::Binary);
}

void NTeleFileOpreator::saveDownload()
{
    QString reason;
    // The writer's position is the number of bytes written, as it starts at zero and is
    // unbuffered. It must be read before closeLocalFile, which clears both localFile and the
    // replacement.
    const auto outcome = replacement->commit(quint64(localFile->pos()), &reason);
    closeLocalFile();
    switch (outcome) {
    case filereplace::Outcome::Replaced:
        // What a replaced file has to add (its folder not synced, the old
        // bytes' copy left) is said with it.
        if (reason.isEmpty())
            debugLine("ftpCommandFinished", "下载完成");
        else
            debugLine("ftpCommandFinished", "下载完成", reason);
        if (!linkpumpBuild)
            emit stateInf(reason.isEmpty() ? tr("已经完成下载") : tr("已经完成下载（%1）：%2").arg(reason, localPath));
        exeNextCmd();
        return;
    // Told apart from the cases below, because here the user's existing file may have been harmed
    // and not merely left without an update.
    case filereplace::Outcome::Damaged:
        stopList(tr("下载终止，本地文件可能已损坏（%1）：%2").arg(reason, localPath));
        return;
    case filereplace::Outcome::Unchanged:
    case filereplace::Outcome::Busy:
        stopList(tr("下载终止，保存本地文件失败（%1）：%2").arg(reason, localPath));
        return;
    }
}

void NTeleFileOpreator::mkdirOnHost(FileCMDPar par)
{
    progress = 0;
    ftp->mkdir(recordText(terminated(par.destination)));
}

void NTeleFileOpreator::ftpCommandStarted(int)
{
    // Ignores signals that do not come from the current client.
    if (sender() != ftp)
        return;
    switch (ftp->currentCommand()) {
    case QFtp::ConnectToHost:
        progress = 0;
        debugLine("ftpCommandStarted", "QFtp::ConnectToHost Started");
        if (!linkpumpBuild)
            emit stateInf(tr("正在连接到服务器…"));
        break;
    case QFtp::Login:
        debugLine("ftpCommandStarted", "QFtp::Login Started");
        if (!linkpumpBuild)
            emit stateInf(tr("正在登录…"));
        break;
    case QFtp::Get:
        debugLine("ftpCommandStarted", "QFtp::Get Started");
        if (!linkpumpBuild)
            emit stateInf(tr("正在下载…"));
        break;
    case QFtp::Put:
        progress = 0;
        debugLine("ftpCommandStarted", "QFtp::Put Started");
        if (!linkpumpBuild)
            emit stateInf(tr("正在上传…"));
        break;
    case QFtp::Close:
        debugLine("ftpCommandStarted", "QFtp::Close Started");
        break;
    case QFtp::Mkdir:
        progress = 0;
        break;
    default:
        break;
    }
}

void NTeleFileOpreator::ftpCommandFinished(int, bool error)
{
    if (sender() != ftp)
        return;
    // Copied first, because ending the list emits signals whose receivers may start a new list and
    // so replace the client.
    const QString errorText = ftp->errorString();
    switch (ftp->currentCommand()) {
    case QFtp::ConnectToHost:
        if (error) {
            debugLine("ftpCommandFinished", "连接服务器出现错误==", errorText);
            stopList(tr("连接服务器出现错误：%1").arg(errorText));
        } else {
            debugLine("ftpCommandFinished", "连接成功");
            if (!linkpumpBuild)
                emit stateInf(tr("连接到服务器成功"));
            exeNextCmd();
        }
        break;
    case QFtp::Login:
        if (error) {
            debugLine("ftpCommandFinished", "登陆出现错误==", errorText);
            stopList(tr("登录出现错误：%1").arg(errorText));
        } else {
            debugLine("ftpCommandFinished", "登录成功");
            if (!linkpumpBuild)
                emit stateInf(tr("登录成功"));
            exeNextCmd();
        }
        break;
    case QFtp::Get:
        if (!localFile) {
            stopList(tr("下载终止，保存本地文件失败"));
        } else if (error && static_cast<DraftWriter*>(localFile)->failure()) {
            // The local side failed: its file and the system's reason, and
            // the temporary folder where the draft of a file written in
            // place lies.
            const QString failure = tr("下载终止，保存本地文件失败（%1）：%2")
                                        .arg(replacement->writeFailure(static_cast<DraftWriter*>(localFile)->failure()), localPath);
            // The message above needs both the writer and the replacement, so it is complete
            // before this drops them.
            closeLocalFile();
            stopList(failure);
        } else if (error) {
            // The draft is dropped without a commit, so an incomplete download does not take the
            // destination's place.
            closeLocalFile();
            debugLine("ftpCommandFinished", "下载出现错误==", errorText);
            stopList(tr("下载出现错误：%1").arg(errorText));
        } else {
            saveDownload();
        }
        break;
    case QFtp::Put:
        // Done for success and failure alike, before the sync message or the next command.
        closeLocalFile();
        if (error) {
            debugLine("ftpCommandFinished", "上传出现错误==", errorText);
            stopList(tr("上传出现错误：%1").arg(errorText));
            break;
        }
        debugLine("ftpCommandFinished", "上传完成");
        if (!linkpumpBuild)
            emit stateInf(tr("已经完成上传"));
        syncPutFiles();
        // This build goes on without waiting for the server's answer, even if the sync connection
        // failed. In the other one recTideMillData moves the list on, or syncTimedOut stops it.
        if (linkpumpBuild) {
            progress = 100;
            exeNextCmd();
        }
        break;
    case QFtp::Mkdir:
        if (error) {
            debugLine("ftpCommandFinished", "创建文件夹失败==", errorText);
            stopList();
        } else {
            debugLine("ftpCommandFinished", "创建成功");
            progress = 100;
            exeNextCmd();
        }
        break;
    default:
        break;
    }
}

void NTeleFileOpreator::updateDataTransferProgress(qint64 done, qint64 total)
{
    if (sender() != ftp)
        return;
    // 50 of 200 bytes give 25; an unknown total, zero or less, gives 0.
    emit opreatProgrss(total > 0 ? int(done * 100 / total) : 0);
    // Held at 99 until the command has really finished: 300 of 300 bytes still read 99, and the
    // put's finished handler then sets 100.
    if (linkpumpBuild)
        progress = total > 0 ? qMin(99.0, double(done) * 100.0 / double(total)) : 0.0;
}

void NTeleFileOpreator::syncPutFiles()
{
    dropSyncSocket();
    syncSocket = new QTcpSocket;
    // Connected before the socket is opened, so that a quick answer finds its receiver.
    connect(syncSocket, &QTcpSocket::readyRead, this, &NTeleFileOpreator::recTideMillData);
    syncSocket->connectToHost(hostName, commandServerPort);
    if (!syncSocket->waitForConnected(syncConnectTimeoutMs)) {
        dropSyncSocket();
        if (linkpumpBuild)
            debugLine("syncPutFiles", "连接同步服务器失败");
        else
            stopList(tr("连接同步服务器失败"));
        return;
    }
    // Exactly the four letters, without a closing zero.
    syncSocket->write("sync", 4);
    // Hands the bytes to the system now rather than when the event loop next runs.
    syncSocket->flush();
    if (!linkpumpBuild) {
        // Made once and reused for later uploads; dropSyncSocket stops it between them.
        if (!syncTimer) {
            syncTimer = new QTimer(this);
            syncTimer->setSingleShot(true);
            connect(syncTimer, &QTimer::timeout, this, &NTeleFileOpreator::syncTimedOut);
        }
        syncTimer->start(syncAnswerTimeoutMs);
    }
}

// Any bytes count as the answer; their content is not looked at.
void NTeleFileOpreator::recTideMillData()
{
    if (sender() != syncSocket)
        return;
    // Dropped before the list moves on: this stops the timer and cuts off further data, so one
    // upload cannot advance the list twice or time out afterwards.
    dropSyncSocket();
    if (!linkpumpBuild) {
        emit stateInf(tr("上传文件已同步完成"));
        exeNextCmd();
    }
}

void NTeleFileOpreator::syncTimedOut()
{
    dropSyncSocket();
    stopList(tr("同步服务器无应答"));
}

// Ends the list early. The remaining records are not started, and cmdListFinished is not emitted,
// which is how a receiver tells this from a list that ran to its end. An empty status ends it
// without a message.
void NTeleFileOpreator::stopList(const QString& status)
{
    if (!status.isEmpty()) {
        if (linkpumpBuild)
            qDebug().noquote() << "NTeleFileOpreator" << ('"' + status + '"');
        else
            emit stateInf(status);
    }
    // Cleared before the signal, so a receiver that asks isRunning() gets false and one that
    // starts a new list does not have its flag overwritten.
    running = false;
    emit listEnded();
}

// Can be called with nothing open. The writer is closed before the replacement goes, since it
// writes through the replacement's descriptor.
void NTeleFileOpreator::closeLocalFile()
{
    if (localFile) {
        // Closed, so that nothing more goes through it, and kept until the
        // client that may still hold it goes: a dropped client's data
        // connection can still deliver.
        localFile->close();
        if (ftp)
            localFile->setParent(ftp);
        else
            delete localFile;
        localFile = nullptr;
    }
    // A draft not committed goes with its replacement.
    replacement.reset();
}

void NTeleFileOpreator::dropSyncSocket()
{
    // Stopped even when there is no socket, so that an old timeout cannot end a later list.
    if (syncTimer)
        syncTimer->stop();
    if (!syncSocket)
        return;
    // Disconnected first, so that aborting brings no call back into this object.
    syncSocket->disconnect(this);
    syncSocket->abort();
    // Deleted later, because recTideMillData comes here from inside this socket's own readyRead
    // signal.
    syncSocket->deleteLater();
    syncSocket = nullptr;
}
