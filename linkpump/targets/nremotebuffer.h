#pragma once

// A remote DNC buffer: its own thread and TCP connection to one controller's
// protocol port, and a queue of DNC text frames that the thread drip-feeds
// (append frames, a file end after each MDI write, request-send-next while
// the controller reports its DNC memory full).
//
// States: 0 sending, 1 controller memory full (a block the controller
// refused for want of room goes again once it has room), 2 opening the file,
// 3 closed, 4 error (the current frame is sent again; also after the error
// reply), 5 queue empty. A lost
// connection gives state 3 with a status text; there is no reconnection.
// A text frame whose reply never comes is not sent again: the buffer stays
// in state 4 with a text saying the block may or may not have arrived,
// until the caller clears or closes it.

#include "linksocket.h"
#include "nprotocol_client.h"
#include "tcpreplygatherer.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <cstdint>

class NRemoteBuffer : public QThread, public NProtocol_Client
{
    Q_OBJECT
public:
    enum State : int32_t { Sending = 0, CncFull = 1, Opening = 2, Closed = 3, Error = 4, QueueEmpty = 5 };

    static constexpr quint16 ProtocolPort = 60000;
    static constexpr int32_t BufferSize = 500;
    static constexpr int ConnectWaitMs = 500;
    static constexpr int ReplyWaitMs = 500;
    // A frame that must not reach the controller twice waits this long in
    // all for its reply before the buffer gives up on it.
    static constexpr int LateReplyWaitMs = 3000;
    static constexpr int EmptyQueueWaitMs = 20;
    static constexpr int ClosedWaitMs = 200;
    // The loop looks at the stop flag at least this often while it waits.
    static constexpr int StopCheckMs = 20;
    static constexpr int32_t PieceSize = 480;
    static constexpr int MaxQueuedFrames = 1000;
    static constexpr int32_t MdiCapacity = 102400;

    // mode 0 MDI text, 1 DNC text; channel 1 to 99 (bufOpen checks both).
    NRemoteBuffer(QByteArray ip, int mode, int channel, QObject* parent = nullptr);
    // Stops the thread and waits for it.
    ~NRemoteBuffer() override;

    // Queues the text; false while the state is not 0 or 5, when the queue or
    // the MDI byte count is full, or for a byte outside 1 to 127.
    bool write(QByteArray text);
    // Queues a fresh start of the controller's file; false unless in state 0
    // or 5, or after a text frame whose outcome is unknown.
    bool clear();
    // Free room in bytes.
    int validCount();
    // Asks the loop to end; does not wait.
    bool stop();

    int32_t state() const { return bufState.load(); }
    // A copy of the status text.
    QByteArray stateInf() const;

protected:
    void run() override;

    void onReciveCmdSetFileInf(int32_t state) override;
    void onReciveCmdOverWriteTxt(int32_t state) override;
    void onReciveCmdAppendTxt(int32_t state) override;
    void onReciveCmdFileTranEnd(int32_t state) override;
    void onReciveCmdRequestSendNext(int32_t state) override;

private:
    // Sets the state, and the text unless null; under queueMutex.
    void setState(int32_t state, const char* text = nullptr);
    // The controller's memory was full and it did not take curCmd's text:
    // the block waits at the queue's head while room is asked for.
    void refuseBlock();
    void setText(const QByteArray& text);
    // Frames built from the shared send buffer, under codecMutex.
    QByteArray setFileInfFrame();
    QByteArray requestSendNextFrame();
    // One exchange of curCmd: false when no whole reply came in time.
    bool exchange();
    // Waits up to ms for a whole reply and hands it to the codec.
    bool awaitReply(int ms);
    // Set-file-info, request-send-next and an empty overwrite change
    // nothing when they arrive twice.
    bool repeatable(const QByteArray& frame) const;
    // Sleeps up to ms, waking early when stop() was called.
    void pause(int ms);

    std::atomic<int32_t> bufState{Closed};
    QByteArray stateText;
    mutable QMutex textMutex;
    QByteArray cncIp;
    int32_t fileMode;
    int32_t channel;
    QList<QByteArray> cmdQueue;
    QByteArray curCmd;
    QMutex queueMutex;
    QMutex codecMutex;
    int32_t writtenBytes = 0;
    int32_t bufCapacity = MdiCapacity;
    std::atomic<bool> stopFlag{false};
    // The last exchange brought no reply: curCmd goes out again.
    bool resend = false;
    // A text frame got no reply: nothing goes out until clear().
    std::atomic<bool> uncertain{false};
    LinkSocket socket;
    TcpReplyGatherer gather{BufferSize - 1 - TcpReplyGatherer::HeaderSize};
    char* m_sendBuffer;
    char* m_recvBuffer;
};
