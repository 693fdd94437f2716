/*
 * Runs one SSH connection with an SFTP channel on it and turns file requests into channel jobs.
 * connect2Host makes the connection, its connected signal leads to the channel, and onLine goes
 * out once that is initialized. A request stores its job id with a Kind in m_jobs;
 * handleJobFinished looks the id up there to choose what follows and whether a jobFinished is due.
 * Rows of a listing gather in m_listing and replace lsDirInfoList when it ends, and the name
 * lookups read that list.
 */
#include "nsftp.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>

#include <iostream>

Q_LOGGING_CATEGORY(nsftpLog, "      nsftp")

namespace {

void errorLine(const QString& text)
{
    std::cerr << text.toLocal8Bit().constData() << std::endl;
}

QString unexpected(int state, const char* function, const char* tail = " in function ")
{
    return QStringLiteral("Unexpected state ") + QString::number(state) + QLatin1String(tail)
        + QLatin1String(function);
}

}  // namespace

NSftp::NSftp()
{
    // Registered by name so that these types can be carried by queued signals.
    qRegisterMetaType<NSftp::JobInf>("NSftp::JobInf");
    qRegisterMetaType<QList<NSftp::JobInf>>("QList<NSftp::JobInf>");
    // Neither timer runs yet: once started, the poll repeats every two seconds, while the reply
    // timer fires once per start.
    m_pollTimer.setInterval(2000);
    connect(&m_pollTimer, &QTimer::timeout, this, &NSftp::onuplatePackTmrout);
    m_cmdReplyTimer.setSingleShot(true);
    connect(&m_cmdReplyTimer, &QTimer::timeout, this, &NSftp::commandReplyTimeout);
}

NSftp::~NSftp()
{
    // The connection goes first, while the channel handle is still held.
    if (m_connection)
        QObject::disconnect(m_connection, nullptr, this, nullptr);
    // Signals sent while the connection is torn down must not run slots of an object that is being
    // destroyed.
    if (m_channel)
        QObject::disconnect(m_channel.data(), nullptr, this, nullptr);
    delete m_connection;
}

bool NSftp::isControllerHost(const QString& host)
{
    return host.contains(QLatin1String("192.168."));
}

// Accepts a name only as a single path component, so "a/b", ".." and "C:x" are refused. The colon
// counts because Windows reads it as a drive or stream mark.
bool NSftp::isSafeLocalName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains('/') && !name.contains('\\') && !name.contains(':');
}

// An earlier connection is taken down before the new one is made, so none
// of its late signals reaches the new session.
void NSftp::dropConnection()
{
    if (m_channel) {
        QObject::disconnect(m_channel.data(), nullptr, this, nullptr);
        m_channel.reset();
    }
    if (m_connection) {
        // Cut before disconnectFromHost, so that replacing a connection does not reach
        // handleDisconnected and emit offLine.
        QObject::disconnect(m_connection, nullptr, this, nullptr);
        m_connection->disconnectFromHost();
        delete m_connection;
        m_connection = nullptr;
    }
    // Job ids belong to the dropped channel; an entry left here could be taken for a job of the
    // next one. The jobs forgotten this way get no jobFinished.
    m_jobs.clear();
    m_removalListings.clear();
    m_removalEntries.clear();
    m_removalPending.clear();
    m_removalFailed.clear();
    m_removalParent.clear();
    m_upload = Batch();
    m_download = Batch();
    m_removal = Batch();
    downloadPending = false;
}

void NSftp::connect2Host(const QSsh::SshConnectionParameters& parameters)
{
    dropConnection();
    m_parameters = parameters;
    // Made without a parent: dropConnection and the destructor delete it.
    m_connection = new QSsh::SshConnection(parameters);
    connect(m_connection, &QSsh::SshConnection::connected, this, &NSftp::handleConnected);
    connect(m_connection, &QSsh::SshConnection::error, this, &NSftp::handleError);
    connect(m_connection, &QSsh::SshConnection::disconnected, this, &NSftp::handleDisconnected);
    if (parameters.host.contains(QLatin1String("192.168")))
        emit sftpInfAvaliable(QStringLiteral("Connecting to host ") + parameters.host + QStringLiteral("..."));
    else
        emit sftpInfAvaliable(QStringLiteral("Connecting to cloud server ..."));
    // handleConnected accepts only this state, so it is set before the attempt starts.
    m_state = Connecting;
    m_connection->connectToHost();
}

void NSftp::handleConnected()
{
    if (m_state != Connecting) {
        errorLine(unexpected(m_state, "void NSftp::handleConnected()") + '.');
        return;
    }
    emit sftpInfAvaliable(QStringLiteral("Connected. Initializing SFTP channel..."));
    if (m_channel)
        QObject::disconnect(m_channel.data(), nullptr, this, nullptr);
    m_channel = m_connection->createSftpChannel();
    QSsh::SftpChannel* c = m_channel.data();
    connect(c, &QSsh::SftpChannel::initialized, this, &NSftp::handleChannelInitialized);
    connect(c, &QSsh::SftpChannel::channelError, this, &NSftp::handleChannelInitializationFailure);
    connect(c, &QSsh::SftpChannel::finished, this, &NSftp::handleJobFinished);
    connect(c, &QSsh::SftpChannel::notice, this, &NSftp::reportNotice);
    connect(c, &QSsh::SftpChannel::fileInfoAvailable, this, &NSftp::handleFileInfo);
    connect(c, &QSsh::SftpChannel::downDirAllFileSig, this, &NSftp::handleDirAllFile);
    connect(c, &QSsh::SftpChannel::closed, this, &NSftp::handleChannelClosed);
    // Connected means that the SSH link is up, not that the channel can take jobs; onLine tells
    // that. handleChannelInitialized insists on this state, so it is set before initialize().
    m_state = Connected;
    c->initialize();
}

void NSftp::handleChannelInitialized()
{
    if (m_state != Connected) {
        errorLine(unexpected(m_state, "void NSftp::handleChannelInitialized()", "in function ") + '.');
        if (m_connection)
            m_connection->disconnectFromHost();
        return;
    }
    emit onLine();
    emit sftpInfAvaliable(QStringLiteral("Channel Initialized."));
}

void NSftp::handleChannelInitializationFailure(const QString& reason)
{
    emit sftpInfAvaliable(QStringLiteral("Could not initialize SFTP channel.") + reason);
    if (m_connection)
        m_connection->disconnectFromHost();
    emit offLine();
}

void NSftp::handleError()
{
    const QString text = m_connection ? m_connection->errorString() : QString();
    errorLine(QStringLiteral("Encountered SSH error: ") + text + '.');
    // Marks a disconnected signal that follows as expected. handleDisconnected then emits offLine
    // again, so slots connected to it must bear a repeat.
    m_state = Disconnected;
    emit sftpInfAvaliable(QStringLiteral("Encountered SSH error: ") + text);
    emit offLine();
}

void NSftp::handleDisconnected()
{
    // The state is already Disconnected when this client ended the session or an error did; in
    // another state the link dropped unannounced, and a line goes to stderr instead.
    if (m_state == Disconnected)
        emit sftpInfAvaliable(QStringLiteral("Connection closed."));
    else
        errorLine(unexpected(m_state, "void NSftp::handleDisconnected()"));
    emit offLine();
}

void NSftp::handleChannelClosed()
{
    errorLine(unexpected(m_state, "void NSftp::handleChannelClosed()") + '.');
    m_state = Disconnected;
    if (m_connection)
        m_connection->disconnectFromHost();
}

void NSftp::disconnectFromHost()
{
    // Only the channel is silenced, so that handleChannelClosed does not report a wanted close as
    // unexpected. The connection's signals stay, and handleDisconnected still emits offLine.
    if (m_channel)
        QObject::disconnect(m_channel.data(), nullptr, this, nullptr);
    m_state = Disconnected;
    if (m_connection)
        m_connection->disconnectFromHost();
}

void NSftp::handleDirAllFile(QList<QSsh::SftpFileInfo> entries)
{
    qCDebug(nsftpLog) << "handleDirAllFile" << entries.size();
}

void NSftp::reportError(const QString& text)
{
    qCWarning(nsftpLog).noquote() << text;
    emit sftpInfAvaliable(QStringLiteral("Error: ") + text);
}

// What a job that succeeded has to say of it (a download whose folder could
// not be synced, say): the user reads it in the log.
void NSftp::reportNotice(QSsh::SftpJobId, const QString& text)
{
    qCWarning(nsftpLog).noquote() << text;
    emit sftpInfAvaliable(QStringLiteral("Warning: ") + text);
}

// The end of an operation that started no job, reported once the caller has
// its result.
void NSftp::finishLater(const QString& error)
{
    // With this object as the context, the queued call is dropped if the client is deleted first.
    QMetaObject::invokeMethod(this, [this, error] { emit jobFinished(QSsh::SftpInvalidJob, error); },
                              Qt::QueuedConnection);
}

// Completion is matched by job id: a job another user of the channel started
// (the transfer list's stat jobs) ends nothing of this client.
void NSftp::handleJobFinished(QSsh::SftpJobId job, const QString& error)
{
    qCDebug(nsftpLog) << "         ******************************* NSftp:handleJobFinished! m_state=" << m_state;
    const auto it = m_jobs.find(job);
    if (it == m_jobs.end()) {
        // A foreign job is passed on only as singleJobFinished. The comparison depends on the
        // order in which the states are declared.
        if (m_state > Connected)
            emit singleJobFinished(job);
        return;
    }
    const Kind kind = it.value();
    // Removed before the switch, as the signals emitted there can lead a slot to start a job and
    // change m_jobs; the iterator must not be used after that.
    m_jobs.erase(it);
    if (!error.isEmpty() && kind != Kind::RemovalListing)
        reportError(error);
    switch (kind) {
    case Kind::Upload:
        syncFile();
        // The installation is followed once every file of the package arrived.
        if (!error.isEmpty())
            m_packageUpload = false;
        batchJobDone(m_upload, job, error);
        // Checked after batchJobDone has taken this job out: with three files, the first two ends
        // leave jobs in the batch and the third starts updatePack, unless a failure has cleared
        // the flag.
        if (m_packageUpload && m_upload.jobs.isEmpty())
            updatePack();
        break;
    case Kind::Download:
        batchJobDone(m_download, job, error);
        downloadPending = !m_download.jobs.isEmpty();
        break;
    case Kind::Removal:
        syncFile();
        removalJobDone(job, error);
        break;
    case Kind::RemovalListing:
        removalListingDone(job, error);
        break;
    case Kind::CreateDir:
    case Kind::CreateFile:
    case Kind::Rename:
        syncFile();
        emit jobFinished(job, error);
        break;
    case Kind::List:
        // An older listing still gets its jobFinished but leaves the rows alone. The latest one
        // publishes its rows even after an error, with the entries received so far.
        if (job == lsDirJob)
            endListing();
        emit jobFinished(job, error);
        break;
    }
    emit singleJobFinished(job);
}

// A batch ends with one jobFinished under batch.id, after its last job. If two of three jobs fail,
// their texts arrive joined by a newline; an empty text means that none failed.
void NSftp::batchJobDone(Batch& batch, QSsh::SftpJobId job, const QString& error)
{
    const QString item = batch.jobs.take(job);
    if (!error.isEmpty())
        batch.errors << error;
    qCDebug(nsftpLog) << "outstanding jobs:" << batch.jobs.size() << item;
    if (batch.jobs.isEmpty())
        finishBatch(batch);
}

void NSftp::finishBatch(Batch& batch)
{
    // The texts are taken out before the signal, so that a batch started from a connected slot
    // does not inherit them.
    const QString error = batch.errors.join('\n');
    batch.errors.clear();
    emit jobFinished(batch.id, error);
}

QSsh::SftpJobId NSftp::listPath(QString path)
{
    qCDebug(nsftpLog) << "QSsh::SftpJobId NSftp::listPath(QString)" << path;
    // findTeleFineInfo joins this path and a name directly, so the slash must be there.
    if (!path.endsWith('/'))
        path += '/';
    lsDirJob = m_channel ? m_channel->listDirectory(path) : 0;
    // Entries of an earlier unfinished listing are discarded; later ones from it no longer match
    // lsDirJob in handleFileInfo.
    m_listing.clear();
    m_listingPath = path;
    m_state = Listing;
    if (lsDirJob) {
        m_jobs.insert(lsDirJob, Kind::List);
    } else {
        // Without a channel the rows are emptied at once, while the error follows from the event
        // loop, after the caller has received 0.
        endListing();
        finishLater(QStringLiteral("Not connected"));
    }
    qCDebug(nsftpLog) << "######################### jobId=" << lsDirJob;
    return lsDirJob;
}

// The rows the remote pane shows change only when a listing ends.
void NSftp::endListing()
{
    lsDirInfoList = m_listing;
    lsDirPath = m_listingPath;
    m_listing.clear();
}

void NSftp::handleFileInfo(QSsh::SftpJobId job, const QList<QSsh::SftpFileInfo>& entries)
{
    qCDebug(nsftpLog) << "handleFileInfo() job=" << job << " lsDirJob=" << lsDirJob << "m_state=" << m_state;
    // Entries read for a removal are gathered per job and kept out of the rows shown.
    if (m_removalListings.contains(job)) {
        m_removalEntries[job] += entries;
        return;
    }
    // lsDirJob keeps its value after the listing ends, so m_jobs is asked as well whether the job
    // still runs.
    if (job == lsDirJob && m_jobs.contains(job)) {
        m_listing += entries;
        qCDebug(nsftpLog) << "handleFileInfo.size = " << m_listing.size();
        return;
    }
    if (m_state != Listing)
        errorLine(QStringLiteral("Error: Unexpected file info in state ") + QString::number(m_state) + '.');
}

// Looks only at the last ended listing; the server is not asked.
bool NSftp::hasFileName(QString name) const
{
    for (const QSsh::SftpFileInfo& info : lsDirInfoList) {
        if (info.name == name)
            return true;
    }
    return false;
}

// The path must be complete: with lsDirPath "/srv/", the entry "a.txt" is found as "/srv/a.txt".
// When nothing matches, the result has type unknown and holds the whole path as its name.
QSsh::SftpFileInfo NSftp::findTeleFineInfo(QString path) const
{
    for (const QSsh::SftpFileInfo& info : lsDirInfoList) {
        if (lsDirPath + info.name == path)
            return info;
    }
    QSsh::SftpFileInfo none;
    none.name = path;
    none.type = QSsh::FileTypeUnknown;
    none.size = 0;
    none.sizeValid = false;
    none.permissionsValid = false;
    return none;
}

bool NSftp::hasLocalFile(QString path) const
{
    const QFileInfo info(path);
    // exists() follows a link and is false when its target is gone; isSymLink() still finds the
    // link that occupies the name.
    return info.exists() || info.isSymLink();
}

// Returns 0 when no job was started. A declined question emits jobCanceled before the return, with
// no jobFinished after it; a missing channel gives a queued jobFinished instead.
QSsh::SftpJobId NSftp::creatItem(const QString& path, bool dir)
{
    // "/srv/new" gives "new"; without a slash, lastIndexOf is -1 and the whole path is the name.
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    qCDebug(nsftpLog) << "info.fileName()=" << name;
    if (hasFileName(name)) {
        const auto answer = QMessageBox::warning(nullptr, tr("警告"), name + tr(" 已经存在，是否替换？"),
                                                 QMessageBox::Ok | QMessageBox::Cancel);
        if (answer != QMessageBox::Ok) {
            emit jobCanceled();
            return 0;
        }
    }
    if (!m_channel) {
        finishLater(QStringLiteral("Not connected"));
        return 0;
    }
    creatJob = dir ? m_channel->createDirectory(path) : m_channel->createFile(path, QSsh::SftpOverwriteExisting);
    m_jobs.insert(creatJob, dir ? Kind::CreateDir : Kind::CreateFile);
    m_state = dir ? CreatingDir : CreatingFile;
    qCDebug(nsftpLog) << "######################### jobId=" << creatJob;
    return creatJob;
}

QSsh::SftpJobId NSftp::creatFile(QString path)
{
    qCDebug(nsftpLog) << "QSsh::SftpJobId NSftp::creatFile(QString)" << "m_channel->createFile=" << path;
    return creatItem(path, false);
}

QSsh::SftpJobId NSftp::creatDirs(QString path)
{
    qCDebug(nsftpLog) << "QSsh::SftpJobId NSftp::creatDirs(QString)" << "m_channel->createDirectory=" << path;
    return creatItem(path, true);
}

QSsh::SftpJobId NSftp::renameFileOrDir(const QString& oldPath, const QString& newPath)
{
    qCDebug(nsftpLog) << "QSsh::SftpJobId NSftp::renameFileOrDir(const QString&, const QString&)"
                      << "oldPath=" << oldPath << "->newPath=" << newPath;
    if (!m_channel) {
        finishLater(QStringLiteral("Not connected"));
        return 0;
    }
    renameJob = m_channel->renameFileOrDirectory(oldPath, newPath);
    m_jobs.insert(renameJob, Kind::Rename);
    // Records the latest request only; the end of the job is matched by the Kind stored above.
    m_state = Renaming;
    qCDebug(nsftpLog) << "######################### jobId=" << renameJob;
    return renameJob;
}
