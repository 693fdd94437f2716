#pragma once

// A device's link settings: the "COM" group of the configuration file.

#include <QString>

class QSettings;

struct DeviceCommPar
{
    bool serialEnable = false;
    int serialType = 1;  // index into "RS232", "RS485"
    QString serialPort = QStringLiteral("/dev/ttyO2");
    int baudRate = 5;     // index into 4800 ... 115200
    int dataBit = 3;      // index into 5, 6, 7, 8
    int parity = 2;       // index into "None", "Odd", "Even"
    int stopBits = 1;     // index into 1, 1.5, 2
    int flowControl = 0;  // index into "Off", "Hardware", "Xon Xoff "
    bool tcpEnable = false;
    QString ipAddress = QStringLiteral("192.168.0.236");
    int tcpPort = 60000;
    int waitTime = 20;
    int decodeOrder = 1;  // index into "1-2", "2-1"; 1 sends the high byte first
    int comStateChannel = 0;
    int comStateAddress = 100;
    int fpsChannel = 0;
    int fpsAddress = 101;
    int restartChannel = 0;
    int restartAddress = 102;

    // What a key missing from the file reads as (the members' initial values).
    static DeviceCommPar fileDefaults();
    // What a newly made link page shows.
    static DeviceCommPar formDefaults();

    // Keys after `prefix` (e.g. "Device00/COM/"), read with the file defaults.
    void load(QSettings& settings, const QString& prefix);
    // The 19 keys, in the file's order.
    void save(QSettings& settings, const QString& prefix) const;
};
