/*
 * Runs FTP commands one at a time over a control connection, driven by socket signals instead of
 * blocking. The public calls queue a Cmd and return its id; startNext() takes the next one and
 * sends its first line. readControl() cuts the replies out of the stream, and reply() uses m_step
 * to tell what each one answers and what to send next. A transfer also has a data socket and
 * succeeds only after both the server's final reply and the end of the data. Commands end in
 * finish(), which drops the data connection, reports the result and schedules the next command.
 */
#include "qftp.h"

#include <QHostAddress>
#include <QIODevice>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Bytes handed to the data socket at a time during an upload.
constexpr qint64 uploadChunk = 64 * 1024;

// A name or login text with a line break or a zero would end the command
// early and start another one on the control connection.
bool isPlainArgument(const QString& text)
{
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'))
           && !text.contains(QChar(0));
}

// A 3xx code is not counted: login() needs 331 and 332 told apart from success.
bool isPositive(int code)
{
    return code >= 200 && code < 300;
}

// Another reply to the same command follows, so the step stays as it is.
bool isPreliminary(int code)
{
    return code >= 100 && code < 200;
}

// The size in the text of a 213 reply, whose middle lines come as sent:
// the line that is a number alone once a middle line's code and separator
// are off; else, for a reply of one line, its first word when that is all
// digits ("300000 bytes"). -1 when there is none, when two lines disagree or
// a number is too long. A leading count on one of several lines ("1 file
// matches") or a word such as "292.97" is no size: a misread one would fail
// a whole download.
qint64 sizeInReply(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression code(QStringLiteral("^213[- ]"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QString alone;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        // readControl() has already taken the code off the first and last lines; only the lines
        // between can still carry it.
        if (i > 0 && i < lines.size() - 1)
            line.remove(code);
        line = line.trimmed();
        if (!digits.match(line).hasMatch())
            continue;
        // The same number on two lines is accepted.
        if (!alone.isEmpty() && line != alone)
            return -1;
        alone = line;
    }
    if (alone.isEmpty() && lines.size() == 1) {
        alone = text.simplified().section(QLatin1Char(' '), 0, 0);
        if (!digits.match(alone).hasMatch())
            return -1;
    }
    bool fits = false;
    // Fails for a number beyond 64 bits, and also for the empty text left when none of several
    // lines is a number.
    const qint64 size = alone.toLongLong(&fits);
    return fits ? size : -1;
}

}  // namespace

QFtp::QFtp(QObject* parent) : QObject(parent) {}

QFtp::~QFtp()
{
    dropData();
    if (m_control)
        m_control->abort();
}

int QFtp::enqueue(Cmd cmd)
{
    cmd.id = ++m_lastId;
    m_pending.append(cmd);
    // Started from the event loop, so that the caller has the id before commandStarted() is
    // emitted. m_startQueued keeps a second timer from being set for the same start.
    if (!m_running && !m_startQueued) {
        m_startQueued = true;
        QTimer::singleShot(0, this, &QFtp::startNext);
    }
    return cmd.id;
}

int QFtp::setTransferMode(TransferMode mode)
{
    Cmd cmd;
    cmd.kind = SetTransferMode;
    cmd.mode = mode;
    return enqueue(cmd);
}

int QFtp::connectToHost(const QString& host, quint16 port)
{
    Cmd cmd;
    cmd.kind = ConnectToHost;
    cmd.arg = host;
    cmd.port = port;
    return enqueue(cmd);
}

int QFtp::login(const QString& user, const QString& password)
{
    Cmd cmd;
    cmd.kind = Login;
    cmd.arg = user.isEmpty() ? QStringLiteral("anonymous") : user;
    cmd.arg2 = password;
    return enqueue(cmd);
}

int QFtp::close()
{
    Cmd cmd;
    cmd.kind = Close;
    return enqueue(cmd);
}

// The device has to be open when the command starts, not yet when it is queued. It is read in
// chunks during the transfer, so it must stay open until the command has finished.
int QFtp::put(QIODevice* dev, const QString& file, TransferType type)
{
    Cmd cmd;
    cmd.kind = Put;
    cmd.dev = dev;
    cmd.arg = file;
    cmd.type = type;
    return enqueue(cmd);
}

// Bytes go to the device as they arrive, so a download that fails can leave part of the file in
// it.
int QFtp::get(const QString& file, QIODevice* dev, TransferType type)
{
    Cmd cmd;
    cmd.kind = Get;
    cmd.dev = dev;
    cmd.arg = file;
    cmd.type = type;
    return enqueue(cmd);
}

int QFtp::mkdir(const QString& dir)
{
    Cmd cmd;
    cmd.kind = Mkdir;
    cmd.arg = dir;
    return enqueue(cmd);
}

// Still gives the command's id inside a slot on commandFinished(), as finish() clears m_running
// after that signal.
int QFtp::currentId() const
{
    return m_running ? m_current.id : 0;
}

QFtp::Command QFtp::currentCommand() const
{
    return m_running ? m_current.kind : None;
}

QFtp::State QFtp::state() const
{
    return m_state;
}

// Belongs to the last command started: startNext() resets it for the next.
QFtp::Error QFtp::error() const
{
    return m_error;
}

QString QFtp::errorString() const
{
    return m_errorString;
}

bool QFtp::hasPendingCommands() const
{
    return !m_pending.isEmpty();
}

// The running command goes on. A start already scheduled finds the queue empty and does nothing.
void QFtp::clearPendingCommands()
{
    m_pending.clear();
}

void QFtp::setState(State s)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}

// Commands and replies are UTF-8: file names outside Latin-1 reach the server
// as they are instead of as '?'.
void QFtp::send(const QString& line)
{
    m_control->write((line + QStringLiteral("\r\n")).toUtf8());
}

void QFtp::startNext()
{
    m_startQueued = false;
    if (m_running || m_pending.isEmpty())
        return;
    m_current = m_pending.takeFirst();
    m_running = true;
    m_error = NoError;
    m_errorString.clear();
    // A slot may delete this object, after which no member may be touched.
    QPointer<QFtp> self(this);
    emit commandStarted(m_current.id);
    if (!self)
        return;

    const bool connected = m_state == Connected || m_state == LoggedIn;
    switch (m_current.kind) {
    case SetTransferMode:
        m_mode = m_current.mode;
        // Nothing is sent; the mode takes effect when the next transfer opens its data channel.
        finish(false);
        return;
    case ConnectToHost:
        if (!m_control) {
            m_control = new QTcpSocket(this);
            connect(m_control, &QTcpSocket::connected, this, &QFtp::controlConnected);
            connect(m_control, &QTcpSocket::readyRead, this, &QFtp::readControl);
            connect(m_control, &QTcpSocket::disconnected, this, &QFtp::controlDisconnected);
            connect(m_control, &QAbstractSocket::errorOccurred, this, &QFtp::controlError);
        }
        // Drops an earlier connection, with its half-read line and reply. The step is set only
        // afterwards: the disconnected signal of the old connection must find Step::Idle, or
        // controlDisconnected() would fail this command.
        m_control->abort();
        m_lineBuffer.clear();
        m_multiCode = 0;
        m_host = m_current.arg;
        m_step = Step::Greeting;
        setState(HostLookup);
        m_control->connectToHost(m_host, m_current.port);
        return;
    case Login:
        if (!connected) {
            finish(true, NotConnected, tr("Not connected"));
        } else if (!isPlainArgument(m_current.arg) || !isPlainArgument(m_current.arg2)) {
            finish(true, UnknownError, tr("Login failed: the user or password holds a line break"));
        } else {
            // Kept after the login so that withoutPassword() can blank it out of later error texts
            // too.
            m_password = m_current.arg2;
            m_step = Step::User;
            send(QStringLiteral("USER ") + m_current.arg);
        }
        return;
    case Close:
        // Closing without a connection counts as success.
        if (!m_control || m_control->state() == QAbstractSocket::UnconnectedState) {
            setState(Unconnected);
            finish(false);
        } else {
            setState(Closing);
            m_step = Step::Quit;
            send(QStringLiteral("QUIT"));
        }
        return;
    case Put:
    case Get:
        if (!connected) {
            finish(true, NotConnected, tr("Not connected"));
        } else if (!isPlainArgument(m_current.arg)) {
            finish(true, UnknownError, tr("File name holds a line break: %1").arg(m_current.arg.simplified()));
        } else if (!m_current.dev || !m_current.dev->isOpen()) {
            finish(true, UnknownError, tr("The local file is not open"));
        } else {
            beginTransfer();
        }
        return;
    case Mkdir:
        if (!connected) {
            finish(true, NotConnected, tr("Not connected"));
        } else if (!isPlainArgument(m_current.arg)) {
            finish(true, UnknownError, tr("Folder name holds a line break: %1").arg(m_current.arg.simplified()));
        } else {
            m_step = Step::Mkd;
            send(QStringLiteral("MKD ") + m_current.arg);
        }
        return;
    case None:
        finish(false);
        return;
    }
}

// Starts the chain TYPE, SIZE for a download only, PASV or PORT, then STOR or RETR. Each step is
// sent once the one before has been answered; in passive mode the last also waits for the data
// socket to connect.
void QFtp::beginTransfer()
{
    m_done = 0;
    m_total = 0;
    m_sizeKnown = false;
    // A sequential device has no size, so what it has ready now stands in. The total of an upload
    // serves only the progress signal.
    if (m_current.kind == Put)
        m_total = m_current.dev->isSequential() ? m_current.dev->bytesAvailable() : m_current.dev->size();
    m_transferStarted = false;
    // The final reply and the end of the data can come in either order, so each has its own flag
    // for maybeFinishTransfer().
    m_replyDone = false;
    m_dataDone = false;
    m_sourceDone = false;
    m_step = Step::Type;
    send(m_current.type == Binary ? QStringLiteral("TYPE I") : QStringLiteral("TYPE A"));
}

void QFtp::openDataChannel()
{
    m_step = Step::DataSetup;
    if (m_mode == Passive) {
        send(QStringLiteral("PASV"));
        return;
    }
    bool ipv4 = false;
    const quint32 local = m_control->localAddress().toIPv4Address(&ipv4);
    m_listener = new QTcpServer(this);
    connect(m_listener, &QTcpServer::newConnection, this, &QFtp::acceptData);
    // PORT has room for four address bytes, so active mode needs an IPv4 control connection. Port
    // 0 lets the system choose a free one, which is read back below.
    if (!ipv4 || !m_listener->listen(m_control->localAddress(), 0)) {
        finish(true, UnknownError, tr("Cannot open a port for the data connection"));
        return;
    }
    const quint16 port = m_listener->serverPort();
    // The port goes out as high and low byte: 50000 becomes 195,80.
    send(QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
             .arg(local >> 24)
             .arg((local >> 16) & 0xff)
             .arg((local >> 8) & 0xff)
             .arg(local & 0xff)
             .arg(port >> 8)
             .arg(port & 0xff));
}

// Called when the data socket is connected in passive mode, and when the server has accepted PORT
// in active mode.
void QFtp::sendTransferCommand()
{
    m_step = Step::Transfer;
    send((m_current.kind == Put ? QStringLiteral("STOR ") : QStringLiteral("RETR ")) + m_current.arg);
}

void QFtp::readControl()
{
    QPointer<QFtp> self(this);
    m_lineBuffer += m_control->readAll();
    // A server that never ends its line or its reply is not followed.
    constexpr int maxLine = 8192;
    constexpr int maxReply = 65536;
    // Data arrives in arbitrary pieces, so a buffer without a line end is normal up to the limit.
    // The collected reply is measured when more data comes in.
    if ((m_lineBuffer.indexOf('\n') < 0 && m_lineBuffer.size() > maxLine) || m_replyLines.size() > maxReply) {
        m_lineBuffer.clear();
        m_replyLines.clear();
        m_multiCode = 0;
        const bool busy = m_step != Step::Idle;
        // Set before abort(), so that controlDisconnected() does not finish the command with its
        // own text; the test on busy below does it with the right one.
        m_step = Step::Idle;
        m_control->abort();
        setState(Unconnected);
        if (busy)
            finish(true, UnknownError, tr("Connection dropped: the server's reply is too long"));
        return;
    }
    int end;
    // reply() emits signals whose slots may delete this object, so both pointers are checked again
    // before each line.
    while (self && m_control && (end = m_lineBuffer.indexOf('\n')) >= 0) {
        QByteArray line = m_lineBuffer.left(end);
        m_lineBuffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        const QString text = QString::fromUtf8(line);
        bool isCode = false;
        const int code = text.left(3).toInt(&isCode);
        if (m_multiCode) {
            // A reply opened by "213-" ends at a line with the same code followed by a space or
            // nothing. Lines between, even ones starting with another code, are kept as text.
            if (isCode && code == m_multiCode && text.size() >= 3 && (text.size() == 3 || text.at(3) == QLatin1Char(' '))) {
                m_multiCode = 0;
                // The lines are joined by line feeds, with the code off the first and the last, as
                // sizeInReply() expects.
                reply(code, QString::fromUtf8(m_replyLines) + QLatin1Char('\n') + text.mid(4));
            } else {
                m_replyLines += '\n' + line;
            }
            continue;
        }
        // Outside a longer reply, a line without a code answers nothing and is skipped.
        if (!isCode || text.size() < 3)
            continue;
        if (text.size() > 3 && text.at(3) == QLatin1Char('-')) {
            m_multiCode = code;
            m_replyLines = line.mid(4);
            continue;
        }
        reply(code, text.mid(4));
    }
}

// Moves the running command on by one reply. Each case either sends the next line and sets the
// next step, finishes the command, or returns to wait for another reply.
void QFtp::reply(int code, const QString& text)
{
    switch (m_step) {
    // No command is waiting, so a late reply is dropped.
    case Step::Idle:
        return;
    case Step::Greeting:
        // The server is not ready yet; its real greeting is still to come.
        if (isPreliminary(code))
            return;
        if (isPositive(code)) {
            setState(Connected);
            finish(false);
        } else {
            finish(true, UnknownError, tr("Connecting to host failed: %1").arg(text));
        }
        return;
    case Step::User:
        // Some servers accept the user without asking for a password.
        if (isPositive(code)) {
            setState(LoggedIn);
            finish(false);
        } else if (code == 331 || code == 332) {
            m_step = Step::Pass;
            send(QStringLiteral("PASS ") + m_current.arg2);
        } else {
            finish(true, UnknownError, tr("Login failed: %1").arg(text));
        }
        return;
    case Step::Pass:
        if (isPositive(code)) {
            setState(LoggedIn);
            finish(false);
        } else {
            finish(true, UnknownError, tr("Login failed: %1").arg(text));
        }
        return;
    case Step::Type:
        if (!isPositive(code)) {
            finish(true, UnknownError, tr("Setting the transfer type failed: %1").arg(text));
        } else if (m_current.kind == Get) {
            m_step = Step::Size;
            send(QStringLiteral("SIZE ") + m_current.arg);
        } else {
            openDataChannel();
        }
        return;
    case Step::Size: {
        // Without a size the download still runs; its progress has no total.
        const qint64 size = code == 213 ? sizeInReply(text) : -1;
        m_sizeKnown = size >= 0;
        m_total = m_sizeKnown ? size : 0;
        openDataChannel();
        return;
    }
    case Step::DataSetup:
        if (m_mode == Active) {
            // The server opens the data connection itself, so the transfer command can go out
            // without waiting for one.
            if (isPositive(code))
                sendTransferCommand();
            else
                finish(true, UnknownError, tr("Active data connection refused: %1").arg(text));
            return;
        }
        if (code == 227) {
            static const QRegularExpression numbers(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
            const auto match = numbers.match(text);
            if (match.hasMatch()) {
                // The last two numbers are the port's high and low byte: 195,80 gives 195 * 256 +
                // 80 = 50000.
                const quint16 port = quint16(match.captured(5).toUInt() * 256 + match.captured(6).toUInt());
                // The data connection goes to the server already connected,
                // whatever address the reply names.
                m_data = new QTcpSocket(this);
                connect(m_data, &QTcpSocket::connected, this, &QFtp::dataConnected);
                connect(m_data, &QTcpSocket::readyRead, this, &QFtp::dataReadyRead);
                connect(m_data, &QTcpSocket::bytesWritten, this, &QFtp::dataBytesWritten);
                connect(m_data, &QTcpSocket::disconnected, this, &QFtp::dataClosed);
                connect(m_data, &QAbstractSocket::errorOccurred, this, &QFtp::dataError);
                m_data->connectToHost(m_control->peerAddress(), port);
                return;
            }
        }
        finish(true, UnknownError, tr("Passive data connection refused: %1").arg(text));
        return;
    case Step::Transfer:
        transferReply(code, text);
        return;
    case Step::Abort:
        // The transfer's own reply (426) comes before the abort's.
        if (code != 426)
            finish(true, UnknownError, m_abortText);
        return;
    case Step::Mkd:
        if (isPositive(code))
            finish(false);
        else
            finish(true, UnknownError, tr("Creating folder failed: %1").arg(text));
        return;
    case Step::Quit:
        // Whatever the code, the session is over. Step::Idle has to come before the disconnect, or
        // controlDisconnected() would finish the command a second time.
        m_step = Step::Idle;
        m_control->disconnectFromHost();
        setState(Unconnected);
        finish(false);
        return;
    }
}

void QFtp::transferReply(int code, const QString& text)
{
    if (isPreliminary(code)) {
        // An upload may send only from here on. In active mode the server may not have connected
        // yet; writeMore() then returns, and acceptData() calls it again.
        m_transferStarted = true;
        if (m_current.kind == Put)
            writeMore();
        return;
    }
    if (isPositive(code)) {
        // The last bytes of a download may still be on their way on the data connection.
        m_replyDone = true;
        maybeFinishTransfer();
        return;
    }
    finish(true, UnknownError,
           (m_current.kind == Put ? tr("Uploading file failed: %1") : tr("Downloading file failed: %1")).arg(text));
}

// Feeds the upload. It is called on the server's go-ahead, when an active connection arrives and
// each time bytes have left the socket, and returns at once until the socket is connected and the
// go-ahead is there.
void QFtp::writeMore()
{
    if (!m_data || m_data->state() != QAbstractSocket::ConnectedState || !m_transferStarted || m_sourceDone)
        return;
    QIODevice* dev = m_current.dev;
    if (!dev) {
        finish(true, UnknownError, tr("The local file was closed"));
        return;
    }
    // Tops the socket up only while less than one chunk is queued, so under 128 KiB wait in memory
    // however large the file is.
    while (m_data->bytesToWrite() < uploadChunk && !dev->atEnd()) {
        const QByteArray chunk = dev->read(uploadChunk);
        // The device is not at its end, so an empty read is an error and not the end of the file.
        if (chunk.isEmpty()) {
            abortTransfer(tr("Reading the local file failed: %1").arg(dev->errorString()));
            return;
        }
        m_data->write(chunk);
    }
    // Closing the data connection marks the end of the file for the server, so it waits until the
    // queue is empty. An empty file gets here at once.
    if (dev->atEnd() && m_data->bytesToWrite() == 0) {
        m_sourceDone = true;
        m_data->disconnectFromHost();
    }
}

// Closing the data connection here would look to the server like the regular end of the file, so
// the transfer is called off on the control connection. The text is kept until the answer comes,
// and finish() then drops the data socket.
void QFtp::abortTransfer(const QString& text)
{
    m_sourceDone = true;
    m_abortText = text;
    m_step = Step::Abort;
    send(QStringLiteral("ABOR"));
}

void QFtp::maybeFinishTransfer()
{
    // Finishing on the reply alone could lose data not yet read; finishing on the closed data
    // connection alone would miss a failure the server still has to report.
    if (!m_replyDone || !m_dataDone)
        return;
    // A server may end a transfer with success after part of the file (the
    // file changed, the data connection was cut): the size it gave before
    // tells. An ASCII transfer may change line ends, so only a binary one is
    // held to it.
    if (m_current.kind == Get && m_current.type == Binary && m_sizeKnown && m_done != m_total) {
        finish(true, UnknownError,
               tr("Downloading file failed: received %1 of %2 bytes").arg(m_done).arg(m_total));
        return;
    }
    finish(false);
}

void QFtp::controlConnected()
{
    // Only the TCP connection stands; Connected follows when the greeting is accepted.
    setState(Connecting);
}

void QFtp::controlError()
{
    // Handles only a connection attempt that fails. One lost later is reported by
    // controlDisconnected().
    if (m_step != Step::Greeting || m_state == Connected)
        return;
    const auto socketError = m_control->error();
    if (socketError == QAbstractSocket::HostNotFoundError)
        finish(true, HostNotFound, tr("Host %1 not found").arg(m_host));
    else if (socketError == QAbstractSocket::ConnectionRefusedError)
        finish(true, ConnectionRefused, tr("Connection refused to host %1").arg(m_host));
    else
        finish(true, UnknownError, tr("Connecting to host %1 failed: %2").arg(m_host, m_control->errorString()));
    setState(Unconnected);
}

void QFtp::controlDisconnected()
{
    setState(Unconnected);
    // A server that hangs up without answering QUIT has still done what was asked.
    if (m_step == Step::Quit)
        finish(false);
    else if (m_step != Step::Idle)
        finish(true, UnknownError, tr("Connection closed by the server"));
}

void QFtp::dataConnected()
{
    if (m_step == Step::DataSetup)
        sendTransferCommand();
}

void QFtp::acceptData()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket* socket = m_listener->nextPendingConnection();
        // Only the server of the control connection may open the data connection.
        if (m_data || socket->peerAddress() != m_control->peerAddress()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_data = socket;
        // The socket belongs to the listener at first and would be deleted with it.
        m_data->setParent(this);
        connect(m_data, &QTcpSocket::readyRead, this, &QFtp::dataReadyRead);
        connect(m_data, &QTcpSocket::bytesWritten, this, &QFtp::dataBytesWritten);
        connect(m_data, &QTcpSocket::disconnected, this, &QFtp::dataClosed);
        connect(m_data, &QAbstractSocket::errorOccurred, this, &QFtp::dataError);
        m_listener->close();
        // The go-ahead or the first bytes may have come before the signals above were connected,
        // and no signal would repeat them.
        if (m_current.kind == Put)
            writeMore();
        else if (m_data->bytesAvailable() > 0)
            dataReadyRead();
    }
}

void QFtp::dataReadyRead()
{
    if (!m_data || m_current.kind != Get || (m_step != Step::Transfer && m_step != Step::DataSetup))
        return;
    const QByteArray bytes = m_data->readAll();
    if (bytes.isEmpty())
        return;
    // A short write counts as a failure: the rest of the bytes would be missing from the file.
    if (!m_current.dev || m_current.dev->write(bytes) != bytes.size()) {
        finish(true, UnknownError, tr("Writing the local file failed"));
        return;
    }
    m_done += bytes.size();
    emit dataTransferProgress(m_done, m_total);
}

void QFtp::dataBytesWritten()
{
    if (!m_data || m_current.kind != Put || m_step != Step::Transfer)
        return;
    // Count what has left the socket, not what was queued in it.
    const qint64 queued = m_current.dev ? m_current.dev->pos() : m_done;
    // With the device at 200000 and 50000 bytes still in the socket, 150000 have been sent.
    const qint64 sent = queued - m_data->bytesToWrite();
    if (sent > m_done) {
        m_done = sent;
        QPointer<QFtp> self(this);
        emit dataTransferProgress(m_done, m_total);
        if (!self)
            return;
    }
    writeMore();
}

void QFtp::dataClosed()
{
    if (!m_data || (m_step != Step::Transfer && m_step != Step::DataSetup))
        return;
    // Reads what is left in the socket before the data counts as complete. A failed write finishes
    // the command in there and clears m_data, hence the check after it.
    if (m_current.kind == Get && m_data->bytesAvailable() > 0) {
        QPointer<QFtp> self(this);
        dataReadyRead();
        if (!self || !m_data)
            return;
    }
    m_dataDone = true;
    maybeFinishTransfer();
}

void QFtp::dataError()
{
    if (!m_data)
        return;
    // The server closing the connection is how a download normally ends. The socket's disconnected
    // signal may bring dataClosed() a second time, which then finds no data socket or only sets
    // the flag again.
    if (m_data->error() == QAbstractSocket::RemoteHostClosedError) {
        dataClosed();
        return;
    }
    // Once the transfer command is out, the server's reply on the control connection decides the
    // outcome.
    if (m_step == Step::DataSetup)
        finish(true, UnknownError, tr("Data connection failed: %1").arg(m_data->errorString()));
}

void QFtp::dropData()
{
    if (m_data) {
        // Cut off from the signals first, as abort() would otherwise call dataClosed() from in
        // here. Deletion is put off because this may be running inside one of the socket's own
        // signals.
        m_data->disconnect(this);
        m_data->abort();
        m_data->deleteLater();
        m_data = nullptr;
    }
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
}

QString QFtp::withoutPassword(const QString& text) const
{
    QString clean = text;
    // Replacing an empty text would put the stars between all characters.
    if (!m_password.isEmpty())
        clean.replace(m_password, QStringLiteral("***"));
    return clean;
}

void QFtp::finish(bool failed, Error error, const QString& text)
{
    m_step = Step::Idle;
    dropData();
    if (failed) {
        m_error = error;
        m_errorString = withoutPassword(text);
        // What was queued behind a failed command is dropped without a commandFinished() of its
        // own. A command queued by a slot on the signal below comes after this and still runs.
        m_pending.clear();
    }
    QPointer<QFtp> self(this);
    // m_running is still set here, so a command queued by a slot does not schedule its own start;
    // the end of this method does.
    emit commandFinished(m_current.id, failed);
    if (!self)
        return;
    m_current = Cmd();
    m_running = false;
    if (m_pending.isEmpty()) {
        // Marks the end of the whole queue, not of each command.
        emit done(failed);
    } else if (!m_startQueued) {
        m_startQueued = true;
        QTimer::singleShot(0, this, &QFtp::startNext);
    }
}
