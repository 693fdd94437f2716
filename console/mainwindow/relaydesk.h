#pragma once

// The console's main window: builds every piece of the console, connects to
// one controller at a time and keeps its values coming by polling.

#include "connectrequest.h"
#include "pdubuilder.h"
#include "vardisplaytable.h"

#include <QList>
#include <QMainWindow>
#include <QProcess>
#include <QTimer>

#include <cstdint>

class CoordinateDispalyModule;
class DncTransWidget;
class FileManagerHMI;
class Freshcheck;
class InfSideBar;
class MDIDockWidget;
class MyPduAnalyzer;
class NClientAutoCommMachine;
class NModbusProtocol;
class NTransmissionClient;
class QCloseEvent;
class QDateTime;
class QKeyEvent;
class QLabel;
class SftpExpolorWindow;
class Tracewave;
class Tunebook;
class browser;
class Vaultkeep;

namespace Ui {
class Relaydesk;
}

class Relaydesk : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int kStatusLabelCount = 9;
    static constexpr int kFirstTickMs = 500;
    static constexpr int kTickMs = 1000;
    // Poll values reach the docks, the table and the status bar at most this
    // often (a screen's rate): later replies in between are shown together,
    // the last one's values at the end of the period.
    static constexpr int kDisplayPeriodMs = 16;
    static constexpr int kScanTime = 20222;
    static constexpr int kKeyCode = 20210;
    static constexpr int kMinChannel = 1;
    static constexpr int kMaxChannel = 99;
    // How long a message (launch, plug-ins, MDI failure) stays in the status bar.
    static constexpr int kToolMessageMs = 10000;
    static constexpr int kMessageStretch = 3;
    // Read replies an MDI transfer outlives without a step of its own.
    static constexpr int kMdiPollsWithoutStep = 2;
    // Times an MDI transfer starts over after a step went unanswered.
    static constexpr int kMdiRestarts = 3;
    // Room either side of the message's text, inside its frame.
    static constexpr int kMessagePadding = 4;
    // Room the status bar keeps around its size grip.
    static constexpr int kSizeGripSpacing = 8;
    // The page types the side bar emits. "3D" and "RTCP" have no page.
    enum PageType {
        VarTablePage = 0,
        SftpPage = 1,
        PackagePage = 2,
        DncPage = 3,
        ThreeDPage = 4,
        ScopePage = 6,
        BrowserPage = 7,
        RtcpPage = 8,
        ParameterPage = 9,
        BackupPage = 10
    };

    explicit Relaydesk(QWidget* parent = nullptr);
    ~Relaydesk() override;

    // Poll contract, called by the reply analyzer.
    QList<int> pollAddressList();
    // A read reply's values, one per address of the request it answers.
    // Each part of the window takes them only when they hold every address
    // it shows now: a value never reaches another variable's row.
    void onPollValues(const QList<int>& addresses, const QList<int>& values);
    // Values in the order of pollAddressList() now.
    void onPollValues(QList<int>& values);
    void onWriteResults(const VarPairList& pairs);
    // Every read reply, whether its values are taken or not.
    void onPollReply();
    // Empty when no MDI transfer runs.
    QByteArray nextMdiChunk(bool first);
    // The controller's reply to the end request; its refusal of the start
    // or of a step.
    void mdiTransferEnd();
    void mdiTransferRefused();
    // A text step's refusal that came while a later request was out.
    void mdiStepRefusedLate();
    // A text or end step went unanswered: the start request again, or
    // empty when the transfer ends.
    QByteArray mdiStepUnanswered();
    // The request machine stopped resending.
    void onLinkSilent();
    bool mdiTransferRunning() const { return mdiRunning; }

    void startPolling();
    // The clock handshake's three writes for the given local time.
    void sendCncDateTime(const QDateTime& now);
    QList<int> statusAddressList() const;
    void setStatusValues(QList<int>& values);
    void setTransmissionMode(int mode);

    // For tests and the pages: what the window holds.
    NTransmissionClient* channel() const { return linkChannel; }
    NClientAutoCommMachine* machine() const { return requestMachine; }
    MyPduAnalyzer* analyzer() const { return replyAnalyzer; }
    CoordinateDispalyModule* coordinates() const { return coordinateDock; }
    MDIDockWidget* mdi() const { return mdiDock; }
    DncTransWidget* dnc() const { return dncDock; }
    VarDisplayTable* table() const { return varTable; }
    InfSideBar* sideBarDock() const { return sideBar; }
    QWidget* page() const { return currentPage; }
    int pageType() const { return currentPageType; }
    QLabel* statusLabel(int index) const { return statusLabels[index]; }
    QString address() const { return cncAddress; }
    int32_t port() const { return cncPort; }
    int8_t channelNumber() const { return cncChannel; }
    int replies() const { return replyCount; }
    Ui::Relaydesk* form() const { return ui; }

    QPoint dialogPosition() const;
    QList<QWidget*> plugins() const { return pluginWidgets; }
    // The status bar's message: the line it shows, and all of its words
    // (the tool tip); the timer that takes them away.
    QString toolMessageText() const;
    QString toolMessageDetail() const;
    QTimer& toolMessageClock() { return toolMessageTimer; }
    QProcess& tool() { return toolProcess; }
    void checkForUpdate();
    void loadPlugins(QWidget* parent);

public slots:
    void onVarTypeChannged(int pageType, VarDisplayTable::VarType group);
    void visibleWidget(QWidget* page);
    void onSideBarSetChannel(int channel);
    void onSideBarGoto(int index);
    void onMdiGoClicked();
    void sendDatas(QByteArray frame);
    void updataSpeedValue();
    void on_actionConnect_triggered();
    void onVarTableCellClicked(int row, int column);
    void keyPressEvent(QKeyEvent* event) override;
    void onClearPageVars(int value);
    void onSetCncDateTime();
    void onClearCncAll();
    void on_actionReset_triggered();

private slots:
    void on_actionPageUp_triggered();
    void on_actionPageDown_triggered();
    void on_actionHome_triggered();
    void on_actionEnd_triggered();
    void on_actionGoTo_triggered();
    void on_actionSetChannel_triggered();
    void on_actionSideBar_View_toggled(bool checked);
    void on_actionCoordinate_view_toggled(bool checked);
    void on_actionChinese_toggled(bool checked);
    void on_actionEnglish_toggled(bool checked);
    void on_actionIniSelect_2_toggled();
    void on_actionVersion_toggled();
    void on_actionSetting_triggered();

protected:
    // Closes only once the MDI dock holds no edit the user has not settled.
    void closeEvent(QCloseEvent* event) override;

private:
    void initProtocol();
    // The PDU a framed request carries.
    QByteArray requestPdu(const QByteArray& frame) const;
    void MyStatusBar();
    void updateOnlineLabel();
    void setChannel(int8_t channel);
    void setUpTools();
    void launchTool(const QString& program);
    // What a line of the status message is about. A failure of a command
    // goes once the user makes that command again or connects again: it
    // would read as the new one's.
    enum class About { Tool, Write, Reset, Mdi };
    struct Word
    {
        About about;
        QString text;
    };
    void showToolMessage(const QString& text, const QString& detail = QString());
    // Shows `words` in place of the message for kToolMessageMs.
    void showWords(const QList<Word>& words, const QString& detail = QString());
    // Takes the words about any of `about` away; the rest keep their time.
    void forgetWords(const QList<About>& about);
    // The message is one line high: the first word, cut to the room the bar
    // gives it, and how many more there are. Its tool tip, shown also when
    // the message is tapped, holds them all, one a line (or `detail`).
    void setMessage(const QList<Word>& words, const QString& detail);
    QString messageLine(const QString& first) const;
    void showMessageLine();
    // Ends the MDI transfer; when one was running, shows `failure` unless
    // it is empty.
    void endMdi(const QString& failure);
    // Hands the user's writes (or reset) to the request machine, or says
    // why they cannot go and sends none.
    void sendCommand(const QList<QByteArray>& requests);
    // Why nothing the user asks for can go out now; empty when it can.
    QString linkRefusal() const;
    // The link stops for `why`: drops the user's writes and resets queued
    // behind the unanswered request and returns what to say about them and
    // about one that was itself unanswered.
    QList<Word> dropUnansweredCommands(const QString& why);
    Word commandFailure(bool reset, bool sent, const QString& why) const;
    // Shows what the end of the link cut: the MDI failure endMdi() showed,
    // if any, and `commands`.
    void showCut(bool mdiCut, const QList<Word>& commands);
    void noteMdiRequest(const QByteArray& pdu);
    void showMdiFailure(const QString& text);
    // The status bar takes the window's width as it is and never widens it:
    // the connection and online labels show whole, the message gets the
    // room its line needs of the rest, and the other labels step aside,
    // whole, while there is no room for them. Runs whenever the bar is
    // resized or a label's text asks it for a layout.
    void fitStatusLabels();
    // Hands a reply's values, one per address it answers, to the docks,
    // the status bar and the table.
    void showValues(const QList<int>& addresses, const QList<int>& values);
    void showPendingValues();
    bool eventFilter(QObject* watched, QEvent* event) override;

    NTransmissionClient* linkChannel = nullptr;
    NClientAutoCommMachine* requestMachine = nullptr;
    SftpExpolorWindow* sftpWindow = nullptr;
    FileManagerHMI* packagePage = nullptr;
    Tracewave* scopeWindow = nullptr;
    browser* browserPage = nullptr;
    // Goes with the central widget.
    Tunebook* parameterWindow = nullptr;
    Vaultkeep* backupWindow = nullptr;
    QString cncAddress;
    int32_t cncPort = 0;
    NModbusProtocol* frameLayer = nullptr;
    MyPduAnalyzer* replyAnalyzer = nullptr;
    PduBuilder* requestBuilder = nullptr;
    QTimer statusTimer;
    int8_t cncChannel = 1;
    int32_t replyCount = 0;
    VarDisplayTable* varTable = nullptr;
    bool dropNextReply = false;
    // The last reply's values not shown yet and the addresses they answer,
    // held until the display timer.
    QTimer displayTimer;
    QList<int> pendingAddresses;
    QList<int> pendingValues;
    // The values of one part of the window, reused from reply to reply.
    QList<int> partValues;
    bool valuesPending = false;
    bool coordinateViewOn = true;
    MDIDockWidget* mdiDock = nullptr;
    bool mdiRunning = false;
    // Read replies since the last MDI step, counted once the start is sent.
    int mdiPollsWithoutStep = 0;
    // The start request of the transfer, whether it went out and whether
    // the controller answered it.
    QByteArray mdiStart;
    bool mdiStartSent = false;
    bool mdiStartAnswered = false;
    // Whether this transfer's end request went out.
    bool mdiEndSent = false;
    // The whole text, for starting over, and the starts over so far.
    QByteArray mdiText;
    int mdiRestarts = 0;
    DncTransWidget* dncDock = nullptr;
    QProcess toolProcess;
    Ui::Relaydesk* ui = nullptr;
    QLabel* statusLabels[kStatusLabelCount] = {};
    CoordinateDispalyModule* coordinateDock = nullptr;
    InfSideBar* sideBar = nullptr;
    bool firstTickDone = false;
    QWidget* currentPage = nullptr;
    QList<QWidget*> pluginWidgets;
    Freshcheck* updateChecker = nullptr;
    QLabel* toolMessage = nullptr;
    // The words the message holds.
    QList<Word> shownWords;
    QTimer toolMessageTimer;
    // The status bar's width beside its labels and message and the gaps
    // between them; the gap each one shown adds (a hidden one adds none).
    int statusBarMargins = 0;
    int statusBarSpacing = 0;
    int currentPageType = 0;
};
