/*
 * Copies the port names Qt reports into the console's own type, afresh on each call.
 */
#include "qextserialenumerator.h"

#include <QSerialPortInfo>

QList<QextPortInfo> QextSerialEnumerator::getPorts()
{
    QList<QextPortInfo> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos)
        ports.append(QextPortInfo{info.portName()});
    return ports;
}
