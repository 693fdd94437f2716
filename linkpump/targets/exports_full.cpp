// Exported plain functions of the newest revision only: controller files
// and error texts, motion, program control and bits, axes and network.

#include "exports.h"

using namespace lpexport;
using C = AsynchronousClient;

// Runs on the client of the channel, so the channel must lie within the target's count. The debug
// line holds the arguments only; the result reaches the caller alone.
LP_EXPORT int32_t setCncType(int32_t type, int32_t channel, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, channel, [&](C& c) { return c.setCncType(type, channel); });
    Line("long int setCncType(long int, long int, int)").add(" type=", type).add(" cncID=", cncID).add(" channel=", channel);
    return out;
}

// Here out is the caller's buffer and not the result, unlike the local of that name in other
// functions. No length goes with it, so its size has to be agreed with what the client delivers.
// The channel is not range-checked on this path.
LP_EXPORT int32_t getCncFileInf(int32_t type, int32_t channel, char* fileName, char* out, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](C& c) { return c.getCncFileInf(type, channel, QString::fromUtf8(fileName), out); });
}

// Both texts are decoded as UTF-8 before the client sees them. Bytes in another encoding turn into
// replacement characters, so a caller with text in a local code page must convert it first. A null
// pointer becomes an empty string.
LP_EXPORT int32_t writeCncFile(int32_t type, char* fileName, char* text, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](C& c) { return c.writeCncFile(type, QString::fromUtf8(fileName), QString::fromUtf8(text)); });
}

// The channel selects the client and is also passed to it. When the lookup fails the buffer is not
// touched, so its content counts only after the result has been checked.
LP_EXPORT int32_t getCurErrString(int32_t channel, int32_t selector, char* out, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.getCurErrString(channel, selector, out); });
}

// Feed and flags go through as plain integers, with no scaling or range check here. A 1 may mean
// that no client was reached, in which case no motion was requested.
LP_EXPORT int32_t jogMotionV_Run(int32_t tmpChannel, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpIsNegDir, int32_t tmpIsFast, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.jogMotionV_Run(tmpChannel, tmpAxis, tmpFeed, tmpIsNegDir, tmpIsFast); });
    Line("long int jogMotionV_Run(long int, long int, long int, long int, long int, int)").add(" tmpChanne=", tmpChannel).add(" cncID=", cncID).add(" tmpAxis=", tmpAxis).add(" tmpFeed=", tmpFeed).add("tmpIsNegDir=", tmpIsNegDir).add("tmpIsFast=", tmpIsFast).add("cncID=", cncID).add("out=", out);
    return out;
}

// Needs the same channel as the matching run call, since the channel decides which client gets the
// stop. With an absent id or a channel out of range nothing is sent and the result is 1.
LP_EXPORT int32_t jogMotionV_Stop(int32_t tmpChannel, int32_t tmpAxis, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.jogMotionV_Stop(tmpChannel, tmpAxis); });
    Line("long int jogMotionV_Stop(long int, long int, int)").add(" tmpChanne=", tmpChannel).add(" cncID=", cncID).add(" tmpAxis=", tmpAxis).add("cncID=", cncID).add("out=", out);
    return out;
}

// Forwards to the jogMotionV method; jogMotionP_MfoSet and mpgMfoSet take the same arguments but
// reach client methods of their own, so setting one does not call the others.
LP_EXPORT int32_t jogMotionV_MfoSet(int32_t tmpChannel, int32_t tmpMfo, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.jogMotionV_MfoSet(tmpChannel, tmpMfo); });
    Line("long int jogMotionV_MfoSet(long int, long int, int)").add(" tmpChanne=", tmpChannel).add(" cncID=", cncID).add(" tmpMfo=", tmpMfo).add("cncID=", cncID).add("out=", out);
    return out;
}

LP_EXPORT int32_t jogMotionV_FastOnSet(int32_t tmpChannel, int32_t tmpIsFast, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.jogMotionV_FastOnSet(tmpChannel, tmpIsFast); });
    Line("long int jogMotionV_FastOnSet(long int, long int, int)").add(" tmpChannel=", tmpChannel).add(" tmpIsFast=", tmpIsFast).add("cncID=", cncID).add("out=", out);
    return out;
}

// Takes the same arguments in the same order as jogMotionV_Run but calls a different client
// method. Nothing is remembered between the two calls at this level.
LP_EXPORT int32_t jogMotionV_Para(int32_t tmpChannel, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpIsNegDir, int32_t tmpIsFast, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.jogMotionV_Para(tmpChannel, tmpAxis, tmpFeed, tmpIsNegDir, tmpIsFast); });
    Line("long int jogMotionV_Para(long int, long int, long int, long int, long int, int)").add(" tmpChannel=", tmpChannel).add(" tmpAxis=", tmpAxis).add("tmpFeed==", tmpFeed).add("tmpIsNegDir==", tmpIsNegDir).add("tmpIsFast==", tmpIsFast).add("cncID=", cncID).add("out=", out);
    return out;
}

// The axes come as two words instead of one axis number. Both are int32_t, so exchanging
// tmpAxisHBits and tmpAxisLBits compiles without a warning and selects other axes.
LP_EXPORT int32_t jogMotionV_AxesRun(int32_t tmpChannel, int32_t tmpAxisHBits, int32_t tmpAxisLBits, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.jogMotionV_AxesRun(tmpChannel, tmpAxisHBits, tmpAxisLBits); });
    Line("long int jogMotionV_AxesRun(long int, long int, long int, int)").add(" tmpChannel=", tmpChannel).add(" tmpAxisHBits=", tmpAxisHBits).add("tmpAxisLBits==", tmpAxisLBits).add("cncID=", cncID).add("out=", out);
    return out;
}

// Takes its own pair of axis words. The words given to jogMotionV_AxesRun are not kept here, so
// the caller has to name the axes to stop.
LP_EXPORT int32_t jogMotionV_AxesStop(int32_t tmpChannel, int32_t tmpAxisHBits, int32_t tmpAxisLBits, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.jogMotionV_AxesStop(tmpChannel, tmpAxisHBits, tmpAxisLBits); });
    Line("long int jogMotionV_AxesStop(long int, long int, long int, int)").add(" tmpChannel=", tmpChannel).add(" tmpAxisHBits=", tmpAxisHBits).add(" tmpAxisLBits=", tmpAxisLBits).add("cncID=", cncID).add("out=", out);
    return out;
}

// Adds a length and two flags to what the jogMotionV functions take. All six motion arguments
// share one type, so their order is the only thing that keeps the feed and the length apart.
LP_EXPORT int32_t jogMotionP_Run(int32_t tmpChannel, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpLen, int32_t tmpIsAbs, int32_t tmpIsMecCoord, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.jogMotionP_Run(tmpChannel, tmpAxis, tmpFeed, tmpLen, tmpIsAbs, tmpIsMecCoord); });
    Line("long int jogMotionP_Run(long int, long int, long int, long int, long int, long int, int)").add(" tmpChanne=", tmpChannel).add(" cncID=", cncID).add(" tmpAxis=", tmpAxis).add(" tmpFeed=", tmpFeed).add("tmpLen=", tmpLen).add("tmpIsAbs=", tmpIsAbs).add("tmpIsMecCoord=", tmpIsMecCoord).add("cncID=", cncID).add("out=", out);
    return out;
}

LP_EXPORT int32_t jogMotionP_MfoSet(int32_t tmpChannel, int32_t tmpMfo, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.jogMotionP_MfoSet(tmpChannel, tmpMfo); });
    Line("long int jogMotionP_MfoSet(long int, long int, int)").add(" tmpChanne=", tmpChannel).add(" cncID=", cncID).add(" tmpMfo=", tmpMfo).add("cncID=", cncID).add("out=", out);
    return out;
}

LP_EXPORT int32_t jogMotionP_Stop(int32_t tmpChannel, int32_t tmpAxis, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.jogMotionP_Stop(tmpChannel, tmpAxis); });
    Line("long int jogMotionP_Stop(long int, long int, int)").add(" tmpChanne=", tmpChannel).add(" cncID=", cncID).add(" tmpAxis=", tmpAxis).add("cncID=", cncID).add("out=", out);
    return out;
}

// The client method has a longer name, jogMotionP_MotionIsStop. The answer arrives through out1
// while the return value tells how the call went; after a failed lookup out1 still holds its old
// content.
LP_EXPORT int32_t jogMotionP_IsStop(int32_t tmpChannel, int32_t tmpAxis, int32_t tmpMode, int32_t* out1, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.jogMotionP_MotionIsStop(tmpChannel, tmpAxis, tmpMode, out1); });
    Line("long int jogMotionP_IsStop(long int, long int, long int, long int*, int)").add(" tmpChanne=", tmpChannel).add(" cncID=", cncID).add(" tmpAxis=", tmpAxis).add("tmpMode=", tmpMode).add("cncID=", cncID).add("out=", out);
    return out;
}

// Mirrors the argument list of jogMotionP_Run but ends in the client's Para method, so a change to
// one list usually has to be made in both.
LP_EXPORT int32_t jogMotionP_Para(int32_t tmpChannel, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpLen, int32_t tmpIsAbs, int32_t tmpIsMecCoord, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.jogMotionP_Para(tmpChannel, tmpAxis, tmpFeed, tmpLen, tmpIsAbs, tmpIsMecCoord); });
    Line("long int jogMotionP_Para(long int, long int, long int, long int, long int, long int, int)").add(" tmpChannel=", tmpChannel).add(" tmpAxis=", tmpAxis).add(" tmpFeed=", tmpFeed).add("tmpLen=", tmpLen).add("tmpIsAb==", tmpIsAbs).add("tmpIsMecCoord==", tmpIsMecCoord).add("cncID=", cncID).add("out=", out);
    return out;
}

// Has no feed, length or flag arguments, unlike jogMotionP_Run: only the channel and the two axis
// words reach the client.
LP_EXPORT int32_t jogMotionP_AxesRun(int32_t tmpChannel, int32_t tmpAxisHBits, int32_t tmpAxisLBits, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.jogMotionP_AxesRun(tmpChannel, tmpAxisHBits, tmpAxisLBits); });
    Line("long int jogMotionP_AxesRun(long int, long int, long int, int)").add(" tmpChannel=", tmpChannel).add(" tmpAxisHBits=", tmpAxisHBits).add(" tmpAxisLBits=", tmpAxisLBits).add("cncID=", cncID).add("out=", out);
    return out;
}

LP_EXPORT int32_t jogMotionP_AxesStop(int32_t tmpChannel, int32_t tmpAxisHBits, int32_t tmpAxisLBits, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.jogMotionP_AxesStop(tmpChannel, tmpAxisHBits, tmpAxisLBits); });
    Line("long int jogMotionP_AxesStop(long int, long int, long int, int)").add(" tmpChannel=", tmpChannel).add(" tmpAxisHBits=", tmpAxisHBits).add(" tmpAxisLBits=", tmpAxisLBits).add("cncID=", cncID).add("out=", out);
    return out;
}

// The answer comes back in two words, out1 and out2, beside the two words that name the axes.
// Neither is written when the id is absent or the channel is out of range, so set them or check
// the result first.
LP_EXPORT int32_t jogMotionP_AxesIsStop(int32_t tmpChannel, int32_t tmpAxisHBits, int32_t tmpAxisLBits, int32_t tmpMode, int32_t* out1, int32_t* out2, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.jogMotionP_AxesIsStop(tmpChannel, tmpAxisHBits, tmpAxisLBits, tmpMode, out1, out2); });
    Line("long int jogMotionP_AxesIsStop(long int, long int, long int, long int, long int*, long int*, int)").add(" tmpChannel=", tmpChannel).add("tmpMode==", tmpMode).add(" tmpAxisHBits=", static_cast<const void*>(out1)).add(" tmpAxisLBits=", static_cast<const void*>(out2)).add("cncID=", cncID).add("out=", out);
    return out;
}

LP_EXPORT int32_t mpgSelection(int32_t tmpChannel, int32_t tmpMpgId, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.mpgSelection(tmpChannel, tmpMpgId); });
    Line("long int mpgSelection(long int, long int, int)").add(" tmpChannel=", tmpChannel).add(" tmpMpgId=", tmpMpgId).add("cncID=", cncID).add("out=", out);
    return out;
}

// The words go to the client in the order tmpAxisHBits, tmpAxisLBits, as in the jog functions, so
// a caller can use one pair for both families without rearranging it.
LP_EXPORT int32_t mpgAxesSet(int32_t tmpChannel, int32_t tmpAxisHBits, int32_t tmpAxisLBits, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.mpgAxesSet(tmpChannel, tmpAxisHBits, tmpAxisLBits); });
    Line("long int mpgAxesSet(long int, long int, long int, int)").add(" tmpChannel=", tmpChannel).add(" tmpAxisHBits=", tmpAxisHBits).add(" tmpAxisLBits=", tmpAxisLBits).add("cncID=", cncID).add("out=", out);
    return out;
}

LP_EXPORT int32_t mpgMfoSet(int32_t tmpChannel, int32_t tmpMfo, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.mpgMfoSet(tmpChannel, tmpMfo); });
    Line("long int mpgMfoSet(long int, long int, int)").add(" tmpChannel=", tmpChannel).add(" tmpMfo=", tmpMfo).add("cncID=", cncID).add("out=", out);
    return out;
}

// Returns the client's result for the request; homeAxisIsInProcess and homeAxisIsEnd are separate
// calls for following the axis afterwards.
LP_EXPORT int32_t homeRunAxis(int32_t tmpChannel, int32_t tmpAxis, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.homeRunAxis(tmpChannel, tmpAxis); });
    Line("long int homeRunAxis(long int, long int, int)").add(" tmpChanne=", tmpChannel).add(" cncID=", cncID).add(" tmpAxis=", tmpAxis).add("cncID=", cncID).add("out=", out);
    return out;
}

// Unlike homeRunAxis, this takes two output pointers, which go to the client as they are. They are
// missing from the debug line, so the log does not show what was returned through them.
LP_EXPORT int32_t homeRunAxes(int32_t tmpChannel, int32_t tmpAxisHBits, int32_t tmpAxisLBits, int32_t* out1, int32_t* out2, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.homeRunAxes(tmpChannel, tmpAxisHBits, tmpAxisLBits, out1, out2); });
    Line("long int homeRunAxes(long int, long int, long int, long int*, long int*, int)").add(" tmpChannel=", tmpChannel).add(" tmpAxisHBits=", tmpAxisHBits).add(" tmpAxisLBits=", tmpAxisLBits).add("cncID=", cncID).add("out=", out);
    return out;
}

// Writes no debug line, so calling it repeatedly while waiting does not fill the log. An absent id
// gives 1 with out1 unchanged, and a loop that looks only at out1 would then not notice.
LP_EXPORT int32_t homeAxisIsEnd(int32_t channel, int32_t axis, int32_t* out1, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.homeAxisIsEnd(channel, axis, out1); });
}

LP_EXPORT int32_t homeAxesIsEnd(int32_t channel, int32_t axisHBits, int32_t axisLBits, int32_t* out1, int32_t* out2, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.homeAxesIsEnd(channel, axisHBits, axisLBits, out1, out2); });
}

// A different client question from homeAxisIsEnd, with the same argument list. This one does write
// a debug line on each call, which matters when it is polled.
LP_EXPORT int32_t homeAxisIsInProcess(int32_t tmpChannel, int32_t tmpAxis, int32_t* out1, int cncID)
{
    const cnctargets::Call call;
    const int32_t out = onChannel(cncID, tmpChannel, [&](C& c) { return c.homeAxisIsInProcess(tmpChannel, tmpAxis, out1); });
    Line("long int homeAxisIsInProcess(long int, long int, long int*, int)").add(" tmpChannel=", tmpChannel).add(" tmpAxis=", tmpAxis).add(" tmpAxisLBits=", static_cast<const void*>(out1)).add("cncID=", cncID).add("out=", out);
    return out;
}

// The plural form of homeAxisIsInProcess, with a word pair in and a word pair out. It writes no
// debug line, unlike the single-axis form.
LP_EXPORT int32_t homeAxesIsInProcess(int32_t channel, int32_t axisHBits, int32_t axisLBits, int32_t* out1, int32_t* out2, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.homeAxesIsInProcess(channel, axisHBits, axisLBits, out1, out2); });
}

// Takes no program name and runs on the channel's client; cycStart takes a file name and runs on
// the main client. The two are therefore not interchangeable, even for the same channel number.
LP_EXPORT int32_t prgCycleStart(int32_t channel, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.prgCycleStart(channel); });
}

LP_EXPORT int32_t prgStop(int32_t channel, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.prgStop(channel); });
}

LP_EXPORT int32_t prgReset(int32_t channel, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.prgReset(channel); });
}

// The two values are handed on in the order given, without a check or a meaning attached here.
LP_EXPORT int32_t prgPause(int32_t channel, int32_t value1, int32_t value2, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.prgPause(channel, value1, value2); });
}

// This and the other prg setters with a single value share one argument list and differ only in
// the client method called, so a wrong method name in a copied function would still compile.
LP_EXPORT int32_t prgSingleBlockSet(int32_t channel, int32_t value, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.prgSingleBlockSet(channel, value); });
}

LP_EXPORT int32_t prgOptionSkipSet(int32_t channel, int32_t value, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.prgOptionSkipSet(channel, value); });
}

LP_EXPORT int32_t prgMpgTestSet(int32_t channel, int32_t value, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.prgMpgTestSet(channel, value); });
}

LP_EXPORT int32_t prgMpgTestSimuSet(int32_t channel, int32_t value, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.prgMpgTestSimuSet(channel, value); });
}

// No retry and no fallback to the main client: with an absent id or a channel outside the target's
// range no request is made and 1 comes back. The caller has to look at the result before relying
// on the stop.
LP_EXPORT int32_t emStopSet(int32_t channel, int32_t value, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.emStopSet(channel, value); });
}

// Goes through the main client although it takes a channel, so it also works for a channel number
// that onChannel would refuse; judging that number is left to the client.
LP_EXPORT int32_t alarmRead(int32_t channel, int32_t* out1, int32_t* out2, int32_t* out3, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](C& c) { return c.alarmRead(channel, out1, out2, out3); });
}

// The get functions share getXBit and differ in its second argument: 0 here, then 1 for getOBit, 2
// for getCBit, 3 for getSBit and 4 for getABit. Reading bit 5 of channel 1 becomes getXBit(1, 0,
// 5, out1).
LP_EXPORT int32_t getIBit(int32_t channel, int32_t bit, int32_t* out1, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.getXBit(channel, 0, bit, out1); });
}

// Code 1 selects this group when reading. The setters number their groups separately, so the code
// must not be carried over from setPlcOBit, which uses 0.
LP_EXPORT int32_t getOBit(int32_t channel, int32_t bit, int32_t* out1, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.getXBit(channel, 1, bit, out1); });
}

LP_EXPORT int32_t getCBit(int32_t channel, int32_t bit, int32_t* out1, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.getXBit(channel, 2, bit, out1); });
}

LP_EXPORT int32_t getSBit(int32_t channel, int32_t bit, int32_t* out1, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.getXBit(channel, 3, bit, out1); });
}

LP_EXPORT int32_t getABit(int32_t channel, int32_t bit, int32_t* out1, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.getXBit(channel, 4, bit, out1); });
}

// The setters share setXBit, whose codes agree with getXBit for 2, 3 and 4 only: 0 is this
// function and 1 is setCncOBit. Setting bit 5 of channel 1 to 1 becomes setXBit(1, 0, 5, 1, 0).
LP_EXPORT int32_t setPlcOBit(int32_t channel, int32_t bit, int32_t value, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.setXBit(channel, 0, bit, value, 0); });
}

// The only setter that fills the last argument of setXBit from its caller; the other four pass 0
// there.
LP_EXPORT int32_t setCncOBit(int32_t channel, int32_t bit, int32_t value, int32_t extra, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.setXBit(channel, 1, bit, value, extra); });
}

LP_EXPORT int32_t setCBit(int32_t channel, int32_t bit, int32_t value, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.setXBit(channel, 2, bit, value, 0); });
}

LP_EXPORT int32_t setSBit(int32_t channel, int32_t bit, int32_t value, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.setXBit(channel, 3, bit, value, 0); });
}

LP_EXPORT int32_t setABit(int32_t channel, int32_t bit, int32_t value, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.setXBit(channel, 4, bit, value, 0); });
}

// One count goes along with three pointers, and no array sizes are checked here. The caller must
// make the arrays fit what the client does with that count.
LP_EXPORT int32_t getIbits(int32_t channel, int32_t* list, int32_t count, int32_t* out1, int32_t* out2, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.getIbits(channel, list, count, out1, out2); });
}

// Calls a client method of its own instead of looping over setXBit, so the result is a single
// value for the whole list and does not tell which entry failed.
LP_EXPORT int32_t setPlcObits(int32_t channel, int32_t* list1, int32_t* list2, int32_t count, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.setPlcObits(channel, list1, list2, count); });
}

// Takes one value more than setPlcObits, just as setCncOBit takes one more than setPlcOBit; it is
// a single number for the whole call, not one per entry.
LP_EXPORT int32_t setCncObits(int32_t channel, int32_t* list1, int32_t* list2, int32_t count, int32_t value, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.setCncObits(channel, list1, list2, count, value); });
}

LP_EXPORT int32_t getAxisMotionStatus(int32_t channel, int32_t axis, int32_t* out1, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.getAxisMotionStatus(channel, axis, out1); });
}

// Two values in and two words out, while getAxisMotionStatus takes one axis and fills one word.
// Both outputs stay as they were if no client is found.
LP_EXPORT int32_t getAxesMotionStatus(int32_t channel, int32_t value1, int32_t value2, int32_t* out1, int32_t* out2, int cncID)
{
    const cnctargets::Call call;
    return onChannel(cncID, channel, [&](C& c) { return c.getAxesMotionStatus(channel, value1, value2, out1, out2); });
}

// From here on the functions use the main client and take no channel, so only an absent id stops a
// call before it reaches the client.
LP_EXPORT int32_t servoOnAxisSet(int32_t value1, int32_t value2, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](C& c) { return c.servoOnAxisSet(value1, value2); });
}

// Four values of the same type go through in order. The compiler cannot notice an exchange, so a
// caller should be checked against the client's parameter list.
LP_EXPORT int32_t servoOnAxesSet(int32_t value1, int32_t value2, int32_t value3, int32_t value4, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](C& c) { return c.servoOnAxesSet(value1, value2, value3, value4); });
}

// The state comes back through out1, not as the return value, which holds the client's result or 1
// for an absent id.
LP_EXPORT int32_t servoOnAxisGet(int32_t value, int32_t* out1, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](C& c) { return c.servoOnAxisGet(value, out1); });
}

LP_EXPORT int32_t servoOnAxesGet(int32_t value1, int32_t value2, int32_t* out1, int32_t* out2, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](C& c) { return c.servoOnAxesGet(value1, value2, out1, out2); });
}

LP_EXPORT int32_t getAxisCoord(int32_t value1, int32_t value2, int32_t value3, int32_t* out1, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](C& c) { return c.getAxisCoord(value1, value2, value3, out1); });
}

// The caller names the count and supplies the array; the array's real size is not known here, so
// both must be kept in step.
LP_EXPORT int32_t getAxesCoord(int32_t value1, int32_t value2, int32_t value3, int32_t value4, int32_t count, int32_t* out1, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](C& c) { return c.getAxesCoord(value1, value2, value3, value4, count, out1); });
}

// Takes the address as numbers, where udpSetCncIp takes a text; nothing is converted or
// range-checked between the caller and the client.
LP_EXPORT int32_t SetCncStaticIp(int32_t value1, int32_t value2, int32_t value3, int32_t value4, int32_t value5, int32_t value6, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](C& c) { return c.SetCncStaticIp(value1, value2, value3, value4, value5, value6); });
}

// Needs a target that has already been added, since the call runs on that target's main client; an
// absent id gives 1 and nothing is sent. The text pointer is passed on without conversion, unlike
// the texts of writeCncFile.
LP_EXPORT int32_t udpSetCncIp(char* text, int cncID)
{
    const cnctargets::Call call;
    return onMain(cncID, [&](C& c) { return c.udpSetCncIp(text); });
}
