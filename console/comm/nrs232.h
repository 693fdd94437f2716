#pragma once

// Serial byte channel. Received bytes are gathered until the line has been
// quiet for 20 ms and then handed on as one chunk.

#include "ntransmissionmode.h"

#include <QStringList>

#include <memory>

class QextSerialPort;

class NRs232 : public NTransmissionClient
{
    Q_OBJECT
public:
    static constexpr int kGatherMs = 20;

    explicit NRs232(QObject* parent = nullptr);
    ~NRs232() override;

    bool open() override;
    void close() override;

    qint64 write(const QByteArray& frame) override;
    QString errorString() override;
    int state() override;
    int type() override;
    // Applies the baud rate and the port name at once; a new name takes
    // effect at the next open.
    bool setParameters(int baudOrPort, const char* nameOrIp) override;
    ChannelParameters parameters() override;

    // Names of the serial ports present, in the enumerator's order.
    static QStringList availablePorts();

public slots:
    void readyReadDatas() override;
    void recTmrOut();

private:
    std::unique_ptr<QextSerialPort> m_port;
    QTimer m_gatherTimer;
};
