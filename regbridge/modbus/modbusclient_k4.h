#pragma once

// Modbus master that mirrors holding registers of one device into a map of
// controller variable values: reads every mapped register with function
// 0x03, one per request, and writes changed values back with 0x06. Settings
// come from "stdMdbusClient.ini" in the program folder. Runs on its owner's
// event loop; each reply produces the next request.

#include "modbusframecodec.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

class QTcpSocket;
class QextSerialPort;

class ModbusClient_K4 : public QObject
{
    Q_OBJECT
public:
    // Values of the link state under its key.
    enum ComState { NotConnected = 0, Polling = 1, ReceiveLengthError = 2, ReceiveCheckError = 3 };
    static constexpr int MaxPduSize = 256;
    static constexpr int Rs232GapMs = 10;
    static constexpr int FpsPeriodMs = 1000;
    static constexpr int TcpConnectWaitMs = 3000;
    static constexpr int SerialReadTimeoutMs = 200;

    ModbusClient_K4();
    ~ModbusClient_K4() override;

    // Reads the settings afresh, rebuilds the map and opens the link; false
    // when no link opens or no register is mapped for reading.
    bool start();
    bool openAndPoll();
    void stop();

    int varValue(int key) const;
    void setVarValue(int key, int value);
    // Keys of the link state and the update rate in the value map.
    int linkStateKey() const { return comStateKey; }
    int updateRateKey() const { return fpsKey; }

private slots:
    void reciveAndDeal();
    void onDataRecive();
    void onDelaySendTmrOut();
    void onFPSCalTmrOut();
    void onRs232RecTmrOut();

private:
    struct RegItem {
        int key;
        int reg;
        bool highHalf;
    };
    struct RegLink {
        int count = 1;
        int reg1 = 0;
        bool high1 = false;
        int reg2 = 0;
        bool high2 = true;
    };
    struct RegWrite {
        int reg;
        int value;
    };
    enum LinkType { SerialLink = 0, TcpLink = 1 };

    bool loadRegMap();
    bool openTcpSocket();
    bool openSerialPort();
    void readCtrlPar();
    QByteArray makeReadRequest(int reg) const;
    QByteArray makeWriteRequest(int reg, int value) const;
    static void appendWord(QByteArray& buffer, int word, bool highFirst);
    void sendRequest();
    // A whole received frame, or empty while a TCP reply is still arriving.
    QByteArray readFrame();
    // The reply answers the request in sendBuffer and is long enough.
    bool replyFits(const QByteArray& pdu) const;
    QByteArray dealReply(const char* pdu, int length);
    void queueChangedWrites();
    void storeReadValues();
    void onLinkLost();

    QMap<int, int> valueMap;
    QMap<int, int> deviceValues;
    QMap<int, RegLink> regLinks;
    QList<RegItem> readItems;
    QList<RegWrite> writeQueue;
    QList<int16_t> readValues;
    int rdSize = 0;
    int rdIndex = 0;
    int wrSize = 0;
    int wrIndex = 0;
    int linkType = TcpLink;
    QTcpSocket* tcpSocket;
    QextSerialPort* rs232;
    QString ipAddress;
    int port = 0;
    uint8_t stationNo = 0;
    bool decodeOrder = true;
    int waitTime = 100;
    ModbusFrameCodec codec;
    QByteArray sendBuffer;
    QString iniPath;
    int comStateKey = 100;
    int fpsKey = 101;
    int frameCount = 0;
    QTimer rs232RecTimer;
    QTimer delaySendTimer;
    QTimer fpsTimer;
    // Bytes of a TCP reply that has not fully arrived.
    QByteArray tcpPending;
    // Set while a chain of requests runs; a dropped TCP link then reads as
    // "not connected" instead of polling.
    bool polling = false;
};
