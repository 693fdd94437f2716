// Exported plain functions that both client revisions carry: targets,
// variables and bits, DNC text transfer and program start, the error file,
// the watchdog. Built over the newest revision into Linkpump and over the
// older one for Tracewave and Tunebook, which export them under their own
// version nodes.

#include "exports.h"

using namespace lpexport;

// The debug line goes out before the target is added, so a request that cnctargets::add turns down
// is logged too. A null ip is logged as an empty text but reaches add unchanged.
LP_EXPORT bool addTargetCnc(int cncID, int maxDncCh, char* ip, int asyncMask)
{
    // Declared first and given a name so that it lives until the function returns. Locals die in
    // reverse order, so it outlasts the target reference and the client call; as an unnamed
    // temporary it would be gone at the semicolon.
    const cnctargets::Call call;
    Line("@@@@####1111").add("bool addTargetCnc(int, int, char*, int)").add(" cncID=", cncID).add(" maxDncCh=", maxDncCh).text(" ip=", ip);
    return cnctargets::add(cncID, maxDncCh, ip, asyncMask);
}

LP_EXPORT bool removeTargetCnc(int cncID)
{
    const cnctargets::Call call;
#if !ASYNC_CLIENT_NEWEST
    // Written only when ASYNC_CLIENT_NEWEST is 0. An undefined macro also counts as 0 in an #if,
    // so a build that forgets to define it gets the line.
    Line("@@@@####1111").add("bool removeTargetCnc(int)").add(" cncID=", cncID);
#endif
    return cnctargets::remove(cncID);
}

// Only under a version node does this connect leave the C library's
// connect(2) to the rest of the process.
LP_EXPORT bool connect(int cncID)
{
    const cnctargets::Call call;
#if !ASYNC_CLIENT_NEWEST
    Line("@@@@####1111").add("bool connect(int)").add(" cncID=", cncID);
#endif
    const cnctargets::TargetRef target = cnctargets::find(cncID);
    // An absent id and a failed connect both give false; a caller that must tell them apart has to
    // remember whether addTargetCnc succeeded.
    return target && target->connect();
}

LP_EXPORT bool disconnect(int cncID)
{
    const cnctargets::Call call;
#if !ASYNC_CLIENT_NEWEST
    Line("@@@@####1111").add("bool disconnect(int)").add(" cncID=", cncID);
#endif
    const cnctargets::TargetRef target = cnctargets::find(cncID);
    return target && target->disconnect();
}

// Asks the main client alone. The channel clients that carry the DNC text have no part in the
// answer, so true says nothing about them.
LP_EXPORT bool getTcpConnectFlag(int cncID)
{
    const cnctargets::Call call;
    const cnctargets::TargetRef target = cnctargets::find(cncID);
    return target && target->mainClient.isConnected();
}

// The result runs the other way from the functions built on onMain: here 1 means the callback was
// handed to the target and 0 means the id is absent.
LP_EXPORT int setErrCallbackFunc(ErrCallbackFunc func, int cncID)
{
    const cnctargets::Call call;
    const cnctargets::TargetRef target = cnctargets::find(cncID);
    if (!target)
        return 0;
    target->setErrCallbackFunc(func);
    return 1;
}

// Sets the debug flags and reads nothing back, whatever the name suggests. The result is 0 once
// the flags are handed over and 1 for an absent id.
LP_EXPORT int32_t getErrorDeb(int32_t flags, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](AsynchronousClient& c) {
        c.setErrorDebug(flags);
        return 0;
    });
}

// The client's own result comes back unchanged, so a 1 can be the client's or stand for an absent
// id. The lambda may capture by reference because onMain runs it before returning.
LP_EXPORT int32_t writeVars(int32_t* addrs, int count, int32_t* values, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](AsynchronousClient& c) { return c.writeVars(addrs, count, values); });
}

LP_EXPORT int32_t readVars(int32_t* addrs, int count, int32_t* values, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](AsynchronousClient& c) { return c.readVars(addrs, count, values); });
}

LP_EXPORT int32_t readBits(int32_t channel, int32_t type, int32_t* bits, int count, int32_t* values, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](AsynchronousClient& c) {
        // The number is cast to BitType without a range check, and the channel is only an argument
        // for the main client: onMain does not hold it against the channel count as onChannel
        // would.
        return c.readBits(channel, AsynchronousClient::BitType(type), bits, count, values);
    });
}

// The 0 says only that the id was found: whatever the client made of the addresses is not
// reported. The lambda returns it because onMain needs a value from both of its branches.
LP_EXPORT int32_t registerVars(int32_t* addrs, int count, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](AsynchronousClient& c) {
        c.registerVars(addrs, count);
        return 0;
    });
}

LP_EXPORT int32_t removeVars(int32_t* addrs, int count, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](AsynchronousClient& c) {
        c.removeVars(addrs, count);
        return 0;
    });
}

LP_EXPORT int32_t clearVars(int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](AsynchronousClient& c) {
        c.clearVars();
        return 0;
    });
}

// Unlike registerVars, this passes the client's result on, so a nonzero value can come from the
// registration itself.
LP_EXPORT int32_t registerBits(int32_t channel, int32_t type, int32_t* bits, int count, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](AsynchronousClient& c) {
        return c.registerBits(channel, AsynchronousClient::BitType(type), bits, count);
    });
}

LP_EXPORT int32_t removeBits(int32_t channel, int32_t type, int32_t* bits, int count, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](AsynchronousClient& c) {
        return c.removeBits(channel, AsynchronousClient::BitType(type), bits, count);
    });
}

// Goes to the main client with the channel as an argument, while prgReset of the newest revision
// goes to the channel's own client.
LP_EXPORT int32_t reset(int32_t channel, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onMain(cncID, [&](AsynchronousClient& c) { return c.reset(channel); });
    // The temporary prints itself when it is destroyed at the semicolon, after the call, so it can
    // show the result. Channel 1, id 3 and result 0 give the signature followed by " channel= 1
    // cncID= 3  out= 0 ".
    Line("long int reset(long int, int)").add(" channel=", channel).add(" cncID=", cncID).add(" out=", out);
    return out;
}

LP_EXPORT int32_t cycStart(int32_t channel, char* fileName, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onMain(cncID, [&](AsynchronousClient& c) { return c.cycStart(channel, fileName); });
    Line("long int cycStart(long int, char*, int)").add(" channel=", channel).add(" cncID=", cncID).text(" fileName=", fileName).add(" out=", out);
    return out;
}

// The channel serves twice: onChannel picks the client by it, and the client gets it again as an
// argument. Channel 0 or one above the target's channel count gives 1 without any client being
// called.
LP_EXPORT int32_t uploadFile(int32_t type, int32_t channel, char* fileName, char* txt, int cncID)
{
    const cnctargets::Call call;
    const int32_t out =
        onChannel(cncID, channel, [&](AsynchronousClient& c) { return c.uploadFile(type, channel, fileName, txt); });
#if !ASYNC_CLIENT_NEWEST
    Line("long int uploadFile(long int, long int, char*, char*, int)").add(" channel=", channel).add(" cncID=", cncID).text(" fileName=", fileName).add(" type=", type).add(" out=", out).text(" txt=", txt);
#endif
    return out;
}

// Calls the same client method as setTransFileType; only the last argument, true here, makes it
// the query. Swapping the two flags would compile and exchange the two functions.
LP_EXPORT int32_t getTransFileState(int32_t type, int32_t channel, char* fileName, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(
        cncID, channel, [&](AsynchronousClient& c) { return c.setTransFileType(type, channel, fileName, true); });
    Line("long int getTransFileState(long int, long int, char*, int)").add(" channel=", channel).add(" cncID=", cncID).text(" fileName=", fileName).add(" type=", type).add(" out=", out);
    return out;
}

LP_EXPORT int32_t setTransFileType(int32_t type, int32_t channel, char* fileName, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(
        cncID, channel, [&](AsynchronousClient& c) { return c.setTransFileType(type, channel, fileName, false); });
    Line("long int setTransFileType(long int, long int, char*, int)").add(" channel=", channel).add(" cncID=", cncID).text(" fileName=", fileName).add(" type=", type).add(" out=", out);
    return out;
}

// The client gets the text alone, as the channel has already done its work in choosing that
// client. The whole text is also copied into the debug line, in both builds, so a long program
// makes a long line.
LP_EXPORT int32_t overwrite(char* txt, int32_t channel, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, channel, [&](AsynchronousClient& c) { return c.overwrite(txt); });
    Line("long int overwrite(char*, long int, int)").add(" channel=", channel).add(" cncID=", cncID).text(" txt=", txt).add(" out=", out);
    return out;
}

LP_EXPORT int32_t append(char* txt, int32_t channel, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, channel, [&](AsynchronousClient& c) { return c.append(txt); });
    Line("long int append(char*, long int, int)").add(" channel=", channel).add(" cncID=", cncID).text(" txt=", txt).add(" out=", out);
    return out;
}

LP_EXPORT int32_t fileEnd(int32_t channel, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, channel, [&](AsynchronousClient& c) { return c.fileEnd(); });
    Line("long int fileEnd(long int, int)").add(" channel=", channel).add(" cncID=", cncID).add(" out=", out);
    return out;
}

// The text stays valid until the next getRuningPrg call for the same target.
LP_EXPORT char* getRuningPrg(char channel, int cncID)
{
    const cnctargets::Call call;
    const cnctargets::TargetRef target = cnctargets::find(cncID);
    return target ? target->runningProgram(channel) : nullptr;
}

// Hands on the main client's pointer without making a copy. Null stands for an absent id, so test
// the result before reading it as text.
LP_EXPORT char* getCncCurrentError(int32_t selector, int cncID)
{
    const cnctargets::Call call;
    const cnctargets::TargetRef target = cnctargets::find(cncID);
    return target ? target->mainClient.getCncCurrentError(selector) : nullptr;
}

LP_EXPORT int32_t CheckTcpWdt(int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](AsynchronousClient& c) { return c.CheckTcpWdt(); });
}
