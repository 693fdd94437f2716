/*
 * Moves a device's link settings between a QSettings and the struct, under a prefix the caller
 * picks. load and save use the same key names, so a key renamed in one must be renamed in the
 * other, or the saved value is not found on the next load. There are two sets of defaults: one for
 * keys missing from a file, one for a fresh page.
 */
#include "devicecommpar.h"

#include <QSettings>

DeviceCommPar DeviceCommPar::fileDefaults()
{
    return DeviceCommPar();
}

// Starts from the file defaults and changes only what differs, so the IP address, the ports of TCP
// and the state channels stay common to both.
DeviceCommPar DeviceCommPar::formDefaults()
{
    DeviceCommPar par;
    par.serialType = 0;
    par.serialPort = QStringLiteral("/dev/ttyO1");
    par.baudRate = 0;
    // Index 0 means 5 data bits here, where the file default 3 means 8.
    par.dataBit = 0;
    par.parity = 0;
    par.stopBits = 0;
    par.tcpEnable = true;
    par.decodeOrder = 0;
    return par;
}

void DeviceCommPar::load(QSettings& s, const QString& p)
{
    // Fresh defaults, not the members' present values: loading into a used object resets what the
    // file lacks instead of keeping an earlier device's setting. A number key whose text is not
    // numeric reads as 0 through toInt, not as the default.
    const DeviceCommPar d;
    serialEnable = s.value(p + "SerialPar/enable", d.serialEnable).toBool();
    serialType = s.value(p + "SerialPar/type", d.serialType).toInt();
    serialPort = s.value(p + "SerialPar/port", d.serialPort).toString();
    baudRate = s.value(p + "SerialPar/baudRate", d.baudRate).toInt();
    dataBit = s.value(p + "SerialPar/dataBit", d.dataBit).toInt();
    parity = s.value(p + "SerialPar/parity", d.parity).toInt();
    stopBits = s.value(p + "SerialPar/stopBits", d.stopBits).toInt();
    flowControl = s.value(p + "SerialPar/flowControl", d.flowControl).toInt();
    tcpEnable = s.value(p + "TcpPar/enable", d.tcpEnable).toBool();
    ipAddress = s.value(p + "TcpPar/ipAddress", d.ipAddress).toString();
    tcpPort = s.value(p + "TcpPar/port", d.tcpPort).toInt();
    waitTime = s.value(p + "CtrlPar/waitTime", d.waitTime).toInt();
    decodeOrder = s.value(p + "CtrlPar/decodeOrder", d.decodeOrder).toInt();
    comStateChannel = s.value(p + "StatePar/comState_channel", d.comStateChannel).toInt();
    comStateAddress = s.value(p + "StatePar/comState_address", d.comStateAddress).toInt();
    fpsChannel = s.value(p + "StatePar/fps_channel", d.fpsChannel).toInt();
    fpsAddress = s.value(p + "StatePar/fps_address", d.fpsAddress).toInt();
    restartChannel = s.value(p + "StatePar/restart_channel", d.restartChannel).toInt();
    restartAddress = s.value(p + "StatePar/restart_address", d.restartAddress).toInt();
}

// Values go out as they are, indices included: baudRate 0 is stored as 0, not as 4800.
void DeviceCommPar::save(QSettings& s, const QString& p) const
{
    s.setValue(p + "SerialPar/enable", serialEnable);
    s.setValue(p + "SerialPar/type", serialType);
    s.setValue(p + "SerialPar/port", serialPort);
    s.setValue(p + "SerialPar/baudRate", baudRate);
    s.setValue(p + "SerialPar/dataBit", dataBit);
    s.setValue(p + "SerialPar/parity", parity);
    s.setValue(p + "SerialPar/stopBits", stopBits);
    s.setValue(p + "SerialPar/flowControl", flowControl);
    s.setValue(p + "TcpPar/enable", tcpEnable);
    s.setValue(p + "TcpPar/ipAddress", ipAddress);
    s.setValue(p + "TcpPar/port", tcpPort);
    s.setValue(p + "CtrlPar/waitTime", waitTime);
    s.setValue(p + "CtrlPar/decodeOrder", decodeOrder);
    s.setValue(p + "StatePar/comState_channel", comStateChannel);
    s.setValue(p + "StatePar/comState_address", comStateAddress);
    s.setValue(p + "StatePar/fps_channel", fpsChannel);
    s.setValue(p + "StatePar/fps_address", fpsAddress);
    s.setValue(p + "StatePar/restart_channel", restartChannel);
    s.setValue(p + "StatePar/restart_address", restartAddress);
}
