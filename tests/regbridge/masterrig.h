#pragma once

// Settings of the Modbus master for tests: the master reads
// "stdMdbusClient.ini" in the program folder, which tests point at a
// scratch folder.

#include "programdir.h"
#include <QFile>
#include <QList>
#include <QSettings>
#include <QString>
#include <QVariantMap>

namespace masterrig {

constexpr int TcpPort = 1502;
constexpr int ComStateKey = 100;
constexpr int FpsKey = 101;

struct Row {
    int channel = 1;
    int varAddress = 1;
    int length = 16;
    QString regs = QStringLiteral("R0");
    QString access = QStringLiteral("R");
    // The row's station on a register-map page; -1: the page's default.
    int station = -1;
};

inline int keyOf(const Row& row)
{
    return (row.channel - 1) * 1000000 + row.varAddress;
}

inline QString iniPath()
{
    return cnc::programDir() + QStringLiteral("/stdMdbusClient.ini");
}

// Writes the settings file afresh: the link keys (after "Device1/COM/") and
// the rows.
inline void writeIni(const QVariantMap& com, const QList<Row>& rows)
{
    QFile::remove(iniPath());
    QSettings settings(iniPath(), QSettings::IniFormat);
    for (auto it = com.cbegin(); it != com.cend(); ++it)
        settings.setValue(QStringLiteral("Device1/COM/") + it.key(), it.value());
    settings.setValue(QStringLiteral("Device1/RegMap/Gernal/maxRow"), rows.size());
    for (int n = 0; n < rows.size(); ++n) {
        const QString prefix = QStringLiteral("Device1/RegMap/Row%1/").arg(n);
        settings.setValue(prefix + "Channel", rows[n].channel);
        settings.setValue(prefix + "VarAddress", rows[n].varAddress);
        settings.setValue(prefix + "Length", rows[n].length);
        settings.setValue(prefix + "MdRegAddress", rows[n].regs);
        settings.setValue(prefix + "AccessFlag", rows[n].access);
    }
    settings.sync();
}

inline QVariantMap tcpLink(const QString& host, int port = TcpPort, int waitTime = 2)
{
    return {{"TcpPar/enable", true}, {"TcpPar/ipAddress", host}, {"TcpPar/port", port},
            {"CtrlPar/waitTime", waitTime}};
}

inline QVariantMap serialLink(const QString& port, int station, int waitTime = 2)
{
    return {{"SerialPar/enable", true}, {"SerialPar/port", port}, {"SerialPar/stationNo", station},
            {"CtrlPar/waitTime", waitTime}};
}

}  // namespace masterrig
