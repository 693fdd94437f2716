// Feeds arbitrary discovery answers to the console: each datagram goes to the
// search engine as its channel hands it on, and when the answer window ends
// the connection dialog fills its controller table from what was found (name,
// ID, address, MAC, and the remembered MAC's row picked).
//
// Input: datagrams, each one length byte then that many bytes (the last one
// may be cut short). The dialog and its engine are made once; each input is
// one search.

#include "consolefuzz.h"
#include "connectrequest.h"
#include "dialogprotocol.h"
#include "udpsearchcncengine.h"

#include <QSettings>

#include <cstddef>
#include <cstdint>

namespace {

DialogProtocol* g_dialog;
ConnectRequest g_request;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    consolefuzz::application(argc, argv);
    const QString folder = consolefuzz::programFolder();
    {
        // A controller chosen before: its row is picked again by the MAC.
        QSettings s(folder + QStringLiteral("/dialogProtocol.ini"), QSettings::IniFormat);
        s.setValue(QStringLiteral("Protocol/MAC"), QStringLiteral("00:11:22:33:44:55"));
        s.setValue(QStringLiteral("Protocol/modeSel"), 1);
    }
    // Searches stay on loopback, where nobody answers.
    UdpSearchCncEngine::setNetworkOverride(QStringLiteral("127.255.254.254"), {QStringLiteral("127.255.254.253")});
    g_dialog = new DialogProtocol(&g_request);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UdpSearchCncEngine* engine = g_dialog->engine();
    engine->search();
    size_t at = 0;
    while (at < size) {
        const size_t n = qMin<size_t>(data[at], size - at - 1);
        engine->udpReciveResponse(QByteArray(reinterpret_cast<const char*>(data + at + 1), int(n)));
        at += 1 + n;
    }
    engine->waitResponseTimeOut();
    return 0;
}
