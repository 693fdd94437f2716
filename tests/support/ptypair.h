#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Two connected ptys made by socat, reachable through the links a() and
// b() in a scratch folder. socat is killed on destruction; stopped and
// started again, it plays a port unplugged and plugged in again under its
// name.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Starts socat and waits until both links exist.
    bool start();
    // Stops socat as a port unplugged: the links go, and each side's open
    // port fails.
    void stop();
    QString a() const;
    QString b() const;

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
};
