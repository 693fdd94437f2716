#pragma once

// Datagram channel of controller discovery and address setting: UDP port
// 60007, broadcast or to one host, one chunk per received datagram.

#include "ntransmissionmode.h"

class QHostAddress;
class QUdpSocket;

class NUdpServer : public QObject, public NTransmissionServer
{
    Q_OBJECT
public:
    explicit NUdpServer(QObject* parent = nullptr);

    // One datagram to the broadcast address, port 60007.
    qint64 write(const QByteArray& frame) override;
    // One datagram to the address on the stored port; an empty address
    // broadcasts to port 60007 instead.
    virtual qint64 writeTo(const QByteArray& frame, const QString& address);
    QString errorString() override;
    int state() override;
    int type() override;
    bool setParameters(int baudOrPort, const char* nameOrIp) override;
    ChannelParameters parameters() override;

    // Rebinds to the local IPv4 address on the stored port.
    void bindLocal(const QString& address);

signals:
    void reciveDatas(QByteArray datas);

public slots:
    virtual void readyReadDatas();

private:
    // A new child socket bound with a shared binding, its datagrams read here.
    QUdpSocket* boundSocket(const QHostAddress& address, quint16 port);

    QUdpSocket* m_socket;
};
