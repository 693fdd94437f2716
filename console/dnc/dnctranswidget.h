#pragma once

// The DNC dock: drip-feeds an NC program file to the controller over a TCP
// connection of its own (protocol port 60000), in blocks of 400 bytes,
// starting the program after the first block and waiting while the
// controller's text memory is full. Two program views show the text sent and
// the line the controller executes.

#include "tcpreplygatherer.h"

#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QPair>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace CODE_DISPLAY {
class CodeDisplay;
}
namespace Ui {
class DncTransWidget;
}
class MyProtocol;

class DncTransWidget : public QDockWidget
{
    Q_OBJECT
public:
    enum DncTransState { Sending = 0, Hold = 1, StopRequested = 2, Idle = 3 };

    static constexpr quint16 kPort = 60000;
    static constexpr int kBlockSize = 400;
    static constexpr int kBufferSize = 500;
    static constexpr int kConnectWaitMs = 1000;
    static constexpr int kDisconnectWaitMs = 30000;
    static constexpr int kSendNextDelayMs = 500;
    // A controller that answers nothing for this long ends the transfer.
    static constexpr int kReplyTimeoutMs = 10000;
    // The sent-bytes counter, the progress and the sent view follow the
    // blocks at most this often, and only while the dock is shown.
    static constexpr int kFiguresPeriodMs = 50;
    static constexpr int kRunningLine = 20229;
    static constexpr int kRunningPosition = 20228;

    explicit DncTransWidget(QWidget* parent = nullptr);
    ~DncTransWidget() override;

    void setIp(const QString& ip);
    bool isConnected() const;
    // 20229 then 20228 while the dock is shown, else nothing.
    QList<int> varAddrList() const;
    // Takes the dock's two values from the front of a poll reply's values.
    void setVarValues(QList<int>& values);
    // The controls back to idle; the title shows the protocol's status text.
    void transferFinished();

    int state() const { return m_state; }
    QString filePath() const { return m_filePath; }
    void setFilePath(const QString& path) { m_filePath = path; }
    qint64 bytesSent() const { return m_bytesSent; }
    qint64 linesSent() const { return m_linesSent; }
    CODE_DISPLAY::CodeDisplay* sentView() const { return m_sentView; }
    CODE_DISPLAY::CodeDisplay* runningView() const { return m_runningView; }
    MyProtocol* protocol() const { return m_protocol.get(); }
    void setReplyTimeout(int ms) { m_replyTimeoutMs = ms; }
    void setSendNextDelay(int ms) { m_sendNextDelayMs = ms; }

    static QString sentRecordFile();

public slots:
    bool sendOverWriteCmd();
    bool sendAppendCmd();
    void sendRequestSendNextCmd();
    void sendCycStartCmd();
    void sendFileTranEndCmd();
    int calBreakCnt(char* buffer, int length, int& last);
    void on_openFile_clicked();
    void on_connect_clicked();
    void on_send2Cnc_clicked();
    void readDatasFromCnc();
    void sendCmdTmrOut();
    void on_holdOn_toggled(bool checked);
    void on_Stop_clicked();

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void onReplyTimeout();
    // The counters and the sent view to the blocks sent so far.
    void showFigures();
    void onSocketDisconnected();

private:
    // Reads the next block, sends it as overwrite or append and updates the
    // counters, the record file and the sent view; true at the file's end.
    bool sendBlock(bool overwrite);
    void writeFrame(int length);
    // Whether a reply answers the request last sent (code and sub-code).
    bool answersRequest(const QByteArray& frame) const;
    // A transfer ended by the dock itself: status text as title, controls idle.
    void abortTransfer(const QString& status);
    void setIdleControls(bool connected);
    bool shown() const { return !isHidden(); }
    void readSettings();
    void writeSettings() const;

    Ui::DncTransWidget* ui;
    CODE_DISPLAY::CodeDisplay* m_sentView;
    CODE_DISPLAY::CodeDisplay* m_runningView;
    QString m_filePath;
    QFile m_programFile;
    QFile m_sentRecord;
    int m_blockSize = kBlockSize;
    qint64 m_linesSent = 0;
    qint64 m_bytesSent = 0;
    // File offset after the last line feed sent: where the sent view stands.
    qint64 m_sentPosition = 0;
    QTimer m_figuresTimer;
    std::unique_ptr<char[]> m_sendBuf;
    std::unique_ptr<char[]> m_recvBuf;
    int m_frameLength = 0;
    int m_receivedLength = 0;
    QTcpSocket m_socket;
    int m_fileType = 1;
    std::unique_ptr<MyProtocol> m_protocol;
    QTimer m_sendNextTimer;
    QTimer m_replyTimer;
    int m_replyTimeoutMs = kReplyTimeoutMs;
    int m_sendNextDelayMs = kSendNextDelayMs;
    // A reply that could not be parsed came since the last request.
    bool m_badReply = false;
    // Code and sub-code of the request last sent.
    QPair<char, char> m_asked;
    // Runs from the last request.
    QElapsedTimer m_requestClock;
    TcpReplyGatherer m_gatherer;
    int m_state = Idle;
    int m_lastLine = 0;
    int m_lastPosition = 0;
};
