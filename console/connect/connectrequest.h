#pragma once

// What the connection dialog asks the main window to do.

#include <QString>

#include <cstddef>

struct ConnectRequest
{
    enum Action { Connect = 0, Disconnect = 1, Nothing = 2 };
    enum Mode { Serial = 0, Tcp = 1 };
    static constexpr size_t NameSize = 20;
    // Characters nameOrIp holds besides its terminator.
    static constexpr int NameChars = int(NameSize) - 1;

    int action = Nothing;
    int maxFps = 50;
    int mode = Tcp;
    int baudOrPort = 0;
    // Port name or IPv4 address, Latin-1, always NUL-terminated.
    char nameOrIp[NameSize] = {};
    QString displayName;

    // Copies at most NameChars characters of text and the terminator; the
    // bytes behind the terminator stay as they were.
    void setNameOrIp(const QString& text);
    QString nameOrIpText() const;
};
