#pragma once

// What every byte channel shares: the interface the main window drives the
// current channel through, the Qt-object bases of the connection-style and
// datagram channels, the parameter record and the transfer-rate counters.
// A channel moves opaque byte runs; framing belongs to the frame layer.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstddef>
#include <cstdint>

struct ChannelParameters {
    static constexpr size_t NameSize = 20;

    int32_t baudOrPort = 0;
    // Port name or dotted IPv4 address, NUL-terminated when shorter than 20.
    char nameOrIp[NameSize] = {};

    // Copies at most maxChars characters of nameOrIp, up to its first NUL.
    static ChannelParameters make(int32_t baudOrPort, const char* nameOrIp, size_t maxChars = NameSize);
    // nameOrIp as Latin-1 text up to its first NUL.
    QString nameOrIpText() const;
};

// Link state numbers follow QAbstractSocket::SocketState; 7 stands for any
// value outside 0..6.
enum ChannelLinkState { LinkUnconnected = 0, LinkConnected = 3, LinkOutOfRange = 7 };

// A socket state as a link state number.
int linkStateOf(int socketState);

enum ChannelType { ChannelSerial = 0, ChannelTcp = 1, ChannelUdp = 3 };

class NTransmissionMode
{
public:
    NTransmissionMode();

    virtual qint64 write(const QByteArray& frame) = 0;
    virtual QString errorString() = 0;
    virtual int state() = 0;
    virtual int type() = 0;
    // nameOrIp is read up to its first NUL, at most 20 characters.
    virtual bool setParameters(int baudOrPort, const char* nameOrIp) = 0;
    virtual ChannelParameters parameters() = 0;
    virtual void startSpeedCal();
    virtual void stopSpeedCal();
    // Kilobytes (1024 bytes) per second over the last whole second.
    virtual double txSpeed();
    virtual double rxSpeed();

protected:
    // Channels are destroyed through their Qt-object base.
    ~NTransmissionMode() = default;

    ChannelParameters m_parameters;
    QTimer m_rateTimer;
    int32_t m_txBytes = 0;
    int32_t m_rxBytes = 0;
    double m_txRate = 0.0;
    double m_rxRate = 0.0;
};

class NTransmissionClient : public QObject, public NTransmissionMode
{
    Q_OBJECT
public:
    explicit NTransmissionClient(QObject* parent = nullptr);

    // True when the link is up; may block (TCP waits up to 1000 ms).
    virtual bool open() = 0;
    virtual void close() = 0;

    // Send interval 1000 / maxFps ms; 0 leaves it unchanged.
    void setMaxFps(int maxFps);
    int sendInterval() const { return m_sendInterval; }

    // Drops the frames held back for the send interval; each is told by
    // frameDropped().
    virtual void dropHeld() {}

signals:
    void reciveDatas(QByteArray datas);
    // A frame written was never sent: dropped while held back, or the link
    // was down when its turn came.
    void frameDropped();

public slots:
    virtual void readyReadDatas() = 0;
    virtual void speedCalTimeOut();

protected:
    int m_sendInterval = 20;
};

class NTransmissionServer : public NTransmissionMode
{
public:
    explicit NTransmissionServer(QObject* parent = nullptr);

    // The socket state for 0..6, 7 for anything else.
    virtual int mapState(int socketState);

protected:
    ~NTransmissionServer() = default;
};
