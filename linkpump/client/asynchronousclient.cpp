#include "asynchronousclient.h"

#include "commlog.h"
#include "replymatch.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

#if ASYNC_CLIENT_NEWEST
#include "qextserialport.h"
#endif

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstring>
#include <exception>
#include <mutex>

namespace {

// Error callbacks the calling thread is inside of.
thread_local int callbackDepth = 0;
// The calling thread's number, given on first use and never reused in the
// process (0: none yet).
thread_local quint64 threadSerial = 0;
std::atomic<quint64> lastThreadSerial{0};
// Set once the host is going away: no callback is called after.
std::atomic<bool> callbacksEnded{false};

// A script's callbacks (ctypes) live in its Python interpreter, which frees
// them as it shuts down, before the process runs any exit handler of ours.
// Py_IsInitialized reads a flag the interpreter clears as its shutdown
// begins, before it frees anything; it needs no lock of the interpreter.
using PythonRunning = int (*)();
// Found when a callback is set (an interpreter may be loaded after the
// library); null while none was found.
std::atomic<PythonRunning> pythonRunning{nullptr};

// Whether `callback` was made by a running Python interpreter: one is
// running, and the callback lies outside every loaded program and library,
// in memory made at run time, as the interpreter's ctypes callbacks do. A
// function of a program or library stays callable while the process runs.
bool scriptCallback(ErrCallbackFunc callback)
{
    if (!callback)
        return false;
    if (!pythonRunning)
        pythonRunning = reinterpret_cast<PythonRunning>(dlsym(RTLD_DEFAULT, "Py_IsInitialized"));
    const PythonRunning running = pythonRunning;
    Dl_info where;
    return running && running() && dladdr(reinterpret_cast<void*>(callback), &where) == 0;
}

bool hostGoingAway(bool script)
{
    return callbacksEnded || (script && !pythonRunning.load()());
}

}  // namespace

AsynchronousClient::AsynchronousClient(QObject* parent)
    : QThread(parent), NProtocol_Client(nullptr, nullptr, TCP, BufferSize, BufferSize)
{
    QDir().mkpath(QDir::currentPath() + QStringLiteral("/logs"));
    m_sendBuffer = new char[BufferSize];
    m_recvBuffer = new char[BufferSize];
    std::memset(m_sendBuffer, 0, BufferSize);
    std::memset(m_recvBuffer, 0, BufferSize);
    sendBuf = m_sendBuffer;
    recvBuf = m_recvBuffer;
    qDebug() << " ver 20180822 17:42";
}

AsynchronousClient::~AsynchronousClient()
{
    stopRun = true;
    stopLoop();
    {
        Guard guard(this, false);
        dropQueue();
    }
    closeSocket();
#if ASYNC_CLIENT_NEWEST
    delete serialPort;
    retireFtpOperator(ftpOperator);
#endif
    sendBuf = nullptr;
    recvBuf = nullptr;
    delete[] m_sendBuffer;
    delete[] m_recvBuffer;
}

// ---- locking and reports ---------------------------------------------------

bool AsynchronousClient::onWorker() const
{
    return QThread::currentThread() == this;
}

bool AsynchronousClient::holdSequence()
{
    // A callback on the worker cannot wait for a caller that may itself be
    // waiting for the worker (an append waiting for room in the queue).
    if (onWorker())
        return m_sequence.tryLock();
    m_sequence.lock();
    return true;
}

AsynchronousClient::SequenceHold::SequenceHold(AsynchronousClient* client)
    : m_client(client), m_held(client->holdSequence())
{
}

AsynchronousClient::SequenceHold::~SequenceHold()
{
    if (m_held)
        m_client->m_sequence.unlock();
}

AsynchronousClient::Guard::Guard(AsynchronousClient* client, bool sequence)
    : m_client(client), m_sequence(sequence && client->holdSequence())
{
    m_client->mutex.lock();
}

AsynchronousClient::Guard::~Guard() noexcept(false)
{
    std::unique_lock<QRecursiveMutex> sequence;
    if (m_sequence)
        sequence = std::unique_lock<QRecursiveMutex>(m_client->m_sequence, std::adopt_lock);
    m_client->deliverReports();
}

namespace {

// Counts the calling thread in an error callback while alive.
struct InCallback {
    InCallback() { ++callbackDepth; }
    ~InCallback() { --callbackDepth; }
};

}  // namespace

void AsynchronousClient::deliverReports()
{
    const QList<Report> reports = std::move(m_reports);
    m_reports.clear();
    mutex.unlock();
    if (reports.isEmpty())
        return;
    InCallback depth;
    // A callback that throws stays: it gets the rest, then the first
    // exception goes on to the caller.
    std::exception_ptr thrown;
    for (const Report& r : reports) {
        // Each report goes to the callback set now: one that was unset or
        // replaced meanwhile (from inside itself too) gets no more.
        ErrCallbackFunc callback;
        bool script;
        {
            QMutexLocker lock(&mutex);
            callback = errCallback == m_goneCallback ? nullptr : errCallback;
            script = m_scriptCallback;
        }
        if (!callback || hostGoingAway(script))
            continue;
        QByteArray detail = r.detail;
        try {
            callback(r.errorCmd, r.cmdState, detail.data());
        } catch (abi::__forced_unwind&) {
            QMutexLocker lock(&mutex);
            m_goneCallback = callback;
            throw;
        } catch (...) {
            if (!thrown)
                thrown = std::current_exception();
        }
    }
    if (thrown)
        std::rethrow_exception(thrown);
}

bool AsynchronousClient::inErrorCallback()
{
    return callbackDepth > 0;
}

quint64 AsynchronousClient::callerKey()
{
    if (threadSerial == 0)
        threadSerial = ++lastThreadSerial;
    // A thread's error callbacks are a caller apart from the call they interrupted.
    return threadSerial * 2 + (inErrorCallback() ? 1 : 0);
}

void AsynchronousClient::endCallbacks()
{
    callbacksEnded = true;
}

void AsynchronousClient::abandonCalls()
{
    LinkSocket::abandonWaits();
}

void AsynchronousClient::endRoomWaits()
{
    m_roomWaitsEnded = true;
}

void AsynchronousClient::onErrorOccured(int32_t errorCmd, int32_t cmdState, const char* detail)
{
    ++reportCount;
    if (errCallback)
        m_reports.append({errorCmd, cmdState, QByteArray(detail ? detail : "")});
    else if (debugFlags & 1)
        qDebug() << "onErrorOccured"
                 << "errorCmd:" << errorCmd << "cmdState:" << cmdState << "detail:" << QString::fromUtf8(detail);
    requestState = 1;
}

void AsynchronousClient::setErrCallback(ErrCallbackFunc callback)
{
    const bool script = scriptCallback(callback);
    QMutexLocker lock(&mutex);
    errCallback = callback;
    m_scriptCallback = script;
    m_goneCallback = nullptr;
}

void AsynchronousClient::setErrorDebug(int32_t flags)
{
    debugFlags = flags;
    commlog::install(flags != 0);
}

// ---- link ------------------------------------------------------------------

bool AsynchronousClient::socketConnected()
{
    if (m_relink && !isRunning() && transMode == TCP)
        return true;
    return linkOpen();
}

bool AsynchronousClient::linkOpen()
{
    // In asynchronous mode the worker owns the socket; callers read the flags
    // it keeps.
    if (isRunning())
        return connectedFlag && !m_linkDown;
    return tcpSocket.isConnected();
}

void AsynchronousClient::logSocketDisconnected(const char* signature, bool always)
{
    if (!always && !(debugFlags & 1))
        return;
    // A worker opening a fresh connection writes its socket's error text.
    if (m_relink && isRunning())
        qDebug() << signature << " SocketDisconnected "
                 << "reply given up, a fresh connection is being opened";
    else
        qDebug() << signature << " SocketDisconnected " << tcpSocket.errorString();
}

void AsynchronousClient::stopLoop()
{
    // Called on the worker (from a callback), the loop is the caller: it
    // goes on when the callback returns.
    if (!isRunning() || onWorker())
        return;
    {
        QMutexLocker lock(&mutex);
        connectedFlag = false;
        m_wake.wakeAll();
    }
    wait();
}

void AsynchronousClient::closeSocket()
{
    Guard guard(this, false);
    tcpSocket.close();
    connectedFlag = false;
    endRelink();
    leaveConnection();
}

void AsynchronousClient::endExchange()
{
    requestState = 1;
    sendFrame.clear();
    sendFrameAddrs.clear();
    sendFrameGen = -1;
    sendFromQueue = false;
}

void AsynchronousClient::leaveConnection()
{
    if (m_wireGen >= 0)
        breakText(m_wireGen);
    m_wireGen = -1;
}

#if ASYNC_CLIENT_NEWEST
bool AsynchronousClient::tcpConnect(const QByteArray& ip)
{
    const int port = ProtocolPort;
#else
bool AsynchronousClient::tcpConnect(const QByteArray& ip, int port)
{
#endif
    const int end = ip.indexOf('\0');
    const QByteArray address = end < 0 ? ip : ip.left(end);
#if ASYNC_CLIENT_NEWEST
    {
        QMutexLocker lock(&mutex);
        if (linkOpen())
            return true;
    }
#else
    qDebug() << "tcpConnect"
             << " ip =" << address.constData() << " state=" << (linkOpen() ? 3 : 0);
#endif
    std::unique_lock<QMutex> link(m_link, std::defer_lock);
    if (!onWorker())
        link.lock();
    else if (!link.try_lock())
        return false;  // called back on the worker while a caller, waiting for it, replaces the link
#if ASYNC_CLIENT_NEWEST
    {
        // Another caller may have connected meanwhile.
        QMutexLocker lock(&mutex);
        if (linkOpen())
            return true;
    }
#endif
    // A loop that is ending after tcpDisconnect or a lost link finishes
    // first; one still waiting for a fresh connection is ended.
    stopLoop();
    bool connected;
    {
        QMutexLocker lock(&mutex);
        m_roomWaitsEnded = false;
        leaveConnection();
        connected = tcpSocket.connectTo(QString::fromLatin1(address), quint16(port), ConnectWaitMs);
        connectedFlag = connected;
        endRelink();
        m_gather.reset();
        requestState = 1;
        sendFrame.clear();
        sendFrameAddrs.clear();
        pollIndex = -1;
        pollPhase = 0;
    }
    if (connected && syncMode == 0) {
        stopRun = false;
        start();
    }
#if ASYNC_CLIENT_NEWEST
    qDebug() << "tcpConnect"
             << " ip =" << address.constData() << " isConnected = " << (connected ? "true" : "false");
#else
    qDebug() << "tcpConnect"
             << " isConnected = " << (connected ? "true" : "false");
#endif
    if (!connected)
        return false;
    link.unlock();
#if ASYNC_CLIENT_NEWEST
    int32_t addr = PcOnlineVar;
    int32_t one = 1;
    writeVars(&addr, 1, &one);
    QMutexLocker lock(&mutex);
    connectedIp = address;
#endif
    return true;
}

bool AsynchronousClient::tcpDisconnect()
{
    if (isRunning()) {
        Guard guard(this, false);
        connectedFlag = false;
        // Nothing waiting for this connection goes over a later one.
        dropQueue();
        leaveConnection();
        m_wake.wakeAll();
        return true;
    }
    {
        Guard guard(this, false);
        if (!tcpSocket.isConnected()) {
            connectedFlag = false;
            endRelink();
            leaveConnection();
            return true;
        }
    }
    if (debugFlags & 2)
        qDebug() << "tcpDisconnect"
                 << " isConnected = " << (connectedFlag ? "true" : "false");
#if ASYNC_CLIENT_NEWEST
    int32_t addr = PcOnlineVar;
    int32_t zero = 0;
    writeVars(&addr, 1, &zero);
#endif
    closeSocket();
    return true;
}

bool AsynchronousClient::isConnected()
{
    int32_t addr = OnlineProbeVar;
    int32_t value = 0;
    const int32_t r = readVars(&addr, 1, &value);
    return r != 111 && r != 7;
}

void AsynchronousClient::setSyncMode(int32_t mode)
{
    if (mode == syncMode)
        return;
    tcpDisconnect();
    stopLoop();
    QMutexLocker lock(&mutex);
    syncMode = mode;
    stopRun = mode != 0;
}

// ---- frames and the queue ----------------------------------------------------

QByteArray AsynchronousClient::builtFrame(int32_t length) const
{
    return length > 0 ? QByteArray(sendBuf, length) : QByteArray();
}

int32_t AsynchronousClient::textLength(const char* text)
{
    if (!text)
        return 0;
    int32_t n = 0;
    while (static_cast<signed char>(text[n]) >= 1)
        ++n;
    return n;
}

int32_t AsynchronousClient::enqueueFrame(const QByteArray& frame)
{
    return enqueueFrame(frame, -1);
}

int32_t AsynchronousClient::enqueueFrame(const QByteArray& frame, int32_t textGen)
{
    if (cmdQueue.size() > queueLimit)
        return 4;
    cmdQueue.append({frame, {}, textGen});
    m_wake.wakeAll();
    return 0;
}

void AsynchronousClient::putSendFrame(const QByteArray& frame)
{
    if (frame.isEmpty())
        return;
    sendFrame = frame;
    sendFrameAddrs.clear();
    sendFrameGen = -1;
    requestState = 2;
}

void AsynchronousClient::takeSendFrame(char* buffer, int* length)
{
    QMutexLocker lock(&mutex);
    if (buffer)
        std::memcpy(buffer, sendFrame.constData(), size_t(sendFrame.size()));
    if (length)
        *length = sendFrame.size();
    sendFrame.clear();
}

bool AsynchronousClient::feedReply(const char* data, int32_t length)
{
    if (!data || length < 1 || length > BufferSize - 1)
        return false;
    Guard guard(this);
    return processReceived(data, length) == Handled;
}

bool AsynchronousClient::parseReply(const QByteArray& reply)
{
    if (reply.isEmpty())
        return false;
    const int32_t status =
        reply.size() < BufferSize ? processReceived(reply.constData(), reply.size()) : int32_t(TooShortOrUnknown);
    if (status == TooShortOrUnknown || status == ChecksumMismatch)
        onUnfitReply(reply);
    return status == Handled;
}

int32_t AsynchronousClient::processReceived(const char* data, int32_t length)
{
    std::memcpy(recvBuf, data, size_t(length));
    const int32_t status = analysisReciveBuffer(length);
    requestState = 1;
    return status;
}

void AsynchronousClient::takeQueueStep()
{
    if (cmdQueue.isEmpty())
        return;
    const QueuedFrame next = cmdQueue.takeFirst();
    if (!next.frame.isEmpty()) {
        sendFrame = next.frame;
        sendFrameAddrs = next.addrs;
        sendFrameGen = next.textGen;
        sendFromQueue = true;
        requestState = 2;
    }
}

int32_t AsynchronousClient::errorResult(bool passErrorCode) const
{
#if ASYNC_CLIENT_NEWEST
    return passErrorCode ? errorCode : 3;
#else
    Q_UNUSED(passErrorCode)
    return 3;
#endif
}

int32_t AsynchronousClient::commandPath(const QByteArray& frame, bool passErrorCode)
{
    const int32_t queued = enqueueFrame(frame);
    if (syncMode == 0)
        return queued;
    takeQueueStep();
    if (!sendAndWait())
        return 111;
    if (errorFlag)
        return errorResult(passErrorCode);
    return queued;
}

// ---- the exchange ------------------------------------------------------------

bool AsynchronousClient::sendAndWait()
{
#if ASYNC_CLIENT_NEWEST
    const bool serial = transMode != TCP && serialPort && serialPort->isOpen();
    if (serial)
        serialPort->readAll();
    else
#endif
        tcpSocket.discardPending();
    if (sendFrame.isEmpty())
        return false;
#if ASYNC_CLIENT_NEWEST
    const bool linked = serial || relinkForExchange();
#else
    const bool linked = relinkForExchange();
#endif
    requestState = 2;
    if (textSubCode(sendFrame) == 1)
        m_wireGen = sendFrameGen;
    QByteArray reply;
#if ASYNC_CLIENT_NEWEST
    if (serial) {
        serialPort->write(sendFrame);
        serialPort->flush();
        reply = receiveSerialReply();
    } else
#endif
    if (linked && tcpSocket.write(sendFrame)) {
        reply = receiveTcpReply(sendFrame);
    }
    const bool result = parseReply(reply);
    if (reply.size() < 110 && fileOpened)
        fileMoreToRead = false;
#if ASYNC_CLIENT_NEWEST
    if (!serial && !tcpSocket.isOpen())
#else
    if (!tcpSocket.isOpen())
#endif
        leaveConnection();
    endExchange();
    return result;
}

bool AsynchronousClient::myReadyRead()
{
    const int waiting = tcpSocket.bytesAvailable();
    if (waiting > 0) {
        qDebug() << "bool AsynchronousClient::myReadyRead()"
                 << "1 Error." << waiting;
        return true;
    }
    for (int i = 0; i < ReplyWaits; ++i) {
        if (tcpSocket.waitReadable(ReplyWaitMs))
            return true;
        if (!tcpSocket.isOpen())
            break;
    }
    qDebug() << "bool AsynchronousClient::myReadyRead()"
             << "2 Error." << 0;
    return false;
}

QByteArray AsynchronousClient::receiveTcpReply(const QByteArray& request)
{
    QElapsedTimer timer;
    timer.start();
    if (!myReadyRead()) {
        giveUpConnection();
        return QByteArray();
    }
    // The rest of a reply split over socket reads comes within the same wait;
    // a reply is never parsed from half a frame.
    m_gather.discard();
    QByteArray received = tcpSocket.readAll();
    // A fresh connection that answers has replaced the given-up one.
    if (!received.isEmpty())
        m_relink = false;
    m_gather.append(received);
    const int budget = ReplyWaits * ReplyWaitMs;
    QByteArray frame;
    for (;;) {
        const TcpReplyGatherer::Result result = m_gather.next(frame);
        if (result == TcpReplyGatherer::FrameReady) {
            if (answersRequest(request, frame))
                return frame;
            // A reply to another request: not this one's answer.
            qDebug() << "AsynchronousClient: reply dropped, it does not answer the request"
                     << frame.toHex(' ').constData();
            received.clear();
            continue;
        }
        // No length fits a reply: the parser is given the bytes as they came.
        if (result == TcpReplyGatherer::Garbage)
            return received;
        const int left = budget - int(timer.elapsed());
        if (left <= 0 || !tcpSocket.waitReadable(left)) {
            giveUpConnection();
            return QByteArray();
        }
        const QByteArray more = tcpSocket.readAll();
        received += more;
        m_gather.append(more);
    }
}

void AsynchronousClient::endRelink()
{
    m_relink = false;
    m_linkDown = false;
}

void AsynchronousClient::giveUpConnection()
{
    if (!tcpSocket.isOpen())
        return;
    tcpSocket.close();
    m_gather.reset();
    m_relinkClock.invalidate();
    m_relink = true;
}

QByteArray AsynchronousClient::announceFrame()
{
#if ASYNC_CLIENT_NEWEST
    Variable online{PcOnlineVar, 1};
    return builtFrame(makeCmdWrVar(&online, 1));
#else
    return QByteArray();
#endif
}

bool AsynchronousClient::reopenLink(const QByteArray& announce, QByteArray& reply)
{
    bool linked = tcpSocket.reconnect(ConnectWaitMs);
    m_gather.reset();
    if (linked && !announce.isEmpty()) {
        // A controller that accepts and closes at once, or stays silent,
        // leaves the relink due; its reply wait stands in for the request's.
        if (tcpSocket.write(announce))
            reply = receiveTcpReply(announce);
        linked = !reply.isEmpty();
    }
    m_linkDown = !linked;
    return linked;
}

bool AsynchronousClient::relinkForExchange()
{
    if (!m_relink || tcpSocket.isOpen())
        return true;
    QByteArray reply;
    const bool linked = reopenLink(announceFrame(), reply);
    // Its verdict is not used, as tcpConnect does not use it.
    parseReply(reply);
    return linked;
}

void AsynchronousClient::relinkPass()
{
    if (m_relinkClock.isValid()) {
        const qint64 left = RelinkPauseMs - m_relinkClock.elapsed();
        if (left > 0) {
            m_wake.wait(&mutex, ulong(left));
            mutex.unlock();
            return;
        }
    }
    const QByteArray announce = announceFrame();
    mutex.unlock();
    QByteArray reply;
    const bool linked = reopenLink(announce, reply);
    Guard guard(this, false);
    parseReply(reply);
    m_relinkClock.start();
    // Frames queued for the given-up connection are dropped, each reported.
    if (!linked)
        dropQueue();
}

#if ASYNC_CLIENT_NEWEST
QByteArray AsynchronousClient::receiveSerialReply()
{
    // Collects what arrives during `ms` milliseconds of wall-clock time.
    auto collect = [this](int ms, QByteArray& into) {
        QElapsedTimer timer;
        timer.start();
        for (int left = ms; left > 0; left = ms - int(timer.elapsed()))
            serialPort->waitForReadyRead(left);
        into += serialPort->readAll();
    };
    QByteArray reply;
    if (transMode == RTU) {
        collect(RtuReplyWaitMs, reply);
        return reply;
    }
    collect(AsciiFirstWaitMs, reply);
    for (int i = 0; i < AsciiSteps && !reply.endsWith('\n'); ++i)
        collect(AsciiStepWaitMs, reply);
    return reply;
}

void AsynchronousClient::busyWaitMs(int32_t ms)
{
    const qint64 end = QDateTime::currentMSecsSinceEpoch() + ms;
    while (QDateTime::currentMSecsSinceEpoch() < end) {
    }
}

void AsynchronousClient::setFraming(TransmissionMode mode)
{
    transMode = mode;
    switch (mode) {
    case RTU:
        maxFrameSize = 255;
        dataOffset = 1;
        maxRdVar = 63;
        break;
    case ASCII:
        maxFrameSize = 255;
        dataOffset = 2;
        maxRdVar = 63;
        break;
    default:
        maxFrameSize = 260;
        dataOffset = 7;
        maxRdVar = 64;
        break;
    }
}

bool AsynchronousClient::connect232Com(const QString& portName, int32_t framing)
{
    Guard guard(this);
    delete serialPort;
    serialPort = new QextSerialPort(portName, QextSerialPort::EventDriven);
    serialPort->setBaudRate(BAUD115200);
    serialPort->setDataBits(DATA_8);
    serialPort->setParity(PAR_NONE);
    serialPort->setStopBits(STOP_1);
    serialPort->setFlowControl(FLOW_OFF);
    if (!serialPort->open(QIODevice::ReadWrite)) {
        qDebug() << "connect232Com"
                 << "serial open fail";
        return false;
    }
    if (framing == 1) {
        qDebug() << "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~";
        setFraming(ASCII);
    } else {
        setFraming(RTU);
    }
    qDebug() << "connect232Com"
             << "serial open success";
    return true;
}

bool AsynchronousClient::disconnect232Com()
{
    Guard guard(this);
    if (!serialPort || !serialPort->isOpen())
        return false;
    serialPort->close();
    setFraming(TCP);
    return true;
}

int32_t AsynchronousClient::udpSetCncIp(const char* text, const QHostAddress& broadcast, const QHostAddress& bindAddress)
{
    Guard guard(this);
    QUdpSocket udp;
    if (!udp.bind(bindAddress, UdpPort, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        return 10;
    QByteArray datagram;
    datagram.append(char(0x68));
    datagram.append(char(0x01));
    if (text)
        datagram.append(text);
    udp.writeDatagram(datagram, broadcast, UdpPort);
    auto drain = [&udp] {
        while (udp.hasPendingDatagrams())
            udp.receiveDatagram();
    };
    drain();
    if (!udp.hasPendingDatagrams())
        udp.waitForReadyRead(UdpEchoWaitMs);
    drain();
    return 0;
}
#endif
