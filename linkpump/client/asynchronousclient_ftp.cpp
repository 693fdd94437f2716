// FTP transfers to the controller: program and PLC files into a channel's
// folder, one file into a given folder, a system update file, a new folder.

#include "asynchronousclient.h"
#include "ownloopthread.h"

#include <QDebug>
#include <QMutexLocker>
#include <QStringList>

namespace {

using Record = NTeleFileOpreator::NFtpCMD;

constexpr int32_t firstChannel = 1;
// Two digits at most, which keeps the folder number built by channelFolder at four digits.
constexpr int32_t lastChannel = 99;

QByteArray text(const char* value)
{
    // A null pointer becomes an empty array, so the callers need no null test of their own.
    return QByteArray(value ? value : "");
}

// The channel's PLC (type 0) or program (type 1) folder on the controller.
QByteArray channelFolder(int32_t type, int32_t channel)
{
    // Channel 7 with type 0 gives "/orva/usr/sys0007/plc/". Any type but 0 means the program
    // folder, so the caller checks the type first.
    const QByteArray prefix = channel < 10 ? "/orva/usr/sys000" : "/orva/usr/sys00";
    return prefix + QByteArray::number(channel) + (type == 0 ? "/plc/" : "/program/");
}

// The text after the last path separator.
QByteArray fileName(const QByteArray& path)
{
    const int cut = qMax(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    // Without a separator cut is -1 and the whole path is kept; a path ending in a separator gives
    // an empty name.
    return path.mid(cut + 1);
}

}  // namespace

// Takes local paths one to a line, with either line ending. The whole list is checked before
// anything starts, so one bad entry means that no file is sent.
int32_t AsynchronousClient::ftpUploadFile(int32_t type, int32_t channel, const char* fileList, const char* ip)
{
    if (channel < firstChannel || channel > lastChannel)
        return 1;
    QList<Record> puts;
    QStringList paths;
    for (QByteArray part : text(fileList).split('\n')) {
        if (part.endsWith('\r'))
            part.chop(1);
        // The first empty line ends the list, be it the one after a final line break or one in the
        // middle; paths behind it are not sent.
        if (part.isEmpty())
            break;
        if (type != 0 && type != 1)
            return 1;
        const QByteArray destination = channelFolder(type, channel) + fileName(part);
        paths.append(QString::fromUtf8(destination));
        puts.append(NTeleFileOpreator::makeFileCMD(NTeleFileOpreator::PutCmd, part, destination));
    }
    qDebug() << "tPathList.size==" << paths.size();
    for (int i = 0; i < paths.size(); ++i)
        qDebug() << "tPathList[" << i << "]==" << paths.at(i);
    return startFtpList(ip, false, puts);
}

// The folder and the file name are joined as they are, so destination must bring its own closing
// separator.
int32_t AsynchronousClient::ftpUploadFileDes(const char* source, const char* destination, const char* ip)
{
    const QByteArray local = text(source);
    return startFtpList(ip, false,
                        {NTeleFileOpreator::makeFileCMD(NTeleFileOpreator::PutCmd, local,
                                                        text(destination) + fileName(local))});
}

int32_t AsynchronousClient::ftpUpdateSystem(const char* source, const char* ip)
{
    const QByteArray local = text(source);
    return startFtpList(ip, true,
                        {NTeleFileOpreator::makeFileCMD(NTeleFileOpreator::PutCmd, local,
                                                        "updata/" + fileName(local))});
}

int32_t AsynchronousClient::ftpMkdir(const char* folder, const char* ip)
{
    return startFtpList(ip, false, {NTeleFileOpreator::makeMkdirCMD(QString::fromUtf8(text(folder)))});
}

// The lock keeps startFtpList from swapping the operator while its progress is read. Before the
// first transfer the answer is 0.0.
double AsynchronousClient::getFtpUploadFileProgress()
{
    QMutexLocker lock(&ftpMutex);
    return ftpOperator ? ftpOperator->currentProgress() : 0.0;
}

// Puts connect and login before the transfers and starts them on a fresh operator. A 0 means that
// the list was handed over, not that the transfers succeeded.
int32_t AsynchronousClient::startFtpList(const char* ip, bool ftpAccount,
                                         const QList<NTeleFileOpreator::NFtpCMD>& transfers)
{
    QMutexLocker lock(&ftpMutex);
    QByteArray address = text(ip);
    if (address.isEmpty())
        address = connectedIp;
    QList<Record> list;
    list << NTeleFileOpreator::makeConnectCMD(address)
         << (ftpAccount ? NTeleFileOpreator::makeLoginCMDFtp() : NTeleFileOpreator::makeLoginCMD()) << transfers;
    // A text too long for its field is refused here, before anything runs.
    for (const Record& record : list) {
        // Checked before the old operator is retired, so a refused list leaves a running transfer
        // untouched.
        if (record.type == NTeleFileOpreator::RefusedCmd) {
            qDebug().noquote() << "NTeleFileOpreator" << ('"' + QString::fromUtf8(record.par) + '"');
            return 1;
        }
    }
    retireFtpOperator(ftpOperator);
    auto* runner = new NTeleFileOpreator;
    QThread* loop = ownloop::serving();
    ftpOperator = runner;
    // On the serving thread itself the list is started directly. Otherwise the runner must be
    // moved first, since a queued call runs in the thread its object lives in.
    if (loop == QThread::currentThread()) {
        runner->doCmd(list);
    } else {
        runner->moveToThread(loop);
        // The list is captured by value because the local one is gone by the time the call runs.
        QMetaObject::invokeMethod(runner, [runner, list] { runner->doCmd(list); }, Qt::QueuedConnection);
    }
    return 0;
}

// Lets an operator finish its list before it is deleted; an idle one goes at once. The call is
// queued even from the runner's own thread, so the deletion never happens inside the caller.
void AsynchronousClient::retireFtpOperator(NTeleFileOpreator* runner)
{
    if (!runner)
        return;
    // Looked at in the runner's own thread, where its list runs.
    QMetaObject::invokeMethod(
        runner,
        [runner] {
            if (runner->isRunning())
                QObject::connect(runner, &NTeleFileOpreator::listEnded, runner, &QObject::deleteLater);
            else
                runner->deleteLater();
        },
        Qt::QueuedConnection);
}
