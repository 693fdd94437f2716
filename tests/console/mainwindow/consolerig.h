#pragma once

// The whole console against the simulator: a program folder with the
// delivered settings, a simulator holding known values, and the connection
// dialog answered as a user answers it.

#include "cncsim.h"
#include "coordinatedispalymodule.h"
#include "dialogprotocol.h"
#include "modalanswer.h"
#include "programdir.h"
#include "relaydesk.h"
#include "relaydeskform.h"
#include "testenv.h"
#include "udpsearchcncengine.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <functional>

namespace consolerig {

constexpr int kChannel = 1000000;
constexpr int kScanTimeValue = 777;
constexpr int kKeyCodeValue = 42;

// A fresh program and working folder with the delivered coordinate types and
// one standard coordinate group; discovery kept on loopback.
inline QString prepareFolders(const QString& name)
{
    const QString dir = testenv::scratchDir() + '/' + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir + "/OptionSettingIni");
    const QString data = qEnvironmentVariable("CNC_SOURCE_DIR") + "/console/mainwindow/data/";
    QFile::copy(data + "coordinateType.ini", dir + "/OptionSettingIni/coordinateType.ini");
    QFile::copy(data + "error.ini", dir + "/error.ini");
    cnc::setProgramDir(dir);
    QDir::setCurrent(dir);
    QSettings s(dir + "/OptionSettingIni/displaySettings.ini", QSettings::IniFormat);
    s.setValue("Module/GroupSize", 2);
    for (int g = 0; g < 2; ++g) {
        const QString p = QString("Group%1").arg(g);
        s.setValue(p + "/ItemSize", 7);
        for (int i = 0; i < 7; ++i) {
            const QString ip = p + QString("-item%1/").arg(i);
            s.setValue(ip + "type", i == 0 ? 1 : 0);
            s.setValue(ip + "axisID", i == 0 ? 0 : i - 1);
            for (int k = 0; k < 3; ++k) {
                s.setValue(ip + QString("pointNum%1").arg(k), 3);
                s.setValue(ip + QString("coorID%1").arg(k), g == 0 ? k : 2 - k);
            }
        }
    }
    UdpSearchCncEngine::setNetworkOverride("127.255.255.254", {"127.255.255.253"});
    return dir;
}

// Known values in channel 1: coordinates, scan time, key code, no error.
inline bool setSimValues(CncSim& sim)
{
    bool ok = true;
    for (int t = 0; t < 3; ++t) {
        for (int axis = 0; axis < 6; ++axis)
            ok = ok && sim.setVar(kChannel + 100 * (t + 1) + axis, 1000 * (100 * (t + 1) + axis) + 5);
    }
    ok = ok && sim.setVar(kChannel + 20222, kScanTimeValue) && sim.setVar(kChannel + 20210, kKeyCodeValue);
    ok = ok && sim.setVar(kChannel + 32242, 0x10000);
    return ok;
}

// Answers the next connection dialog: TCP to host, or serial on port.
inline void answerConnect(const QString& hostOrPort, bool serial = false, int maxFps = 50,
                          int tcpPort = CncSim::protocolPort)
{
    testenv::answerNextModal([hostOrPort, serial, maxFps, tcpPort](QWidget* w) {
        auto* tabs = w->findChild<QTabWidget*>("tabWidget");
        if (!tabs) {
            qWarning("answerConnect: not the connection dialog");
            return;
        }
        tabs->setCurrentIndex(serial ? 0 : 1);
        if (serial) {
            w->findChild<QLineEdit*>("portBox")->setText(hostOrPort);
            w->findChild<QComboBox*>("baudRateBox")->setCurrentText("115200");
        } else {
            w->findChild<QComboBox*>("IPcomboBox")->setCurrentText(hostOrPort);
            w->findChild<QSpinBox*>("portBox_tcp")->setValue(tcpPort);
        }
        w->findChild<QSpinBox*>("fps")->setValue(maxFps);
        w->findChild<QPushButton*>("pushButtonConnect")->click();
    });
}

inline void answerDisconnect()
{
    testenv::answerNextModal([](QWidget* w) {
        if (auto* b = w->findChild<QPushButton*>("pushButtonDisconnect"))
            b->click();
    });
}

// Connects the window over TCP through the dialog; connecting again is how
// a user reconnects.
inline void connectTo(Relaydesk& window, const QString& host, int maxFps = 50)
{
    answerConnect(host, false, maxFps);
    window.on_actionConnect_triggered();
}

// Runs the event loop for `ms`, calling `seen` after each turn; true as soon
// as it returns true. Sleeps between events instead of spinning, so a long
// watch costs only the events it handles.
inline bool watchFor(int ms, const std::function<bool()>& seen)
{
    bool over = false;
    QObject context;
    QTimer::singleShot(ms, Qt::PreciseTimer, &context, [&over] { over = true; });
    while (!over) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (seen())
            return true;
    }
    return false;
}

// Replies arrived in the last status tick.
inline bool polling(Relaydesk& window)
{
    const QString fps = window.statusLabel(4)->text();
    return fps.startsWith("FPS:") && fps.mid(4).toInt() > 0;
}

// Connects again, as a user does when the values froze: faults cleared
// first; true once the window is online and polling.
inline bool reconnect(Relaydesk& window, CncSim& sim)
{
    if (!sim.clearFaults())
        return false;
    connectTo(window, sim.host());
    return QTest::qWaitFor([&] { return window.statusLabel(1)->text() == "Online" && polling(window); }, 10000);
}

// Runs action and answers a modal box it opens with answer. The answer is
// due only while action runs: a box that does not open leaves nothing
// pending for the code after it. Returns whether a box opened.
inline bool withModal(const std::function<void()>& action, const std::function<void(QWidget*)>& answer)
{
    bool opened = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&opened, &answer] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            opened = true;
            answer(w);
        }
    });
    timer.start(0);
    action();
    return opened;
}

// The value editor's answer: a decimal text (empty: leave it) and OK, or
// Cancel; its title is recorded.
inline std::function<void(QWidget*)> editorAnswer(QString* title, const QString& text, bool ok = true)
{
    return [title, text, ok](QWidget* w) {
        if (title)
            *title = w->windowTitle();
        if (!w->inherits("DialogModify")) {
            w->close();
            return;
        }
        if (!text.isEmpty())
            w->findChild<QLineEdit*>("lineEditDec")->setText(text);
        auto* box = w->findChild<QDialogButtonBox*>("buttonBox");
        box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    };
}

// True once the first row of the variable page shows a value newly set in
// the simulator: the channel is polled and its replies reach the page
// (polling() also counts values of another channel).
inline bool pageFollows(Relaydesk& window, CncSim& sim, int32_t value, int timeoutMs = 10000)
{
    VarDisplayTable* table = window.table();
    QElapsedTimer clock;
    clock.start();
    // The page is set up at the window's first status tick.
    if (!QTest::qWaitFor([&] { return !table->pageAddresses().isEmpty(); }, timeoutMs))
        return false;
    if (!sim.setVar(kChannel + table->pageAddresses().first(), value))
        return false;
    const int left = int(qMax<qint64>(timeoutMs - clock.elapsed(), 1));
    return QTest::qWaitFor([&] { return table->rowValue(0) == value; }, left);
}

// Counted at the controller while each of its next `replies` replies is
// 100 ms late: the replies that went out while a further request already
// waited, 0 for a console that keeps one request on the wire; -1 when the
// replies did not come. On a busy machine a reply may still come after the
// response time: the console's resend of that request is not counted. The simulator's
// record of received frames is emptied first, so that asking for it stays
// quick.
inline int requestsQueued(CncSim& sim, int replies = 20)
{
    if (!sim.clearReceived() || !sim.setFault("delay", 0, {{"ms", 100}, {"service", "protocol"}}))
        return -1;
    const bool came = QTest::qWaitFor([&] { return sim.received("protocol").size() >= replies; }, 30000);
    const int queued = sim.queued();
    if (!sim.clearFaults() || !came)
        return -1;
    return queued;
}

// The link PDUs of the requests that reached the simulator over TCP from
// the given index on.
inline QList<QByteArray> requestsSince(CncSim& sim, int first)
{
    QList<QByteArray> pdus;
    const QList<QByteArray> frames = sim.received("protocol");
    for (int i = first; i < frames.size(); ++i)
        pdus << frames.at(i).mid(7);
    return pdus;
}

// A panel of four axes in one coordinate group, whose docks fit the
// smallest screen the console runs on (800 x 600); the fixture's two groups
// of seven need more.
inline void useSmallPanel()
{
    QSettings s(cnc::programDir() + "/OptionSettingIni/displaySettings.ini", QSettings::IniFormat);
    s.setValue("Module/GroupSize", 1);
    s.setValue("Group0/ItemSize", 4);
}

// Gives the window a screen's size as its user does: maximised on a screen
// of that size (the offscreen screen is 800 x 600; the frame is in it),
// else resized to it. True once it is shown filling it.
inline bool placeOnScreen(QWidget& window, const QSize& screen)
{
    const bool maximised = screen == QGuiApplication::primaryScreen()->size();
    if (maximised)
        window.showMaximized();
    else
        window.resize(screen);
    window.show();
    const auto fills = [&] { return (maximised ? window.frameGeometry().size() : window.size()) == screen; };
    if (QTest::qWaitForWindowExposed(&window) && QTest::qWaitFor(fills, 5000))
        return true;
    qWarning("the window is %dx%d, its least size %dx%d", window.width(), window.height(),
             window.minimumSizeHint().width(), window.minimumSizeHint().height());
    return false;
}

// Handles what waits in the queue (layouts, resizes and what they post).
inline void settle()
{
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
}

// The width a label needs for a line of text.
inline int lineWidth(const QLabel* label, const QString& line)
{
    return label->fontMetrics().boundingRect(QRect(0, 0, 100000, 1000), Qt::TextSingleLine, line).width();
}

// What is wrong with the window and its status bar, empty when nothing: the
// window keeps the size it was given and the bar its one line's height;
// the connection and online labels show, and every label shown has its
// text whole inside the window; the message names the first of `words` (cut
// with "…" only where it has no room) and how many more there are, and its
// tool tip holds them all.
inline QString statusBarFault(Relaydesk& window, const QSize& given, int barHeight, const QStringList& words)
{
    QStringList faults;
    if (window.size() != given)
        faults << QString("window %1x%2").arg(window.width()).arg(window.height());
    if (window.statusBar()->height() != barHeight)
        faults << QString("status bar %1 px high").arg(window.statusBar()->height());
    const auto inside = [&window](const QWidget* w) {
        return w->mapTo(&window, QPoint(w->width(), 0)).x() <= window.width();
    };
    for (int i = 0; i < Relaydesk::kStatusLabelCount; ++i) {
        const QLabel* label = window.statusLabel(i);
        if (!label->isVisibleTo(&window)) {
            if (i < 2)
                faults << "label " + label->text() + " hidden";
            continue;
        }
        if (label->contentsRect().width() < lineWidth(label, label->text()) || !inside(label))
            faults << "label " + label->text() + " cut";
    }
    const QLabel* message = window.findChild<QLabel*>("toolMessage");
    const QString shown = message->text();
    if (!words.isEmpty()) {
        const QString format = QCoreApplication::translate("Relaydesk", "%1 (+%2 more)");
        const QString more = QString::number(words.size() - 1);
        const QString others = words.size() > 1 ? format.arg(QString(), more) : QString();
        const QString line = words.size() > 1 ? format.arg(words.first(), more) : words.first();
        // Cut, the first word keeps its start and the count stays.
        const QString head = shown.left(shown.size() - others.size());
        const bool cut = shown.endsWith(others) && head.endsWith(QChar(0x2026))
                         && words.first().startsWith(head.chopped(1))
                         && message->contentsRect().width() < lineWidth(message, line);
        if (shown != line && !cut)
            faults << "message \"" + shown + "\"";
    } else if (!shown.isEmpty()) {
        faults << "message \"" + shown + "\"";
    }
    if (!shown.isEmpty() && (message->contentsRect().width() < lineWidth(message, shown) || !inside(message)))
        faults << "message cut by the window";
    if (!words.isEmpty() && message->toolTip() != words.join('\n'))
        faults << "tool tip \"" + message->toolTip() + "\"";
    if (faults.isEmpty())
        return QString();
    // How the bar placed its widgets: x, width and least width of each shown.
    QStringList placed;
    for (const QWidget* w : window.statusBar()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->isVisible())
            placed << QString("%1 %2+%3 (%4)").arg(w->metaObject()->className()).arg(w->x()).arg(w->width())
                          .arg(w->minimumSizeHint().width());
    }
    return faults.join("; ") + QString("; bar %1 px: ").arg(window.statusBar()->width()) + placed.join(", ");
}

// The list a tap on the status bar's message shows.
inline QString tapMessage(Relaydesk& window)
{
    QToolTip::hideText();
    QTest::mouseClick(window.findChild<QLabel*>("toolMessage"), Qt::LeftButton);
    const QString shown = QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000) ? QToolTip::text() : QString();
    QToolTip::hideText();
    return shown;
}

}  // namespace consolerig
