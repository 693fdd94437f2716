#pragma once

// The oscilloscope window as the console uses it. Sampling and plotting are
// not built yet: the window shows that and never goes online.

#include <QByteArray>
#include <QWidget>

class QLabel;

class Tracewave : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kDefaultPort = 60000;

    explicit Tracewave(QWidget* parent = nullptr);

    bool isOnline();
    // Keeps the address and the port (a port below 1 keeps the stored one);
    // returns the online flag.
    bool connectToCnc(QByteArray address, int port);
    bool getContinueTracing();
    void stopReplotTimer();
    bool disConnectCnc();

    QByteArray address() const { return m_address; }
    int port() const { return m_port; }

private:
    QLabel* m_label;
    QByteArray m_address;
    int m_port = kDefaultPort;
};
