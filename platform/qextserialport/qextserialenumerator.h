#pragma once

// Lists the serial ports present on this machine. Pseudo terminals are not
// listed; open them by path.

#include <QList>
#include <QString>

struct QextPortInfo {
    QString portName;
};

class QextSerialEnumerator
{
public:
    static QList<QextPortInfo> getPorts();
};
