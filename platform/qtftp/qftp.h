#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QIODevice;
class QTcpServer;
class QTcpSocket;

// An FTP client with the command-queue interface the file transfers use:
// every call queues one command and returns its id; the commands run one
// after the other on the owner's event loop and report commandStarted and
// commandFinished. A command may be queued from inside a commandFinished
// slot. When a command fails, the commands still queued are dropped.
// errorString() never contains the login password. A binary download whose
// byte count differs from the size the server gave for it fails.
class QFtp : public QObject
{
    Q_OBJECT
public:
    enum State { Unconnected, HostLookup, Connecting, Connected, LoggedIn, Closing };
    enum Error { NoError, UnknownError, HostNotFound, ConnectionRefused, NotConnected };
    enum Command { None, SetTransferMode, ConnectToHost, Login, Close, Get, Put, Mkdir };
    enum TransferMode { Active, Passive };
    enum TransferType { Binary, Ascii };

    explicit QFtp(QObject* parent = nullptr);
    ~QFtp() override;

    int setTransferMode(TransferMode mode);
    int connectToHost(const QString& host, quint16 port = 21);
    int login(const QString& user = QString(), const QString& password = QString());
    int close();
    // The device must stay open until the command has finished.
    int put(QIODevice* dev, const QString& file, TransferType type = Binary);
    int get(const QString& file, QIODevice* dev, TransferType type = Binary);
    int mkdir(const QString& dir);

    int currentId() const;
    Command currentCommand() const;
    State state() const;
    Error error() const;
    QString errorString() const;
    bool hasPendingCommands() const;
    void clearPendingCommands();

signals:
    void stateChanged(int state);
    void commandStarted(int id);
    void commandFinished(int id, bool error);
    void done(bool error);
    void dataTransferProgress(qint64 done, qint64 total);

private slots:
    void startNext();
    void readControl();
    void controlError();
    void controlDisconnected();
    void controlConnected();
    void dataConnected();
    void dataReadyRead();
    void dataBytesWritten();
    void dataClosed();
    void dataError();
    void acceptData();

private:
    struct Cmd
    {
        int id = 0;
        Command kind = None;
        QString arg;
        QString arg2;
        QPointer<QIODevice> dev;
        TransferType type = Binary;
        TransferMode mode = Passive;
        quint16 port = 0;
    };
    enum class Step { Idle, Greeting, User, Pass, Type, Size, DataSetup, Transfer, Abort, Mkd, Quit };

    int enqueue(Cmd cmd);
    void setState(State s);
    void send(const QString& line);
    void reply(int code, const QString& text);
    void transferReply(int code, const QString& text);
    void beginTransfer();
    void openDataChannel();
    void sendTransferCommand();
    void writeMore();
    // Ends a put whose source failed with ABOR, the data connection left
    // open until the server answers: closed first, it would end the file as
    // whole.
    void abortTransfer(const QString& text);
    void maybeFinishTransfer();
    void dropData();
    void finish(bool failed, Error error = NoError, const QString& text = QString());
    QString withoutPassword(const QString& text) const;

    QTcpSocket* m_control = nullptr;
    QTcpSocket* m_data = nullptr;
    QTcpServer* m_listener = nullptr;
    QList<Cmd> m_pending;
    Cmd m_current;
    bool m_running = false;
    bool m_startQueued = false;
    int m_lastId = 0;
    Step m_step = Step::Idle;
    State m_state = Unconnected;
    Error m_error = NoError;
    QString m_errorString;
    QString m_host;
    QString m_password;
    TransferMode m_mode = Passive;
    QByteArray m_lineBuffer;
    QByteArray m_replyLines;
    int m_multiCode = 0;
    // Transfer bookkeeping.
    qint64 m_done = 0;
    qint64 m_total = 0;
    // The server answered SIZE for the running download.
    bool m_sizeKnown = false;
    bool m_transferStarted = false;
    bool m_replyDone = false;
    bool m_dataDone = false;
    bool m_sourceDone = false;
    QString m_abortText;
};
