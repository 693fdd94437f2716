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
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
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

}  // namespace consolerig
