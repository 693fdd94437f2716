/*
 * Runs the main window around one poll loop. startPolling() joins the addresses every part shows
 * into one read request; the request machine hands its frames to sendDatas(), which writes them to
 * the current channel. Reply values come back through onPollValues(), which paces them with the
 * display timer, and showValues() shares them out by address. Whatever changes a part's addresses
 * or the channel number has to poll again afterwards, and dropNextReply discards a reply asked
 * with the old list. The rest connects and replaces channels, and switches the pages in the
 * central layout.
 */
#include "relaydesk.h"

#include "browser.h"
#include "coordinatedispalymodule.h"
#include "dialogprotocol.h"
#include "dnctranswidget.h"
#include "filemanagerhmi.h"
#include "freshcheck.h"
#include "gotodialog.h"
#include "infsidebar.h"
#include "inputresult.h"
#include "labelholder.h"
#include "loginpassword.h"
#include "mdidockwidget.h"
#include "mypduanalyzer.h"
#include "nautocommmachine.h"
#include "nprotocol.h"
#include "nrs232.h"
#include "ntcpclient.h"
#include "optiondialog.h"
#include "programdir.h"
#include "setchanneldialog.h"
#include "sftpexpolorwindow.h"
#include "textshaper.h"
#include "tracewave.h"
#include "tunebook.h"
#include "vaultkeep.h"
#include "relaydeskform.h"

#include <QCloseEvent>
#include <QCursor>
#include <QInputDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QSettings>
#include <QStatusBar>

#include <limits>

// What the page switch tells the hosted windows, in order (debug level).
Q_LOGGING_CATEGORY(pageCalls, "relaydesk.pages", QtInfoMsg)

// The icons live in this static library's resource file.
static void initResources()
{
    // A linker may leave out a static library's resource object when nothing refers to it, so it
    // is registered by hand. The macro must be used outside any namespace, which is why this
    // function stands before the unnamed one.
    Q_INIT_RESOURCE(relaydesk);
}

namespace {

QString displaySettingsFile()
{
    return cnc::programDir() + QStringLiteral("/OptionSettingIni/displaySettings.ini");
}

// The rate always has three decimals: rate("RX:", 1.5) gives "RX:1.500KB/s".
QString rate(const char* prefix, double kbPerSecond)
{
    return QLatin1String(prefix) + QString::number(kbPerSecond, 'f', 3) + QStringLiteral("KB/s");
}

// The values of `addresses` in their order, from a reply's values and the
// addresses they answer; false when one is missing. A part's addresses lie
// in the reply in its order, so each is first looked for after the last.
bool valuesOf(const QList<int>& addresses, const QList<int>& answered, const QList<int>& values,
              QList<int>& taken)
{
    // Emptied in place: the storage serves the next part.
    taken.erase(taken.begin(), taken.end());
    // Position in the reply where the next address is expected. For addresses {20, 30} answered by
    // {10, 20, 30}, 20 is not at 0, so indexOf() moves to 1; 30 is then found at 2 without a
    // search.
    int at = 0;
    for (int address : addresses) {
        if (at >= answered.size() || answered.at(at) != address)
            at = answered.indexOf(address);
        // Catches both an address the reply lacks (indexOf() gave -1) and a reply with fewer
        // values than addresses. What was taken so far stays in taken, so a caller must not use it
        // after false.
        if (at < 0 || at >= values.size())
            return false;
        taken.append(values.at(at++));
    }
    return true;
}

}  // namespace

Relaydesk::Relaydesk(QWidget* parent) : QMainWindow(parent), ui(new Ui::Relaydesk)
{
    initResources();
    ui->setupUi(this);
    setWindowTitle(tr("ZelvoCNC自动控制软体"));
    setWindowIcon(QIcon(cnc::programDir() + QStringLiteral("/ICO.bmp")));
    // The loop variable is a reference to the pointer, so the array itself is filled.
    // MyStatusBar() and the first updateOnlineLabel() write to these labels and need them to
    // exist.
    for (QLabel*& label : statusLabels)
        label = new QLabel(this);

    // A missing file or key reads as false, which means Chinese.
    const bool english = QSettings(displaySettingsFile(), QSettings::IniFormat).value("/Language/", false).toBool();
    // The editors read files that are not UTF-8 as the language's text.
    Textshaper::setEightBitText(english ? Textshaper::EightBitText::Western : Textshaper::EightBitText::Chinese);
    const int dockPos = QSettings(displaySettingsFile(), QSettings::IniFormat).value("Defaut Pos", 0).toInt();
    // Only 0 puts the MDI and coordinate docks on the right; any other stored number puts them on
    // top.
    const Qt::DockWidgetArea area = dockPos == 0 ? Qt::RightDockWidgetArea : Qt::TopDockWidgetArea;
    sideBar = new InfSideBar(this);
    addDockWidget(Qt::LeftDockWidgetArea, sideBar);
    mdiDock = new MDIDockWidget(this);
    addDockWidget(area, mdiDock);
    coordinateDock = new CoordinateDispalyModule(this);
    addDockWidget(area, coordinateDock);
    firstTickDone = false;
    connect(sideBar, &InfSideBar::onTypeChannged, this, &Relaydesk::onVarTypeChannged);
    connect(sideBar, &InfSideBar::onChannelChanged, this, &Relaydesk::onSideBarSetChannel);
    connect(sideBar, &InfSideBar::onGotoReturn, this, &Relaydesk::onSideBarGoto);
    connect(mdiDock, &MDIDockWidget::mdiGo, this, &Relaydesk::onMdiGoClicked);

    replyCount = 0;
    // There is no channel until the first connect creates one in setTransmissionMode(), so code
    // that can run before that tests the pointer.
    linkChannel = nullptr;
    requestBuilder = new PduBuilder;
    initProtocol();
    connect(&statusTimer, &QTimer::timeout, this, &Relaydesk::updataSpeedValue);
    // Each showing of values starts this timer once. While it runs, onPollValues() holds replies
    // back instead of showing them.
    displayTimer.setSingleShot(true);
    displayTimer.setTimerType(Qt::PreciseTimer);
    connect(&displayTimer, &QTimer::timeout, this, &Relaydesk::showPendingValues);
    cncChannel = 1;
    dropNextReply = false;
    coordinateViewOn = true;
    MyStatusBar();

    varTable = new VarDisplayTable(ui->centralWidget);
    ui->centralLayout->addWidget(varTable);
    connect(varTable, &QTableWidget::cellClicked, this, &Relaydesk::onVarTableCellClicked);
    connect(varTable, &VarDisplayTable::clearPageVars, this, &Relaydesk::onClearPageVars);
    connect(varTable, &VarDisplayTable::setDateTime, this, &Relaydesk::onSetCncDateTime);
    connect(varTable, &VarDisplayTable::clearAll, this, &Relaydesk::onClearCncAll);
    sftpWindow = new SftpExpolorWindow;
    ui->centralLayout->addWidget(sftpWindow);
    sftpWindow->hide();
    setAcceptDrops(true);
    // The first tick comes early, after 500 ms, and does the layout work left over from here;
    // updataSpeedValue() then changes to the regular period.
    statusTimer.start(kFirstTickMs);

    ui->actionChinese->setChecked(!english);
    ui->actionEnglish->setChecked(english);
    connect(ui->actionIniSelect_2, &QAction::triggered, this, &Relaydesk::on_actionIniSelect_2_toggled);
    currentPage = nullptr;
    currentPageType = 0;
    ui->actionIOTConfig->setIconText(tr("物联网配置"));
    ui->actionEditor->setIconText(tr("文本编辑器"));
    ui->actionFileEncryption->setIconText(tr("文件加密"));
    ui->actionCncOperationRecord->setIconText(tr("操作记录"));
    setUpTools();
    loadPlugins(nullptr);
}

// Pieces that are also child widgets may be deleted here, because a QObject leaves its parent's
// list when it is destroyed and so is not deleted a second time.
Relaydesk::~Relaydesk()
{
    delete updateChecker;
    // The channel goes before the machine its signals are connected to, and the pointer is cleared
    // because the other methods take a non-null one as usable.
    delete linkChannel;
    linkChannel = nullptr;
    delete sideBar;
    delete requestBuilder;
    delete requestMachine;
    delete frameLayer;
    delete replyAnalyzer;
    delete mdiDock;
    delete packagePage;
    delete sftpWindow;
    delete varTable;
    delete scopeWindow;
    delete browserPage;
    delete dncDock;
    delete backupWindow;
    delete coordinateDock;
    // The status bar's fit reads the labels deleted here.
    ui->statusBar->removeEventFilter(this);
    for (QLabel*& label : statusLabels) {
        delete label;
        label = nullptr;
    }
    qDeleteAll(pluginWidgets);
    qWarning("~Relaydesk()");
    delete ui;
}

// The machine works with the frame layer and the analyzer set here, but the window keeps all three
// and deletes each in its destructor. They outlive the channels, which come and go in
// setTransmissionMode().
void Relaydesk::initProtocol()
{
    requestMachine = new NClientAutoCommMachine;
    frameLayer = new NModbusProtocol;
    replyAnalyzer = new MyPduAnalyzer(this);
    requestMachine->setPduAnalyzer(replyAnalyzer);
    requestMachine->setProtocol(frameLayer);
}

// Makes linkChannel a channel of the given kind. One that already has that kind is kept with its
// connections; otherwise the old one is closed, cut off from the machine and deleted before the
// new one is made. Afterwards linkChannel is never null.
void Relaydesk::setTransmissionMode(int mode)
{
    if (linkChannel) {
        if (linkChannel->type() == mode)
            return;
        linkChannel->close();
        disconnect(linkChannel, &NTransmissionClient::reciveDatas, requestMachine,
                   &NClientAutoCommMachine::reciveResponse);
        disconnect(requestMachine, &NClientAutoCommMachine::sendRequest, this, &Relaydesk::sendDatas);
        disconnect(linkChannel, &NTransmissionClient::frameDropped, requestMachine,
                   &NClientAutoCommMachine::frameNotSent);
        // Reset between the two channels, so that a request still waiting on the old one is not
        // matched with a reply from the new one.
        requestMachine->resetState();
        delete linkChannel;
        linkChannel = nullptr;
    }
    if (mode == ConnectRequest::Serial) {
        linkChannel = new NRs232;
        // The machine and the frame layer have to change mode together: one waits for replies in
        // the way of the link, the other frames requests for it.
        requestMachine->setMode(NClientAutoCommMachine::GatherMode);
        frameLayer->setMode(NModbusProtocol::SerialMode);
    } else {
        linkChannel = new NTcpClient;
        requestMachine->setMode(NClientAutoCommMachine::TcpMode);
        frameLayer->setMode(NModbusProtocol::TcpMode);
    }
    // Direct connections run the slot inside the emit. So sendDatas() has written the frame, or
    // reported it as not sent, by the time the machine's emit returns.
    connect(linkChannel, &NTransmissionClient::reciveDatas, requestMachine, &NClientAutoCommMachine::reciveResponse,
            Qt::DirectConnection);
    connect(requestMachine, &NClientAutoCommMachine::sendRequest, this, &Relaydesk::sendDatas, Qt::DirectConnection);
    connect(linkChannel, &NTransmissionClient::frameDropped, requestMachine, &NClientAutoCommMachine::frameNotSent,
            Qt::DirectConnection);
    linkChannel->startSpeedCal();
}

// Strips the framing so that noteMdiRequest() sees the same bytes on either kind of link. A serial
// frame of 8 bytes yields the 5 bytes from index 1; one under 3 bytes cannot hold address and CRC
// and yields an empty PDU.
QByteArray Relaydesk::requestPdu(const QByteArray& frame) const
{
    switch (frameLayer->mode()) {
    case NModbusProtocol::TcpMode:
        return frame.mid(NModbusProtocol::TcpHeaderSize);
    case NModbusProtocol::SerialMode:
    case NModbusProtocol::SerialSendMode:
        // Slave address before the PDU, CRC after it.
        return frame.size() < 3 ? QByteArray() : frame.mid(1, frame.size() - 3);
    default:
        return frame;
    }
}

void Relaydesk::sendDatas(QByteArray frame)
{
    // Noted before the write, and also when the frame turns out not to be sent.
    if (mdiRunning)
        noteMdiRequest(requestPdu(frame));
    // A frame written to a channel that is not connected is lost: no reply
    // is owed for it.
    const bool out = linkChannel && linkChannel->state() == LinkConnected;
    if (linkChannel)
        linkChannel->write(frame);
    // Judged by the state from before the write, so a state change during the write does not alter
    // the answer. Having no channel at all counts as not sent too.
    if (!out)
        requestMachine->frameNotSent();
}

void Relaydesk::on_actionConnect_triggered()
{
    // The dialog fills this in through the pointer. Nothing is set beforehand, so a dialog closed
    // without a choice leaves the link as it is.
    ConnectRequest request;
    request.action = ConnectRequest::Nothing;
    {
        DialogProtocol dialog(&request, this);
        dialog.exec();
    }
    // The machine forgets what waited on the old connection, the link what
    // it held back. Once the machine gave up, that was said then.
    QList<Word> commands;
    if (request.action != ConnectRequest::Nothing && linkChannel)
        linkChannel->dropHeld();
    // Has to come before the resetState() calls below: they clear the machine, and the list of
    // what was cut could no longer be made.
    if (request.action != ConnectRequest::Nothing && !requestMachine->gaveUp())
        commands = dropUnansweredCommands(tr("stopped by the connection dialog"));
    if (request.action == ConnectRequest::Connect) {
        // Failures said before belong to the old connection.
        forgetWords({About::Write, About::Reset, About::Mdi});
        // Creates the channel when there is none, so the lines after it use linkChannel without a
        // test.
        setTransmissionMode(request.mode);
        linkChannel->setParameters(request.baudOrPort, request.nameOrIp);
        linkChannel->setMaxFps(request.maxFps);
        requestMachine->resetState();
        const bool opened = linkChannel->open();
        if (opened && request.mode == ConnectRequest::Serial) {
            statusLabels[0]->setText(tr("RS232"));
        } else if (opened) {
            statusLabels[0]->setText(tr("TCP: ") + QString::fromLatin1(request.nameOrIp));
            sideBar->setIpText(request.displayName);
        } else {
            statusLabels[0]->setText(tr("Waiting for connection"));
        }
        // Stored even when open() failed. The pages take their address and port from here when
        // they are shown, so both must be set before the page is shown again below.
        cncAddress = request.nameOrIpText();
        cncPort = request.baudOrPort;
        startPolling();
        // Runs the page switch again for the page already open, so that the pages which take an
        // address get the new one. These pages ignore the group argument.
        if (currentPageType != VarTablePage)
            onVarTypeChannged(currentPageType, VarDisplayTable::VarType(0));
    } else if (request.action == ConnectRequest::Disconnect) {
        // The channel is closed but kept, so a later connect of the same kind uses it again.
        if (linkChannel) {
            linkChannel->close();
            if (scopeWindow)
                scopeWindow->disConnectCnc();
        }
        statusLabels[0]->setText(tr("Waiting for connection"));
        requestMachine->resetState();
    }
    // Read before endMdi(), which ends the transfer; showCut() needs to know whether one was
    // running.
    const bool mdiCut = mdiRunning;
    endMdi(tr("MDI transfer failed: stopped by the connection dialog"));
    showCut(mdiCut, commands);
    updateOnlineLabel();
}

void Relaydesk::MyStatusBar()
{
    statusLabels[0]->setText(tr("Waiting for connection"));
    updateOnlineLabel();
    statusLabels[2]->setText(tr("RX: 000.000 KB/S"));
    statusLabels[3]->setText(tr("TX: 000.000 KB/S"));
    statusLabels[4]->setText(tr("FPS: 0"));
    statusLabels[6]->setText(tr("SYS Ver: 1.2.0.211012"));
    statusLabels[7]->setText(tr("Scan Time:"));
    statusLabels[8]->setText(tr("Key Code:"));
    // Scan time and key code change with every reply: held, a new value
    // repaints its label but lays out neither the bar nor the window.
    for (int i = 0; i < kStatusLabelCount; ++i) {
        QWidget* slot = statusLabels[i];
        // These two are sized for the longest int, -2147483648, a sign and ten digits after the
        // caption. The holder then takes the label's place in the bar.
        if (i == 7 || i == 8) {
            auto* holder = new LabelHolder(statusLabels[i], ui->statusBar);
            holder->setWidestText(statusLabels[i]->text() + QString::number(std::numeric_limits<int>::min()));
            slot = holder;
        }
        ui->statusBar->addPermanentWidget(slot, 1);
    }
}

// Three outcomes: connected and answering is "Online" in red; connected after the machine gave up
// asks for a reconnect; anything else is "Offline". The last two are black. A missing channel
// counts as not connected.
void Relaydesk::updateOnlineLabel()
{
    const bool connected = linkChannel && linkChannel->state() == 3;
    // Once the machine gave up, nothing goes out until a connect resets it.
    const bool online = connected && !requestMachine->gaveUp();
    QLabel* label = statusLabels[1];
    label->setText(online ? tr("Online") : connected ? tr("No answer: reconnect") : tr("Offline"));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, online ? Qt::red : Qt::black);
    label->setPalette(palette);
}

void Relaydesk::updataSpeedValue()
{
    if (linkChannel) {
        statusLabels[2]->setText(rate("RX:", linkChannel->rxSpeed()));
        statusLabels[3]->setText(rate("TX:", linkChannel->txSpeed()));
        // Replies since the last tick, which is a rate per second once the tick is 1000 ms.
        // Replies held back for the display count; dropped ones do not.
        statusLabels[4]->setText(QStringLiteral("FPS:") + QString::number(replyCount));
        replyCount = 0;
    }
    // A link that drops between connects shows at the next tick.
    updateOnlineLabel();
    if (!firstTickDone) {
        // Starting a running timer again replaces its interval, so the 500 ms period is used just
        // once.
        statusTimer.start(kTickMs);
        firstTickDone = true;
        coordinateDock->relayoutGroups();
        varTable->applySettings();
    }
}

// The order is fixed: setStatusValues() takes the first value as the scan time and the second as
// the key code.
QList<int> Relaydesk::statusAddressList() const
{
    return {kScanTime, kKeyCode};
}

// Built anew on each call, since pages, docks and settings change what is shown. An address that
// two parts show appears twice in the list and is answered twice; valuesOf() may take either value
// for it.
QList<int> Relaydesk::pollAddressList()
{
    QList<int> list = coordinateDock->addressList();
    list << statusAddressList();
    if (dncDock)
        list << dncDock->varAddrList();
    list << varTable->pageAddresses();
    return list;
}

// The request is a snapshot of the address list and the channel number. Callers that change either
// one must do so first and then call this, or the old addresses go on being asked for.
void Relaydesk::startPolling()
{
    // Values held back were asked with the list this request replaces.
    valuesPending = false;
    QByteArray request = requestBuilder->makeReadChannelVars(pollAddressList(), cncChannel);
    requestMachine->sendPdu(request);
}

// Removes the two values it shows from the list; with fewer than two it changes neither the list
// nor the labels.
void Relaydesk::setStatusValues(QList<int>& values)
{
    if (values.size() < 2)
        return;
    statusLabels[7]->setText(QStringLiteral("Scan Time:") + QString::number(values.takeFirst()));
    statusLabels[8]->setText(QStringLiteral("Key Code:") + QString::number(values.takeFirst()));
}

void Relaydesk::onPollValues(QList<int>& values)
{
    // Pairs the values with the list as it is at this moment, so it fits only a reply whose
    // request was built from the same list.
    onPollValues(pollAddressList(), values);
}

void Relaydesk::onPollValues(const QList<int>& addresses, const QList<int>& values)
{
    // One reply is thrown away per flag, however often the flag was set before it came. It does
    // not reach the display, the count or the pending values.
    if (dropNextReply) {
        dropNextReply = false;
        return;
    }
    ++replyCount;
    // The first reply after a quiet period is shown at once; the replies
    // during the period that follows only by the last one's values.
    if (displayTimer.isActive()) {
        // Overwrites what was pending. With replies at 0, 5 and 11 ms, the first is shown at once,
        // the second is replaced by the third, and the third is shown when the 16 ms are over.
        pendingAddresses = addresses;
        pendingValues = values;
        valuesPending = true;
        return;
    }
    showValues(addresses, values);
    // Started after the showing, so the time spent updating widgets is not taken from the period.
    displayTimer.start(kDisplayPeriodMs);
}

// partValues serves each part in turn and is valid only until the next valuesOf() call.
// setStatusValues() may therefore empty it. A part with no addresses gets an empty list, not a
// skipped call.
void Relaydesk::showValues(const QList<int>& addresses, const QList<int>& values)
{
    // The addresses shown now, which may not be those the reply was asked
    // with: a part whose addresses the reply lacks keeps what it shows.
    if (valuesOf(coordinateDock->addressList(), addresses, values, partValues))
        coordinateDock->updateValues(partValues);
    if (valuesOf(statusAddressList(), addresses, values, partValues))
        setStatusValues(partValues);
    if (dncDock && valuesOf(dncDock->varAddrList(), addresses, values, partValues))
        dncDock->setVarValues(partValues);
    if (valuesOf(varTable->pageAddresses(), addresses, values, partValues))
        varTable->updateValues(partValues);
}

void Relaydesk::showPendingValues()
{
    // With nothing pending the timer is left stopped, which is what lets the next reply be shown
    // at once.
    if (!valuesPending)
        return;
    valuesPending = false;
    showValues(pendingAddresses, pendingValues);
    // Values shown late start a new period as well, so a steady stream of replies stays paced.
    displayTimer.start(kDisplayPeriodMs);
}

void Relaydesk::onWriteResults(const VarPairList& pairs)
{
    if (!pairs.isEmpty())
        varTable->setWriteResult(pairs.first().first, pairs.first().second);
}

void Relaydesk::setChannel(int8_t channel)
{
    replyAnalyzer->setChannel(channel);
    // Must be set before polling, because startPolling() builds the request from cncChannel.
    cncChannel = channel;
    startPolling();
    startPolling();
}

void Relaydesk::onSideBarSetChannel(int channel)
{
    // The check also keeps the cast below exact: 99 fits an int8_t, while an unchecked 300 would
    // typically turn into 44.
    if (channel < kMinChannel || channel > kMaxChannel)
        return;
    setChannel(int8_t(channel));
}

// The same 1 to 99 rule as the side bar: a number outside it changes nothing.
void Relaydesk::on_actionSetChannel_triggered()
{
    InputResult result;
    SetChannelDialog dialog(&result, nullptr);
    dialog.move(dialogPosition());
    dialog.exec();
    // A cancelled dialog leaves result.ok false, and the value is then not used.
    if (!result.ok || result.value < kMinChannel || result.value > kMaxChannel)
        return;
    setChannel(int8_t(result.value));
    sideBar->setChannel(result.value);
}

void Relaydesk::on_actionGoTo_triggered()
{
    InputResult result;
    GotoDialog dialog(&result, nullptr);
    dialog.move(dialogPosition());
    dialog.exec();
    if (!result.ok)
        return;
    // The table moves first, because the request asks for the addresses of the page it shows then.
    // The side bar's jump and the page actions below keep the same order.
    varTable->gotoVar(result.value);
    startPolling();
}

void Relaydesk::onSideBarGoto(int index)
{
    varTable->gotoVar(index);
    startPolling();
}

void Relaydesk::on_actionPageUp_triggered()
{
    varTable->pageUp();
    startPolling();
}

void Relaydesk::on_actionPageDown_triggered()
{
    varTable->pageDown();
    startPolling();
}

void Relaydesk::on_actionHome_triggered()
{
    varTable->firstPage();
    startPolling();
}

void Relaydesk::on_actionEnd_triggered()
{
    varTable->lastPage();
    startPolling();
}

QPoint Relaydesk::dialogPosition() const
{
    const QPoint tableTopLeft = varTable->mapToGlobal(QPoint(0, 0));
    int y = QCursor::pos().y();
    if (tableTopLeft.y() + varTable->width() + 60 - y <= 0)
        y -= 100;
    return QPoint(tableTopLeft.x() + 400, y);
}

// The explorer and the table exist from the start; the other pages are built at their first use,
// placed in the central layout once and kept. Their pointers stay null until then. A number
// without a case, such as 5, leaves page and type as they are.
void Relaydesk::onVarTypeChannged(int pageType, VarDisplayTable::VarType group)
{
    switch (pageType) {
    case VarTablePage:
        if (varTable->isHidden())
            visibleWidget(varTable);
        varTable->setVarType(group);
        startPolling();
        // A reply on its way may still answer the list from before the group changed, so the next
        // one is not shown.
        dropNextReply = true;
        currentPageType = pageType;
        break;
    case SftpPage:
        visibleWidget(sftpWindow);
        startPolling();
        currentPageType = pageType;
        break;
    case PackagePage:
        if (!packagePage) {
            packagePage = new FileManagerHMI;
            ui->centralLayout->addWidget(packagePage);
        }
        visibleWidget(packagePage);
        currentPageType = pageType;
        break;
    case DncPage:
        if (!dncDock) {
            dncDock = new DncTransWidget(this);
            ui->centralLayout->addWidget(dncDock);
        }
        visibleWidget(dncDock);
        // The type is tested before the cast to NTcpClient. On a serial link, or while not
        // connected, the page opens without being given an address.
        if (linkChannel && linkChannel->type() == 1 && linkChannel->state() == 3) {
            dncDock->setIp(static_cast<NTcpClient*>(linkChannel)->peerAddressString());
            if (!dncDock->isConnected())
                dncDock->on_connect_clicked();
        }
        currentPageType = pageType;
        break;
    case ScopePage:
        if (!scopeWindow) {
            scopeWindow = new Tracewave;
            ui->centralLayout->addWidget(scopeWindow);
        }
        visibleWidget(scopeWindow);
        currentPageType = pageType;
        break;
    case BrowserPage:
        if (!browserPage) {
            browserPage = new browser;
            ui->centralLayout->addWidget(browserPage);
        }
        visibleWidget(browserPage);
        currentPageType = pageType;
        break;
    // These only record the type; the page shown before stays visible.
    case ThreeDPage:
    case RtcpPage:
        currentPageType = pageType;
        break;
    case ParameterPage:
        if (!parameterWindow) {
            parameterWindow = new Tunebook(nullptr);
            ui->centralLayout->addWidget(parameterWindow);
        }
        visibleWidget(parameterWindow);
        currentPageType = pageType;
        break;
    case BackupPage:
        if (!backupWindow) {
            backupWindow = new Vaultkeep;
            ui->centralLayout->addWidget(backupWindow);
        }
        visibleWidget(backupWindow);
        currentPageType = pageType;
        break;
    default:
        break;
    }
}

// Each hosted window is told in turn: backup window, parameter editor,
// browser page, oscilloscope, explorer, package page, DNC dock, table.
void Relaydesk::visibleWidget(QWidget* page)
{
    // Null before the first switch. The table is visible then and is hidden by the setVisible()
    // near the end.
    if (currentPage)
        currentPage->hide();
    if (page) {
        // Clears a minimum size set on the page, which could otherwise keep the window from being
        // made smaller.
        page->setMinimumHeight(0);
        page->setMinimumWidth(0);
    }
    if (backupWindow) {
        if (backupWindow == page) {
            backupWindow->show();
            // Every showing fetches the connected controller's list again.
            qCDebug(pageCalls, "Vaultkeep::setCncIp(%s)", qUtf8Printable(cncAddress));
            backupWindow->setCncIp(cncAddress);
        } else {
            backupWindow->hide();
        }
    }
    if (parameterWindow) {
        const bool shown = parameterWindow == page;
        // Told on every switch once it exists, so its updating stops when another page is opened.
        parameterWindow->setVisible(shown);
        qCDebug(pageCalls, "Tunebook::setUpdataStart(%s)", shown ? "true" : "false");
        parameterWindow->setUpdataStart(shown);
    }
    if (browserPage) {
        if (browserPage == page) {
            qCDebug(pageCalls, "browser::Show_Function(%s)", qUtf8Printable(cncAddress));
            browserPage->Show_Function(cncAddress);
            browserPage->show();
        } else {
            browserPage->hide();
        }
    }
    if (scopeWindow) {
        if (scopeWindow == page) {
            scopeWindow->show();
            // Returning to a scope that is still online keeps its connection. The address is
            // handed over only when a new one is needed.
            if (!scopeWindow->isOnline()) {
                qCDebug(pageCalls, "Tracewave::connectToCnc(%s, %d)", qUtf8Printable(cncAddress), cncPort);
                scopeWindow->connectToCnc(cncAddress.toLatin1(), cncPort);
            }
        } else {
            // With continued tracing the replot timer runs on while the page is hidden.
            if (!scopeWindow->getContinueTracing()) {
                qCDebug(pageCalls, "Tracewave::stopReplotTimer()");
                scopeWindow->stopReplotTimer();
            }
            scopeWindow->hide();
        }
    }
    if (sftpWindow == page) {
        ui->toolBar->hide();
        ui->toolBar_2->hide();
        ui->menuBar->hide();
        // Unchecking the action runs on_actionCoordinate_view_toggled(), which hides both docks
        // and stores false in coordinateViewOn. The user's own choice is saved around it, so that
        // leaving the explorer can restore it.
        const bool viewOn = coordinateViewOn;
        ui->actionCoordinate_view->setChecked(false);
        coordinateViewOn = viewOn;
        sftpWindow->showMaximized();
        // An open session is kept as it is, even when the page is shown again.
        if (!sftpWindow->isOnline()) {
            ConnectionParDlg::Parameters parameters;
            parameters.host = cncAddress;
            parameters.userName = QStringLiteral("root");
            parameters.password = cnc::loginPassword();
            parameters.port = 22;
            parameters.timeout = 5;
            parameters.authenticationType = ConnectionParDlg::Parameters::AuthenticationByPassword;
            parameters.cancelled = false;
            parameters.mode = 0;
            // The password stays out of the log.
            qCDebug(pageCalls, "SftpExpolorWindow::connect2Host(%s, %s, %d)", qUtf8Printable(parameters.host),
                    qUtf8Printable(parameters.userName), int(parameters.port));
            sftpWindow->connect2Host(parameters);
        }
    } else {
        sftpWindow->hide();
        ui->toolBar->show();
        ui->toolBar_2->show();
        ui->menuBar->show();
        // Brings the docks back only if the user had them on. If the checked state does not
        // change, no toggle is emitted and no new poll is sent.
        ui->actionCoordinate_view->setChecked(coordinateViewOn);
    }
    if (packagePage)
        packagePage->setVisible(packagePage == page);
    if (dncDock)
        dncDock->setVisible(dncDock == page);
    varTable->setVisible(varTable == page);
    currentPage = page;
}

void Relaydesk::closeEvent(QCloseEvent* event)
{
    if (!mdiDock->saveBeforeClose()) {
        // An ignored close event keeps the window open.
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void Relaydesk::on_actionSideBar_View_toggled(bool checked)
{
    sideBar->setVisible(checked);
}

// Runs for the user's click and also when visibleWidget() changes the action for the explorer
// page. The poll comes after the docks have changed, so it asks for the list that now applies.
void Relaydesk::on_actionCoordinate_view_toggled(bool checked)
{
    coordinateDock->setVisible(checked);
    mdiDock->setVisible(checked);
    startPolling();
    dropNextReply = true;
    coordinateViewOn = checked;
}

void Relaydesk::on_actionChinese_toggled(bool checked)
{
    // Keeps exactly one language checked. Flipping the other action calls its slot in turn, which
    // finds the two already different and stops there; both slots store the same value, for
    // example false when Chinese is checked.
    if (ui->actionEnglish->isChecked() == checked)
        ui->actionEnglish->setChecked(!checked);
    QSettings(displaySettingsFile(), QSettings::IniFormat).setValue("/Language/", !checked);
}

void Relaydesk::on_actionEnglish_toggled(bool checked)
{
    if (ui->actionChinese->isChecked() == checked)
        ui->actionChinese->setChecked(!checked);
    QSettings(displaySettingsFile(), QSettings::IniFormat).setValue("/Language/", checked);
}

void Relaydesk::on_actionIniSelect_2_toggled()
{
    QSettings s(displaySettingsFile(), QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    const int current = s.value("/IniSelect/", 0).toInt();
    bool ok = false;
    const int value = QInputDialog::getInt(this, tr("选择加载模式"), tr("请输入模式：0 默认，1 扩展(该参数重启软件生效)"),
                                           current, 0, 1, 1, &ok);
    // Cancelling leaves the stored mode untouched. The dialog itself limits the number to 0 or 1.
    if (ok && value >= 0)
        s.setValue("/IniSelect/", value);
}

// The dialog stores what it applies; the dock and the table read it back.
void Relaydesk::on_actionSetting_triggered()
{
    bool accepted = false;
    auto* dialog = new OptionDialog(&accepted, nullptr);
    dialog->exec();
    delete dialog;
    // The flag set through the pointer decides here, not the return value of exec().
    if (!accepted)
        return;
    coordinateDock->relayoutGroups();
    varTable->reloadDisplaySettings();
    // The rebuilt groups are shown by queued events: poll after them, so the
    // request holds their numbers.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Tested when the queued call runs, since the link may have dropped by then. With the
            // window as context object, Qt discards the call if the window is destroyed first.
            if (!linkChannel || linkChannel->state() != 3)
                return;
            startPolling();
            // A reply on its way was asked with the old list.
            dropNextReply = true;
        },
        Qt::QueuedConnection);
}
