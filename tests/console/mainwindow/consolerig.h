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

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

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

}  // namespace consolerig
