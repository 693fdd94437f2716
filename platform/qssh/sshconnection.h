#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

namespace QSsh {

class SftpChannel;
namespace Internal { class SshWorker; }

enum SshError {
    SshNoError,
    SshSocketError,          // host not found, connection refused or lost
    SshTimeoutError,         // no connection or no answer within the time-out
    SshProtocolError,
    SshHostKeyError,         // the host's key differs from the one kept for it
    SshAuthenticationError,
    SshClosedByServerError,
    SshInternalError
};

enum AuthenticationType { AuthenticationTypePassword = 0 };

struct SshConnectionParameters
{
    QString host;
    QString userName;
    QString password;
    QString privateKeyFile;  // unused: only password logins are made
    // Seconds, for the TCP connection and each answer of the handshake, and
    // once connected the interval at which a server that owes an answer and
    // sends nothing is asked whether it is alive (below).
    int timeout = 10;
    AuthenticationType authenticationType = AuthenticationTypePassword;
    quint16 port = 22;
    // Host keys seen on first use; empty: "sshKnownHosts" beside the program.
    QString knownHostsFile;
};

// One SSH connection. A worker thread owns the libssh session; every call
// returns at once and every signal arrives, queued, on the thread that made
// the connection. Deleting the connection stops the worker, also while
// channels are still held (their later jobs fail).
// A server that no longer answers while a request or transfer waits on it
// (it stopped, or the network went away with the connection still open) is
// cut off. After each time-out in which it sent nothing, the server is asked
// whether it is alive (an SSH keep-alive that wants a reply, which a server
// answers while its file service is still busy with the request); when it
// has answered none of three such questions, four time-outs after it went
// silent, the job waiting fails with "The server did not answer within N s",
// the channels' other jobs with "Connection lost", and the connection
// reports SshTimeoutError, then disconnected(). A slow answer from a server
// that answers the questions is waited for, however late; a slow link is no
// silent one either: any byte that comes, or that the server takes of those
// sent before a question, restarts the time. In the handshake silence for
// the time-out ends it. An upload whose bytes were all written but whose
// close the server did not answer fails with "... may be incomplete": the
// file may have landed whole. Closes and disconnects are carried out between
// two steps of the jobs; where a job waits on a server that has sent nothing
// for two seconds, the connection is cut so that they are carried out at
// once: their jobs end as closed; after a channel's close the connection is
// then lost.
class SshConnection : public QObject
{
    Q_OBJECT
public:
    enum State { Unconnected, Connecting, Connected };

    explicit SshConnection(const SshConnectionParameters& parameters, QObject* parent = nullptr);
    ~SshConnection() override;

    void connectToHost();
    void disconnectFromHost();
    // Ends every channel of this connection; each emits closed().
    void closeAllChannels();

    State state() const { return m_state; }
    SshError errorState() const { return m_error; }
    QString errorString() const { return m_errorString; }
    SshConnectionParameters connectionParameters() const { return m_parameters; }

    QSharedPointer<SftpChannel> createSftpChannel();

signals:
    void connected();
    void disconnected();
    void error(QSsh::SshError error);

private:
    friend class Internal::SshWorker;
    void onConnected();
    void onFailed(SshError error, const QString& text);
    void onDisconnected();

    SshConnectionParameters m_parameters;
    State m_state = Unconnected;
    SshError m_error = SshNoError;
    QString m_errorString;
    std::shared_ptr<Internal::SshWorker> m_worker;
};

}  // namespace QSsh

Q_DECLARE_METATYPE(QSsh::SshError)
