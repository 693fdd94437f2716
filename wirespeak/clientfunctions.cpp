// The plain functions over the library's one blocking client.

#include "ncommunication.h"
#include "wirespeak.h"

namespace {
// Created when the library is loaded, destroyed when it is unloaded.
NCommunication client;
}  // namespace

extern "C" {

// Replaces the previous callback. With a null one, errors go to the debug output. The detail text
// passed to the callback lives only for that call.
void setErrCallbackFunc(ErrCallbackFunc callback)
{
    client.errCallback = callback;
}

// Gives 1 or 0, while the command functions below pass on NCommunication's own result codes. There
// is one connection for the whole library, so connecting again drops the current one.
int32_t tcpConnect(const char* ip)
{
    return client.tcpConnect(ip) ? 1 : 0;
}

int32_t tcpDisconnect()
{
    return client.tcpDisconnect() ? 1 : 0;
}

// All commands share one socket and one pair of buffers, so calls must not overlap, for instance
// from two threads.
int32_t writeVars(int32_t* addresses, int32_t count, int32_t* values, int32_t timeout)
{
    return client.writeVars(addresses, count, values, timeout);
}

int32_t readVars(int32_t* addresses, int32_t count, int32_t* values, int32_t timeout)
{
    return client.readVars(addresses, count, values, timeout);
}

int32_t readBits(int32_t channel, int32_t area, int32_t* bits, int32_t count, int32_t* results, int32_t timeout)
{
    return client.readBits(channel, area, bits, count, results, timeout);
}

int32_t reset(int32_t channel, int32_t timeout)
{
    return client.reset(channel, timeout);
}

int32_t cycStart(int32_t channel, char* name, int32_t timeout)
{
    return client.cycStart(channel, name, timeout);
}

int32_t uploadDncFile(int32_t channel, char* path, int32_t timeout)
{
    return client.uploadDncFile(channel, path, timeout);
}

int32_t uploadCncFile(int32_t channel, char* path, int32_t timeout)
{
    return client.uploadCncFile(channel, path, timeout);
}

int32_t uploadMdiStr(int32_t channel, char* text, int32_t timeout)
{
    return client.uploadMdiStr(channel, text, timeout);
}

int32_t setTransFileType(int32_t fileType, int32_t channel, char* name, int32_t timeout)
{
    return client.setTransFileType(fileType, channel, name, timeout);
}

// A transfer made by hand follows the order sendUpload keeps: setTransFileType, overwrite for the
// first block, append for the others, then fileEnd.
int32_t overwrite(char* text, int32_t timeout)
{
    return client.overwrite(text, timeout);
}

int32_t append(char* text, int32_t timeout)
{
    return client.append(text, timeout);
}

int32_t fileEnd(int32_t timeout)
{
    return client.fileEnd(timeout);
}

}  // extern "C"
