#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "sftpjobs_p.h"
#include "sshconnection.h"
#include "stallwatch_p.h"

namespace QSsh {

class SftpChannel;

namespace Internal {

// Owns the libssh session of one connection on a thread of its own. The GUI
// side queues commands; results go back as queued calls on the connection
// and channel objects, which unregister before they are deleted. Commands
// run between two steps of the jobs. A server that sends nothing while the
// worker waits on it gets the connection cut (StallWatch): in the handshake
// after the connection's time-out; once connected, the worker's waits in
// libssh also poll the watch's question, and the server is asked whether it
// is alive after each time-out of silence and cut when it has answered none
// of aliveCountMax questions; after closeWait once a close or disconnect is
// queued, so that it is carried out.
class SshWorker
{
public:
    SshWorker(SshConnection* owner, const SshConnectionParameters& parameters);
    ~SshWorker();
    SshWorker(const SshWorker&) = delete;
    SshWorker& operator=(const SshWorker&) = delete;

    // GUI thread.
    void connectToHost();
    void disconnectFromHost();
    void closeAllChannels();
    void addChannel(quint32 id, SftpChannel* channel);
    void removeChannel(quint32 id);
    void initChannel(quint32 id);
    void closeChannel(quint32 id);
    void startJob(quint32 channel, SftpJobId job, const JobRequest& request);
    // Ends the thread: lets it close the session politely for a moment, then
    // cuts the socket. No result reaches the owner afterwards.
    void stop();

private:
    struct Running
    {
        quint32 channel;
        SftpJobId id;
        std::unique_ptr<Job> job;
    };

    // closes: the command ends work (a close or a disconnect).
    void post(std::function<void()> command, bool closes = false);
    void run();
    void runJobsOnce();
    void doConnect();
    bool openSocket(QString* error, SshError* kind);
    bool checkHostKey(QString* error);
    void doInitChannel(quint32 id);
    void doCloseChannel(quint32 id, bool notify, const QString& jobError);
    void connectionLost(const QString& reason);
    void teardown();
    void setFd(int fd);
    // Lets the watch's question be polled with the connection, and asked
    // from within libssh's waits.
    void listenForQuestions();
    static int questionDue(socket_t fd, int revents, void* worker);

    template <class F> void toOwner(F f);
    template <class F> void toChannel(quint32 id, F f);

    SshConnectionParameters m_parameters;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_commands;
    quint64 m_closes = 0;  // closes and disconnects queued so far
    bool m_stopping = false;

    std::mutex m_sinkMutex;
    SshConnection* m_owner;
    std::map<quint32, SftpChannel*> m_sinks;

    // The connection's socket, the worker's own: closed by teardown alone,
    // under the lock, so stop() may shut it down from the owner's thread.
    std::mutex m_fdMutex;
    int m_fd = -1;

    // Cuts m_fd when the server stops answering; its thread ends before
    // the socket's members go.
    StallWatch m_watch;

    // Worker thread only.
    ssh_session m_session = nullptr;
    // The copy of m_fd that libssh works on.
    int m_sessionFd = -1;
    // What libssh polls while it waits: the connection and the watch's
    // question (m_questions).
    ssh_event m_event = nullptr;
    int m_questions = -1;
    std::map<quint32, sftp_session> m_channels;
    std::list<Running> m_jobs;

    std::promise<void> m_done;
    std::thread m_thread;
};

}  // namespace Internal
}  // namespace QSsh
