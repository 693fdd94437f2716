#pragma once

// The serial-port API the console's serial channel uses, on top of
// QtSerialPort. A pty has no modem lines: DTR/RTS failures are tolerated and
// the port stays usable. A port that fails once open (a read or write
// error, its device gone) says so with failed().

#include <QIODevice>
#include <QString>

#include <cstdint>

class QSerialPort;

enum BaudRateType : int32_t {
    BAUD1200 = 1200,
    BAUD2400 = 2400,
    BAUD4800 = 4800,
    BAUD9600 = 9600,
    BAUD19200 = 19200,
    BAUD38400 = 38400,
    BAUD57600 = 57600,
    BAUD115200 = 115200,
};

enum DataBitsType { DATA_5 = 5, DATA_6 = 6, DATA_7 = 7, DATA_8 = 8 };

enum ParityType { PAR_NONE, PAR_ODD, PAR_EVEN, PAR_SPACE };

enum StopBitsType { STOP_1, STOP_1_5, STOP_2 };

enum FlowType { FLOW_OFF, FLOW_HARDWARE, FLOW_XONXOFF };

class QextSerialPort : public QIODevice
{
    Q_OBJECT
public:
    enum QueryMode { Polling, EventDriven };

    explicit QextSerialPort(const QString& name, QueryMode mode = EventDriven, QObject* parent = nullptr);
    ~QextSerialPort() override;

    void setPortName(const QString& name);

    // Settings apply at once to an open port and are kept for the next open.
    void setBaudRate(BaudRateType baud);
    void setDataBits(DataBitsType bits);
    void setParity(ParityType parity);
    void setStopBits(StopBitsType stop);
    void setFlowControl(FlowType flow);
    // Polling mode: a read with nothing buffered waits up to this many ms.
    // Event-driven mode: readyRead() announces data and reads never wait.
    void setTimeout(long millis);
    void setQueryMode(QueryMode mode);

    bool open(OpenMode mode) override;
    void close() override;
    bool flush();
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    // Waits up to msecs for bytes to read, without an event loop.
    bool waitForReadyRead(int msecs) override;

signals:
    // The open port failed: a read or write error, or its device is gone;
    // errorString() says why. Once per opening: it stays unusable until
    // opened again.
    void failed();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    void applySettings();
    // Raises DTR and RTS where the device has modem lines.
    void raiseModemLines();

    QSerialPort* m_port;
    BaudRateType m_baud = BAUD9600;
    DataBitsType m_dataBits = DATA_8;
    ParityType m_parity = PAR_NONE;
    StopBitsType m_stopBits = STOP_1;
    FlowType m_flow = FLOW_OFF;
    long m_timeout = 10;
    QueryMode m_queryMode;
    bool m_failed = false;
};
