/*
 * Runs an SSH connection on a thread of its own. Calls from outside are queued as commands by
 * post(); run() takes them in batches and then steps the running jobs in turn, so closes and new
 * jobs get in between steps. The session, the SFTP channels and the jobs are used on the worker
 * thread alone and need no lock; the queue, the socket number and the receivers of signals are
 * shared, under a mutex each. Results go back through toOwner() and toChannel() as queued calls.
 * teardown() ends a connection and leaves the worker ready for another doConnect().
 */
#include "sshworker_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "sftpchannel.h"

// ssh_send_keepalive is declared with the server's functions but asks from
// either side.
#include <libssh/server.h>

namespace QSsh {
namespace Internal {

namespace {

// How long a deleted connection may take to say goodbye before its socket is cut.
constexpr auto politeStop = std::chrono::milliseconds(1500);
// Slices of the TCP connection wait, so a stop is seen quickly.
constexpr int connectSliceMs = 100;

// Compares device and inode, so a duplicate made with fcntl matches its original. A number that is
// closed or negative fails fstat and gives false, which makes teardown() leave it alone.
bool sameFile(int fd, int other)
{
    struct stat a;
    struct stat b;
    return ::fstat(fd, &a) == 0 && ::fstat(other, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QString knownHostsPath(const SshConnectionParameters& p)
{
    if (!p.knownHostsFile.isEmpty())
        return p.knownHostsFile;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/sshKnownHosts");
}

}  // namespace

// The two functions given to the watch use m_fd under m_fdMutex, so setFd() cannot close the
// socket, and its number pass to another file, between the test and the use. The cut is a shutdown
// and not a close: it acts on the socket itself, so it also ends calls blocked on the duplicate
// that libssh holds, and the closing stays with the worker. A time-out of 0 or less counts as 1 s.
SshWorker::SshWorker(SshConnection* owner, const SshConnectionParameters& parameters)
    : m_parameters(parameters), m_owner(owner),
      m_watch(std::chrono::seconds(qMax(1, parameters.timeout)),
              [this] {
                  std::lock_guard<std::mutex> lock(m_fdMutex);
                  return m_fd >= 0 ? trafficOf(m_fd) : Traffic();
              },
              [this] {
                  std::lock_guard<std::mutex> lock(m_fdMutex);
                  if (m_fd >= 0)
                      ::shutdown(m_fd, SHUT_RDWR);
              })
{
    m_thread = std::thread([this] { run(); });
}

SshWorker::~SshWorker()
{
    stop();
}

// The lock is held from the test until the call is queued, so stop() cannot clear m_owner in
// between and let the connection be deleted meanwhile. Qt drops a queued call whose receiver is
// deleted before it runs.
template <class F> void SshWorker::toOwner(F f)
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    if (SshConnection* owner = m_owner)
        QMetaObject::invokeMethod(owner, [owner, f] { f(owner); }, Qt::QueuedConnection);
}

// A call for a channel that was removed is dropped here. f runs later on the channel's thread, so
// the lambdas passed in must capture by value.
template <class F> void SshWorker::toChannel(quint32 id, F f)
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    const auto it = m_sinks.find(id);
    if (it == m_sinks.end())
        return;
    SftpChannel* channel = it->second;
    QMetaObject::invokeMethod(channel, [channel, f] { f(channel); }, Qt::QueuedConnection);
}

void SshWorker::post(std::function<void()> command, bool closes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(std::move(command));
        // Counted under the lock that guards the queue, so the number stays in step with the
        // commands queued so far.
        if (closes)
            m_watch.closeQueued(++m_closes);
    }
    m_wake.notify_one();
}

void SshWorker::connectToHost() { post([this] { doConnect(); }); }

void SshWorker::disconnectFromHost()
{
    post([this] {
        // Without a session nothing is left to end and no disconnected() follows: a failed attempt
        // was already reported by doConnect().
        if (!m_session)
            return;
        // Loops over a copy, because doCloseChannel() erases from m_channels.
        for (const auto& c : std::map<quint32, sftp_session>(m_channels))
            doCloseChannel(c.first, true, QStringLiteral("Connection closed"));
        teardown();
        toOwner([](SshConnection* c) { c->onDisconnected(); });
    }, true);
}

void SshWorker::closeAllChannels()
{
    post([this] {
        for (const auto& c : std::map<quint32, sftp_session>(m_channels))
            doCloseChannel(c.first, true, QStringLiteral("Channel closed"));
    }, true);
}

void SshWorker::addChannel(quint32 id, SftpChannel* channel)
{
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_sinks[id] = channel;
}

// The receiver is erased first, on the caller's thread, so nothing more is queued to the channel
// once this returns. The close that follows on the worker is silent and is not counted for the
// watch.
void SshWorker::removeChannel(quint32 id)
{
    {
        std::lock_guard<std::mutex> lock(m_sinkMutex);
        m_sinks.erase(id);
    }
    post([this, id] { doCloseChannel(id, false, {}); });
}

void SshWorker::initChannel(quint32 id) { post([this, id] { doInitChannel(id); }); }

void SshWorker::closeChannel(quint32 id)
{
    post([this, id] { doCloseChannel(id, true, QStringLiteral("Channel closed")); }, true);
}

void SshWorker::startJob(quint32 channel, SftpJobId job, const JobRequest& request)
{
    // The job is made on the worker thread, where the SFTP session cannot be freed between the
    // lookup and its use. A request for a channel that is not open still gets a finished(), with
    // an error.
    post([this, channel, job, request] {
        const auto it = m_channels.find(channel);
        if (it == m_channels.end()) {
            toChannel(channel, [job](SftpChannel* c) { emit c->finished(job, QStringLiteral("The SFTP channel is not open")); });
            return;
        }
        m_jobs.push_back({channel, job, makeJob(it->second, request)});
    });
}

// Must be called from another thread than the worker, which it joins. The receivers are cleared
// first, so nothing is queued to objects about to go; then the flag is set and the thread woken.
// It has 1.5 s to end by itself; after that the socket is shut down, which ends a blocked network
// call, and the join waits for the rest. A second call returns at the joinable test, which also
// keeps get_future() to the single call a promise allows.
void SshWorker::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_sinkMutex);
        m_owner = nullptr;
        m_sinks.clear();
    }
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_done.get_future().wait_for(politeStop) != std::future_status::ready) {
        std::lock_guard<std::mutex> lock(m_fdMutex);
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }
    m_thread.join();
}

void SshWorker::run()
{
    m_watch.attach();
    m_watch.busy(true);
    for (;;) {
        std::deque<std::function<void()>> commands;
        quint64 closes = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Running jobs count as ready, so the thread sleeps only with neither a command nor a
            // job at hand, and the watch is told it is idle for just that time.
            const auto ready = [this] { return m_stopping || !m_commands.empty() || !m_jobs.empty(); };
            if (!ready()) {
                m_watch.busy(false);
                m_wake.wait(lock, ready);
                m_watch.busy(true);
            }
            if (m_stopping)
                break;
            commands.swap(m_commands);
            // Read under the same lock as the swap, so it covers the closes of this batch and no
            // later one. If m_closes is 3 here and a fourth close is posted while the commands
            // run, closesDone(3) leaves the fourth to the next turn.
            closes = m_closes;
        }
        for (auto& command : commands)
            command();
        m_watch.closesDone(closes);
        // Cut meanwhile (a silent server, or one cut so that a close is
        // carried out): what is left of the connection is lost.
        if (m_session && !m_watch.reason().isEmpty())
            connectionLost(m_watch.reason());
        runJobsOnce();
    }
    // Jobs go before the SFTP sessions they point to, and those before the SSH session that
    // teardown() frees. Commands still queued are not run. The promise is set last, so stop() can
    // still cut the socket when the goodbye itself hangs.
    m_jobs.clear();
    for (auto& c : m_channels)
        sftp_free(c.second);
    m_channels.clear();
    teardown();
    m_watch.busy(false);
    m_done.set_value();
}

// One step of every running job, in turn.
void SshWorker::runJobsOnce()
{
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        const bool done = it->job->step();
        // Cut so that a queued close is carried out: the close ends the job.
        if (!m_watch.reason().isEmpty() && m_watch.closePending())
            return;
        const quint32 channel = it->channel;
        const SftpJobId id = it->id;
        // Entries and notes are queued ahead of finished(), so the receiver has them when it hears
        // that the job ended.
        const QList<SftpFileInfo> info = it->job->takeInfo();
        if (!info.isEmpty())
            toChannel(channel, [id, info](SftpChannel* c) { emit c->fileInfoAvailable(id, info); });
        for (const QString& note : it->job->takeNotes())
            toChannel(channel, [id, note](SftpChannel* c) { emit c->notice(id, note); });
        if (const std::optional<quint64> received = it->job->takeReceived())
            toChannel(channel, [id, n = *received](SftpChannel* c) { c->m_downloadsReceived.insert(id, n); });
        if (!done) {
            ++it;
            continue;
        }
        // Copied out now, because the erase below destroys the job.
        const QString error = it->job->error();
        const bool hasFileList = it->job->hasFileList();
        const QList<SftpFileInfo> files = it->job->fileList();
        // Gone before its end is told: a failed download's files are removed.
        it = m_jobs.erase(it);
        if (hasFileList)
            toChannel(channel, [files](SftpChannel* c) { emit c->downDirAllFileSig(files); });
        toChannel(channel, [id, error](SftpChannel* c) { emit c->finished(id, error); });
        // A failed job alone leaves the connection up; only a session that is no longer connected
        // ends it. connectionLost() clears m_jobs and so invalidates the iterator, hence the
        // return.
        if (!error.isEmpty() && m_session && !ssh_is_connected(m_session)) {
            connectionLost(error);
            return;
        }
    }
}

// Takes the socket, the handshake, the host key and the password in that order, so the password is
// sent only after the host key was accepted. A failure is told by one onFailed() and leaves no
// session; success keeps the session and starts the keep-alive questions. With a session already
// open it does nothing.
void SshWorker::doConnect()
{
    if (m_session)
        return;
    m_watch.reset();
    QString error;
    SshError kind = SshSocketError;
    if (!openSocket(&error, &kind)) {
        toOwner([kind, error](SshConnection* c) { c->onFailed(kind, error); });
        return;
    }
    // libssh gets a duplicate while the worker keeps m_fd, so stop() and the watch can shut the
    // socket down by a number that libssh does not close.
    m_sessionFd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (m_sessionFd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        teardown();
        toOwner([error](SshConnection* c) { c->onFailed(SshSocketError, error); });
        return;
    }
    m_session = ssh_new();
    const QByteArray host = m_parameters.host.toUtf8();
    const QByteArray user = m_parameters.userName.toUtf8();
    // libssh expands escapes in the path (%d the home folder); %% is "%".
    const QByteArray known = QFile::encodeName(knownHostsPath(m_parameters)).replace('%', "%%");
    const long timeout = qMax(1, m_parameters.timeout);
    const unsigned int port = m_parameters.port;
    const int off = 0;
    const int on = 1;
    socket_t fd = m_sessionFd;
    // Keeps libssh from reading the user's and the system's SSH configuration files, which could
    // change the options below. In the same way /dev/null as the global file leaves the one from
    // knownHostsPath() alone to decide about the host key.
    ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &off);
    ssh_options_set(m_session, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(m_session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(m_session, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(m_session, SSH_OPTIONS_FD, &fd);
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(m_session, SSH_OPTIONS_NODELAY, &on);
    ssh_options_set(m_session, SSH_OPTIONS_KNOWNHOSTS, known.constData());
    ssh_options_set(m_session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");

    QElapsedTimer clock;
    clock.start();
    if (ssh_connect(m_session) != SSH_OK) {
        error = QString::fromUtf8(ssh_get_error(m_session));
        // Counts as a time-out when the attempt lasted the time-out less 100 ms, or when libssh
        // says so. With a timeout of 10 the limit is 9900 ms; a handshake that breaks off after
        // 200 ms with another message is a protocol error.
        kind = clock.elapsed() >= timeout * 1000 - 100 || error.contains("Timeout", Qt::CaseInsensitive)
            ? SshTimeoutError : SshProtocolError;
        if (kind == SshTimeoutError)
            error = QStringLiteral("The server did not answer within %1 s").arg(timeout);
    } else if (!checkHostKey(&error)) {
        kind = SshHostKeyError;
    } else if (m_parameters.authenticationType != AuthenticationTypePassword) {
        kind = SshAuthenticationError;
        error = QStringLiteral("Only password logins are supported");
    } else {
        const QByteArray password = m_parameters.password.toUtf8();
        if (ssh_userauth_password(m_session, nullptr, password.constData()) == SSH_AUTH_SUCCESS) {
            listenForQuestions();
            toOwner([](SshConnection* c) { c->onConnected(); });
            return;
        }
        kind = SshAuthenticationError;
        error = QStringLiteral("Authentication failed: wrong user name or password");
    }
    // A server that stopped answering on the way was cut off.
    if (!m_watch.reason().isEmpty()) {
        kind = SshTimeoutError;
        error = m_watch.reason();
    }
    teardown();
    toOwner([kind, error](SshConnection* c) { c->onFailed(kind, error); });
}

// Tries the host's addresses in turn until one connects. Each has its own clock, so with a timeout
// of 10 a host with two silent addresses takes about 20 s to fail. The socket is not in m_fd yet
// and stop() cannot shut it down, which is why the wait looks at m_stopping between polls of at
// most 100 ms.
bool SshWorker::openSocket(QString* error, SshError* kind)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(m_parameters.port);
    if (getaddrinfo(m_parameters.host.toUtf8().constData(), service.constData(), &hints, &found) != 0 || !found) {
        *error = QStringLiteral("Host not found: %1").arg(m_parameters.host);
        return false;
    }
    const int timeoutMs = qMax(1, m_parameters.timeout) * 1000;
    *error = QStringLiteral("Connection refused");
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        // The console also loads libraries that export a C function named
        // connect; the system call is made directly so the program's link
        // can never bind this call to one of them.
        int rc = static_cast<int>(::syscall(SYS_connect, fd, a->ai_addr, a->ai_addrlen));
        if (rc != 0 && errno == EINPROGRESS) {
            QElapsedTimer clock;
            clock.start();
            rc = -1;
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (m_stopping)
                        break;
                }
                if (clock.elapsed() >= timeoutMs) {
                    *kind = SshTimeoutError;
                    *error = QStringLiteral("Connection timed out");
                    break;
                }
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, connectSliceMs) > 0) {
                    int so = 0;
                    socklen_t len = sizeof so;
                    // A socket whose connect failed also wakes the poll, so the outcome is read
                    // from SO_ERROR: 0 means connected, another value is the errno of the failure.
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len);
                    rc = so == 0 ? 0 : -1;
                    if (so != 0)
                        *error = QString::fromLocal8Bit(std::strerror(so));
                    break;
                }
            }
        } else if (rc != 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
        }
        if (rc == 0) {
            // The non-blocking flag served only the wait above. From setFd() on the socket belongs
            // to m_fd and is closed through it.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            setFd(fd);
            freeaddrinfo(found);
            return true;
        }
        ::close(fd);
    }
    freeaddrinfo(found);
    return false;
}

// Accepts a key that matches the kept one and keeps the key of a host seen for the first time. A
// changed key, or a host known only by a key of another type, is refused and the file left as it
// is, so the user has to remove the entry.
bool SshWorker::checkHostKey(QString* error)
{
    switch (ssh_session_is_known_server(m_session)) {
    case SSH_KNOWN_HOSTS_OK:
        return true;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        *error = QStringLiteral("The host key of %1 has changed: the server may be an impostor. "
                                "Remove its entry from %2 if the change is known.")
                     .arg(m_parameters.host, QDir::toNativeSeparators(knownHostsPath(m_parameters)));
        return false;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        // The folder may not exist on first use. A key that cannot be written fails the
        // connection; otherwise the host would count as new each time and a changed key would go
        // unnoticed.
        QDir().mkpath(QFileInfo(knownHostsPath(m_parameters)).absolutePath());
        if (ssh_session_update_known_hosts(m_session) == SSH_OK)
            return true;
        *error = QStringLiteral("Cannot keep the host key in %1").arg(knownHostsPath(m_parameters));
        return false;
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    *error = QStringLiteral("Cannot check the host key: %1").arg(QString::fromUtf8(ssh_get_error(m_session)));
    return false;
}

// A channel enters m_channels only once SFTP has started on it, so startJob() cannot find one half
// open. A repeated request for an open channel returns without a signal.
void SshWorker::doInitChannel(quint32 id)
{
    QString reason;
    if (!m_session) {
        reason = QStringLiteral("Not connected");
    } else if (m_channels.count(id)) {
        return;
    } else if (sftp_session sftp = sftp_new(m_session)) {
        if (sftp_init(sftp) == SSH_OK) {
            m_channels[id] = sftp;
            toChannel(id, [](SftpChannel* c) { c->onInitialized(); });
            return;
        }
        // The text is made before sftp_free(), since it is read from that SFTP session.
        reason = QStringLiteral("The server did not start SFTP: %1").arg(sftpErrorText(sftp));
        sftp_free(sftp);
    } else {
        reason = QStringLiteral("The server refused the SFTP subsystem: %1").arg(QString::fromUtf8(ssh_get_error(m_session)));
    }
    toChannel(id, [reason](SftpChannel* c) { c->onFailed(reason, true); });
}

// Ends the channel's jobs first, because they point to the SFTP session freed below. With notify,
// their finished() is queued ahead of onClosed(). For an id that has no open channel, such as one
// closed twice, no onClosed() is sent.
void SshWorker::doCloseChannel(quint32 id, bool notify, const QString& jobError)
{
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (it->channel != id) {
            ++it;
            continue;
        }
        const SftpJobId job = it->id;
        it = m_jobs.erase(it);
        if (notify)
            toChannel(id, [job, jobError](SftpChannel* c) { emit c->finished(job, jobError); });
    }
    const auto it = m_channels.find(id);
    if (it == m_channels.end())
        return;
    sftp_free(it->second);
    m_channels.erase(it);
    if (notify)
        toChannel(id, [](SftpChannel* c) { c->onClosed(); });
}

void SshWorker::connectionLost(const QString& reason)
{
    // The watch cut a server that stopped answering; else the server or the
    // network ended the connection.
    const QString cut = m_watch.reason();
    const SshError kind = cut.isEmpty() ? SshClosedByServerError : SshTimeoutError;
    const QString why = cut.isEmpty() ? reason : cut;
    std::vector<std::pair<quint32, SftpJobId>> ended;
    for (const auto& r : m_jobs)
        ended.emplace_back(r.channel, r.id);
    // Emptied before the channels are closed, so doCloseChannel() finds no job and the empty text
    // passed to it reaches nobody. Each open channel then hears onFailed() followed by onClosed().
    m_jobs.clear();
    for (const auto& e : ended) {
        const SftpJobId job = e.second;
        toChannel(e.first, [job](SftpChannel* c) { emit c->finished(job, QStringLiteral("Connection lost")); });
    }
    for (const auto& c : std::map<quint32, sftp_session>(m_channels)) {
        toChannel(c.first, [](SftpChannel* ch) { ch->onFailed(QStringLiteral("Connection lost"), false); });
        doCloseChannel(c.first, true, {});
    }
    // Told before the session is freed, so the owner hears it with the channels.
    toOwner([kind, why](SshConnection* c) {
        c->onFailed(kind, QStringLiteral("Connection lost: %1").arg(why));
        c->onDisconnected();
    });
    teardown();
}

// Puts the session and the watch's descriptor into one libssh event, so that libssh's waits on the
// server also wake when a question is due. If the event cannot be set up, m_questions stays -1,
// which tells teardown() that there is no descriptor to remove.
void SshWorker::listenForQuestions()
{
    m_event = ssh_event_new();
    if (!m_event || ssh_event_add_session(m_event, m_session) != SSH_OK)
        return;
    m_questions = m_watch.startAsking();
    // Without, silence for the time-out ends the connection, as in the handshake.
    if (m_questions >= 0 && ssh_event_add_fd(m_event, m_questions, POLLIN, &SshWorker::questionDue, this) != SSH_OK) {
        m_watch.stopAsking();
        m_questions = -1;
    }
}

// Called by libssh on the worker thread while it waits on the server. The
// keep-alive wants a reply and waits for it up to the time-out, the
// connection's other packets handled meanwhile; one not answered then
// stays asked.
int SshWorker::questionDue(socket_t, int, void* worker)
{
    auto* self = static_cast<SshWorker*>(worker);
    self->m_watch.asking();
    ssh_send_keepalive(self->m_session);
    return 0;
}

// Undoes a connection from whatever point it reached, so it may be called with parts unset or
// twice. The order is needed: the event lets go of the session before that is freed, the SFTP
// sessions go before the SSH session they run on, and m_fd is closed after the sameFile() test,
// which needs it open to compare with.
void SshWorker::teardown()
{
    if (m_event) {
        if (m_questions >= 0)
            ssh_event_remove_fd(m_event, m_questions);
        ssh_event_remove_session(m_event, m_session);
        ssh_event_free(m_event);
        m_event = nullptr;
    }
    if (m_questions >= 0)
        m_watch.stopAsking();
    m_questions = -1;
    if (m_session) {
        for (auto& c : m_channels)
            sftp_free(c.second);
        m_channels.clear();
        ssh_disconnect(m_session);
        ssh_free(m_session);
        m_session = nullptr;
    }
    // libssh leaves its copy open, except where it met a failed socket and
    // closed it itself (its number may be another file's since): closed
    // here only while it is still a descriptor of this connection's socket.
    if (m_sessionFd >= 0 && sameFile(m_sessionFd, m_fd))
        ::close(m_sessionFd);
    m_sessionFd = -1;
    setFd(-1);
    m_watch.reset();
}

// Takes over fd and closes the socket held before; -1 only lets go. Closing under m_fdMutex means
// that stop() and the watch, which shut down under the same lock, do not meet a number already
// closed.
void SshWorker::setFd(int fd)
{
    std::lock_guard<std::mutex> lock(m_fdMutex);
    if (m_fd >= 0 && m_fd != fd)
        ::close(m_fd);
    m_fd = fd;
}

}  // namespace Internal
}  // namespace QSsh
