#pragma once

// TCP byte channel to the controller's protocol port. Each socket read is
// handed on as one chunk. Above a send interval of 2 ms, writes are held back
// for one interval and only the newest frame of an interval goes out.

#include "ntransmissionmode.h"

class QTcpSocket;

class NTcpClient : public NTransmissionClient
{
    Q_OBJECT
public:
    explicit NTcpClient(QObject* parent = nullptr);

    // Drops a live connection first, then connects and waits up to 1000 ms.
    bool open() override;
    void close() override;

    qint64 write(const QByteArray& frame) override;
    QString errorString() override;
    int state() override;
    int type() override;
    // Kept until the next open.
    bool setParameters(int baudOrPort, const char* nameOrIp) override;
    ChannelParameters parameters() override;

    // The connected peer's address, empty when not connected.
    QString peerAddressString() const;

public slots:
    void readyReadDatas() override;
    void sendDataTime();

private:
    void send(const QByteArray& frame);

    QTcpSocket* m_socket;
    QByteArray m_pending;
    QTimer m_sendTimer;
};
