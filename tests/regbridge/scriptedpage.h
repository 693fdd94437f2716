#pragma once

// A register-map page whose link page reaches a scripted slave, over TCP or
// over a pty.

#include "ptypair.h"
#include "scriptedslave.h"
#include "testmodepage.h"

#include <memory>

namespace scriptedpage {

// Makes the slave with `registers` and a page with `rows` whose link page
// reaches it over `link` ("tcp" or "rtu", through a pty made here); test
// mode not yet on. False when any of them does not start.
inline bool open(std::unique_ptr<ScriptedSlave>& slave, std::unique_ptr<PtyPair>& pty,
                 std::unique_ptr<testmode::Page>& page, const QString& dir, const QString& link,
                 const QList<masterrig::Row>& rows, const QMap<int, int>& registers)
{
    slave = std::make_unique<ScriptedSlave>();
    slave->registers = registers;
    page = std::make_unique<testmode::Page>();
    if (link == QLatin1String("rtu")) {
        pty = std::make_unique<PtyPair>();
        // The copy of a doubled reply comes before the next request (100 ms
        // after a reply): one that came after it could not be told apart
        // on a serial line.
        return pty->start() && slave->openRtu(pty->b(), testmode::Station)
               && page->open(dir, masterrig::serialLink(pty->a(), testmode::Station, 100), rows);
    }
    return slave->listenTcp(testenv::host(), masterrig::TcpPort)
           && page->open(dir, masterrig::tcpLink(testenv::host()), rows);
}

}  // namespace scriptedpage
