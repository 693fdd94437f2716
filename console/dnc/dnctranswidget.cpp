#include "dnctranswidget.h"

#include "codedisplay.h"
#include "consolefiles.h"
#include "myprotocol.h"
#include "ui_dnctranswidget.h"

#include <QFileDialog>
#include <QSettings>

#include <cstring>

using CODE_DISPLAY::CodeDisplay;

namespace {

constexpr int kRowsPerPage = 20;
const char* const kGroup = "DNCTrans";

}  // namespace

DncTransWidget::DncTransWidget(QWidget* parent)
    : QDockWidget(parent),
      ui(new Ui::DncTransWidget),
      m_sentView(new CodeDisplay),
      m_runningView(new CodeDisplay),
      m_sendBuf(new char[kBufferSize]()),
      m_recvBuf(new char[kBufferSize]()),
      // A frame and the byte behind it fit the receive buffer.
      m_gatherer(kBufferSize - TcpReplyGatherer::HeaderSize - 1)
{
    ui->setupUi(this);
    ui->codeDisplayLayout->addWidget(m_sentView);
    ui->codeDisplayLayout_2->addWidget(m_runningView);
    m_sentView->setLineCount(kRowsPerPage);
    m_runningView->setLineCount(kRowsPerPage);
    m_protocol.reset(new MyProtocol(m_sendBuf.get(), m_recvBuf.get(), NProtocol_Client::TCP, this));
    connect(&m_socket, &QTcpSocket::readyRead, this, &DncTransWidget::readDatasFromCnc);
    connect(&m_socket, &QTcpSocket::disconnected, this, &DncTransWidget::onSocketDisconnected);
    connect(&m_sendNextTimer, &QTimer::timeout, this, &DncTransWidget::sendCmdTmrOut);
    m_replyTimer.setSingleShot(true);
    m_figuresTimer.setSingleShot(true);
    connect(&m_figuresTimer, &QTimer::timeout, this, &DncTransWidget::showFigures);
    connect(&m_replyTimer, &QTimer::timeout, this, &DncTransWidget::onReplyTimeout);
    ui->holdOn->setEnabled(false);
    ui->Stop->setEnabled(false);
    readSettings();
}

DncTransWidget::~DncTransWidget()
{
    writeSettings();
    // The socket must not signal into a half-destroyed dock.
    m_socket.disconnect(this);
    delete ui;
}

void DncTransWidget::readSettings()
{
    QSettings settings(consolefiles::dialogProtocol(), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.beginGroup(kGroup);
    if (settings.contains("IP"))
        ui->ipAddress->setText(settings.value("IP").toString());
    m_filePath = settings.value("UploadPath").toString();
}

void DncTransWidget::writeSettings() const
{
    QSettings settings(consolefiles::dialogProtocol(), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.beginGroup(kGroup);
    settings.setValue("IP", ui->ipAddress->text());
    settings.setValue("UploadPath", m_filePath);
}

QString DncTransWidget::sentRecordFile()
{
    return QStringLiteral("sended.cnc");
}

void DncTransWidget::setIp(const QString& ip)
{
    ui->ipAddress->setText(ip);
}

bool DncTransWidget::isConnected() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

QList<int> DncTransWidget::varAddrList() const
{
    if (!shown())
        return {};
    return {kRunningLine, kRunningPosition};
}

void DncTransWidget::setVarValues(QList<int>& values)
{
    if (!shown() || values.size() < 2)
        return;
    const int line = values.at(0);
    const int position = values.at(1);
    if (line != m_lastLine && position != m_lastPosition) {
        m_lastPosition = position;
        m_runningView->setVarValue(CodeDisplay::kCodePosition, position);
        m_lastLine = line;
        m_runningView->setVarValue(CodeDisplay::kCodeLineNo, line);
    }
    values.removeFirst();
    values.removeFirst();
}

void DncTransWidget::setIdleControls(bool connected)
{
    ui->send2Cnc->setEnabled(connected);
    ui->openFile->setEnabled(connected);
    ui->holdOn->setEnabled(false);
    ui->Stop->setEnabled(false);
}

void DncTransWidget::on_connect_clicked()
{
    const QString ip = ui->ipAddress->text();
    m_replyTimer.stop();
    m_sendNextTimer.stop();
    if (m_socket.state() != QAbstractSocket::UnconnectedState) {
        m_socket.disconnectFromHost();
        if (m_socket.state() != QAbstractSocket::UnconnectedState)
            m_socket.waitForDisconnected(kDisconnectWaitMs);
    }
    m_gatherer.reset();
    // Unbuffered: a frame goes to the kernel at once, and a reply is read
    // without asking its size first.
    m_socket.connectToHost(ip, kPort, QIODevice::ReadWrite | QIODevice::Unbuffered);
    const bool connected = m_socket.waitForConnected(kConnectWaitMs);
    if (connected)
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    setWindowTitle(connected ? QStringLiteral("connect success!") : QStringLiteral(" connect failed!"));
    setIdleControls(connected);
    if (!connected)
        m_socket.abort();
}

void DncTransWidget::on_openFile_clicked()
{
    m_filePath = QFileDialog::getOpenFileName(this, tr("Open File"), m_filePath, QStringLiteral("File (*.cnc *.CNC)"));
    if (m_filePath.isEmpty())
        return;
    for (CodeDisplay* view : {m_sentView, m_runningView}) {
        view->openFile(m_filePath);
        view->setVarValue(CodeDisplay::kCodeFollow, 1);
    }
}

void DncTransWidget::on_send2Cnc_clicked()
{
    m_programFile.close();
    m_programFile.setFileName(m_filePath);
    if (m_filePath.isEmpty() || !m_programFile.open(QIODevice::ReadOnly)) {
        setWindowTitle(QStringLiteral("File is not exist!"));
        return;
    }
    // An empty program is refused: there is nothing to run and no progress
    // to show.
    if (m_programFile.size() == 0) {
        m_programFile.close();
        setWindowTitle(QStringLiteral("File is empty!"));
        return;
    }
    m_sentRecord.close();
    m_sentRecord.setFileName(sentRecordFile());
    m_sentRecord.open(QIODevice::WriteOnly | QIODevice::Truncate);

    m_state = Sending;
    m_sentView->setVarValue(CodeDisplay::kCodeFollow, 0);
    m_bytesSent = 0;
    m_linesSent = 0;
    m_sentPosition = 0;
    m_figuresTimer.stop();
    ui->totalBytes->setValue(int(qMin<qint64>(m_programFile.size(), ui->totalBytes->maximum())));
    ui->sendBytes->setValue(0);
    ui->transProgress->setValue(0);
    ui->send2Cnc->setEnabled(false);
    ui->openFile->setEnabled(false);
    ui->holdOn->setEnabled(true);
    ui->Stop->setEnabled(true);
    m_protocol->setEndOfFile(false);
    m_gatherer.discard();
    writeFrame(m_protocol->makeCmdSetFileInf(NProtocol_Client::FileType(m_fileType), ui->channel->value(), "DNC"));
}

bool DncTransWidget::sendOverWriteCmd()
{
    setWindowTitle(QStringLiteral("sendOverWriteCmd"));
    return sendBlock(true);
}

bool DncTransWidget::sendAppendCmd()
{
    setWindowTitle(QStringLiteral("sendAppendCmd"));
    switch (m_state) {
    case Hold:
        sendRequestSendNextCmd();
        return false;
    case StopRequested:
        sendFileTranEndCmd();
        return false;
    case Idle:
        return false;
    default:
        return sendBlock(false);
    }
}

bool DncTransWidget::sendBlock(bool overwrite)
{
    char block[kBlockSize + 1] = {};
    const qint64 got = m_programFile.isOpen() ? m_programFile.read(block, m_blockSize) : -1;
    const int n = got > 0 ? int(got) : 0;
    writeFrame(overwrite ? m_protocol->makeCmdOverWriteTxt2File(block, n)
                         : m_protocol->makeCmdAppendTxt2File(block, n));

    m_bytesSent += n;
    // Kept open and buffered for the transfer; closed at its end.
    if (m_sentRecord.isOpen())
        m_sentRecord.write(block, qstrlen(block));

    int last = 0;
    m_linesSent += calBreakCnt(block, n, last);
    m_sentPosition = m_bytesSent - n + last + 1;
    // Blocks go out far faster than anyone reads: the figures follow at a
    // bounded rate (setting a spin box lays out and shapes its text).
    if (overwrite) {
        m_figuresTimer.stop();
        showFigures();
        // The first block moves the sent view also while the dock is hidden.
        if (!shown()) {
            m_sentView->setVarValue(CodeDisplay::kCodePosition, int(m_sentPosition));
            m_sentView->setVarValue(CodeDisplay::kCodeLineNo, int(m_linesSent));
        }
    } else if (shown() && !m_figuresTimer.isActive()) {
        m_figuresTimer.start(kFiguresPeriodMs);
    }
    // A read error or a file cut short ends the transfer like its end.
    return got <= 0 || m_programFile.atEnd();
}

int DncTransWidget::calBreakCnt(char* buffer, int length, int& last)
{
    int count = 0;
    for (int i = 0; i < length; ++i) {
        if (buffer[i] == '\n') {
            ++count;
            last = i;
        }
    }
    return count;
}

void DncTransWidget::sendRequestSendNextCmd()
{
    setWindowTitle(QStringLiteral("sendRequestSendNextCmd"));
    switch (m_state) {
    case Sending:
    case Hold:
        // A deliberate wait: no reply is due until the frame goes out.
        m_replyTimer.stop();
        m_frameLength = m_protocol->makeCmdRequestSendNextTxt();
        m_sendNextTimer.start(m_sendNextDelayMs);
        break;
    case StopRequested:
        m_sendNextTimer.stop();
        sendFileTranEndCmd();
        break;
    default:
        break;
    }
}

void DncTransWidget::sendCmdTmrOut()
{
    m_sendNextTimer.stop();
    writeFrame(m_frameLength);
}

void DncTransWidget::sendCycStartCmd()
{
    setWindowTitle(QStringLiteral("sendCycStartCmd"));
    writeFrame(m_protocol->makeCmdCycStart(ui->channel->value(), "DNC"));
}

void DncTransWidget::sendFileTranEndCmd()
{
    setWindowTitle(QStringLiteral("sendFileTranEndCmd"));
    writeFrame(m_protocol->makeCmdFileTranEnd());
    m_programFile.close();
    m_sentRecord.close();
    m_state = Idle;
}

void DncTransWidget::writeFrame(int length)
{
    m_frameLength = length;
    if (length <= 0)
        return;
    // Unbuffered: written now; only what the kernel does not take waits
    // for the write notifier.
    m_socket.write(m_sendBuf.get(), length);
    m_asked = qMakePair(m_sendBuf[TcpReplyGatherer::HeaderSize], m_sendBuf[TcpReplyGatherer::HeaderSize + 1]);
    m_badReply = false;
    // The timer runs from the first of a run of requests; at its time-out
    // it goes on for what the last one has left (restarting a timer for
    // each block was a third of the dock's own work).
    m_requestClock.start();
    if (!m_replyTimer.isActive())
        m_replyTimer.start(m_replyTimeoutMs);
}

void DncTransWidget::readDatasFromCnc()
{
    // Replies are cut out of the stream, so one split over two reads or two
    // in one read are each parsed whole. The reply timer runs on until the
    // next request or the end: a reply that steers nothing leaves it going.
    // One read of what arrived; a failed one is the peer's close, after
    // which the unbuffered socket is unconnected and signals nothing more.
    // The next reply is never waited for here: it comes through the event
    // loop, which the window and the console's link share.
    const qint64 got = m_socket.read(m_recvBuf.get(), kBufferSize);
    if (got < 0 || m_socket.state() != QAbstractSocket::ConnectedState) {
        onSocketDisconnected();
        return;
    }
    m_gatherer.append(m_recvBuf.get(), int(got));
    QByteArray frame;
    while (m_gatherer.next(frame) == TcpReplyGatherer::FrameReady) {
        // A transfer the dock has ended is not steered on by a late reply.
        if (m_state == Idle && !m_replyTimer.isActive())
            continue;
        if (!answersRequest(frame)) {
            m_badReply = true;
            continue;
        }
        m_receivedLength = frame.size();
        memcpy(m_recvBuf.get(), frame.constData(), size_t(frame.size()));
        const int32_t status = m_protocol->analysisReciveBuffer(m_receivedLength);
        if (status == NProtocol_Client::FileRefused || status == NProtocol_Client::ProgramRefused) {
            const int code = static_cast<unsigned char>(m_recvBuf[TcpReplyGatherer::HeaderSize]);
            abortTransfer(QStringLiteral("Refused by the controller (0x%1)").arg(code, 2, 16, QLatin1Char('0')));
        } else if (status == NProtocol_Client::TooShortOrUnknown || status == NProtocol_Client::ChecksumMismatch) {
            m_badReply = true;
        }
    }
}

bool DncTransWidget::answersRequest(const QByteArray& frame) const
{
    // A damaged code byte can make one step's reply read as another's (a
    // cycle start's 'f' 4 as the transfer end's 'd' 4): a reply of the
    // transfer's families counts only for the request it answers.
    const int at = TcpReplyGatherer::HeaderSize;
    if (frame.size() < at + 2 || (frame.at(at) != 'd' && frame.at(at) != 'f'))
        return true;
    return frame.at(at) == m_asked.first && frame.at(at + 1) == m_asked.second;
}

void DncTransWidget::showFigures()
{
    ui->sendBytes->setValue(int(qMin<qint64>(m_bytesSent, ui->sendBytes->maximum())));
    if (ui->totalBytes->value() > 0)
        ui->transProgress->setValue(int(m_bytesSent * 100 / ui->totalBytes->value()));
    if (shown() && m_bytesSent > 0) {
        m_sentView->setVarValue(CodeDisplay::kCodePosition, int(m_sentPosition));
        m_sentView->setVarValue(CodeDisplay::kCodeLineNo, int(m_linesSent));
    }
}

void DncTransWidget::showEvent(QShowEvent* event)
{
    QDockWidget::showEvent(event);
    if (m_state != Idle)
        showFigures();
}

void DncTransWidget::transferFinished()
{
    m_replyTimer.stop();
    m_figuresTimer.stop();
    showFigures();
    ui->send2Cnc->setEnabled(true);
    ui->openFile->setEnabled(true);
    ui->holdOn->setEnabled(false);
    ui->Stop->setEnabled(false);
    setWindowTitle(m_protocol->statusText());
    m_sentView->setVarValue(CodeDisplay::kCodeFollow, 1);
}

void DncTransWidget::abortTransfer(const QString& status)
{
    m_sendNextTimer.stop();
    m_replyTimer.stop();
    m_programFile.close();
    m_sentRecord.close();
    m_state = Idle;
    m_protocol->setStatusText(status);
    transferFinished();
    setIdleControls(isConnected());
}

void DncTransWidget::onReplyTimeout()
{
    const qint64 left = m_replyTimeoutMs - m_requestClock.elapsed();
    if (left > 0) {
        m_replyTimer.start(int(left));
        return;
    }
    abortTransfer(m_badReply ? QStringLiteral("No valid reply from the controller!")
                             : QStringLiteral("No reply from the controller!"));
}

void DncTransWidget::onSocketDisconnected()
{
    if (m_state != Idle || m_replyTimer.isActive())
        abortTransfer(QStringLiteral("Connection lost!"));
    else
        setIdleControls(false);
}

void DncTransWidget::on_holdOn_toggled(bool checked)
{
    if (m_state == StopRequested)
        return;
    if (checked) {
        m_state = Hold;
        setWindowTitle(QStringLiteral("Hold on"));
    } else {
        m_state = Sending;
        setWindowTitle(QStringLiteral(" "));
    }
}

void DncTransWidget::on_Stop_clicked()
{
    setWindowTitle(QStringLiteral("Stop"));
    m_state = StopRequested;
}
