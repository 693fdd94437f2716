#pragma once

// TCP byte channel to the controller's protocol port. Each socket read is
// handed on as one chunk. Above a send interval of 2 ms, writes are held back:
// the first goes out one interval after it was written, the ones held behind
// it follow in order, one per interval. A frame written while not connected
// is lost at once; a held one is dropped only by a new connection,
// dropHeld(), or a link that went down, and each of those is told.

#include "ntransmissionmode.h"

#include <QList>

class QTcpSocket;

class NTcpClient : public NTransmissionClient
{
    Q_OBJECT
public:
    explicit NTcpClient(QObject* parent = nullptr);

    // Drops a live connection and any held frames first, then connects and
    // waits up to 1000 ms.
    bool open() override;
    void close() override;
    void dropHeld() override;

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
    // False when the socket is not connected: the frame is lost.
    bool send(const QByteArray& frame);
    // Low delay and keep-alive, set on every connected socket.
    void setConnectedOptions();

    QTcpSocket* m_socket;
    QList<QByteArray> m_held;
    QByteArray m_readBuffer;
    QTimer m_sendTimer;
};
