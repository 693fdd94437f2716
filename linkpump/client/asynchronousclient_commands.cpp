// Machine command families of the link client: one request each, built by
// the codec, with its reply values mapped to out-parameters.

#include "asynchronousclient.h"

#include <QDebug>

#include <vector>

#if ASYNC_CLIENT_NEWEST
// Sends one command at a time over the link and hands back its result code, 7 when the link is
// down. The commands under ASYNC_CLIENT_NEWEST take the client's Guard and then go through
// runCommand, which checks the link, builds the frame, passes it to commandPath and copies reply
// fields out. runCommand takes no lock itself, so its caller must hold the Guard until it returns.
// The send buffer, replyValues, oscPoints and axesCoords are shared by the whole client, and that
// one Guard has to cover filling them, waiting and reading them.
int32_t AsynchronousClient::runCommand(const char* name, const std::function<int32_t()>& build,
                                       std::initializer_list<OutValue> outs)
{
    if (!socketConnected()) {
        logSocketDisconnected(name, false);
        return 7;
    }
    // The builder runs only after the link check and returns the frame's length, which builtFrame
    // turns into the frame to send.
    const int32_t result = commandPath(builtFrame(build()), true);
    // On 111 the out-values keep what the caller put there. Any other result, zero or not, goes on
    // to the copy below.
    if (result == 111)
        return result;
    // Fields count from 1 and replyValues from 0, so {out, 3} reads replyValues[2] and {out, 1}
    // reads replyValues[0]. A null pointer skips that value only; the rest are still copied. Field
    // 0 would index before the start.
    for (const OutValue& o : outs)
        if (o.out)
            *o.out = replyValues[o.field - 1];
    return result;
}
#endif

int32_t AsynchronousClient::setOscAxis(int32_t tmpChn, int32_t tmpAxis, int32_t tmpType)
{
    // Held until the return, so no other caller holding the Guard can build a frame or take a
    // reply between this command's build and its result.
    Guard guard(this);
    if (!socketConnected()) {
        logSocketDisconnected("long int AsynchronousClient::setOscAxis(long int, long int, long int)", false);
        return 7;
    }
    return commandPath(builtFrame(makeCmdSetOscAxis(tmpChn, tmpAxis, tmpType)), true);
}

int32_t AsynchronousClient::setOscTransEn(int32_t enable)
{
    Guard guard(this);
    if (!socketConnected()) {
        logSocketDisconnected("long int AsynchronousClient::setOscTransEn(long int)", false);
        return 7;
    }
    return commandPath(builtFrame(makeCmdSetOscTransEn(enable)), true);
}

// Points arrive in the oscPoints list rather than in replyValues. Returns 7 with the link down,
// 111 from commandPath, 112 when no point came, and otherwise 0, without telling how many points
// were stored.
int32_t AsynchronousClient::getOscPoint(int32_t probe, int32_t* points, int count)
{
    Guard guard(this);
    if (!socketConnected()) {
        logSocketDisconnected("long int AsynchronousClient::getOscPoint(long int, long int*, int)", false);
        return 7;
    }
    // Emptied before the request goes out, so that points left from an earlier call cannot pass
    // for this one's and hide the 112 case. With the link down the old list stays.
    oscPoints.clear();
    // Only 111 ends the call here; after any other result the list itself decides between 112 and
    // 0.
    if (commandPath(builtFrame(makeCmdGetOscPoint(probe, count)), true) == 111)
        return 111;
    if (oscPoints.isEmpty())
        return 112;
    // Copies the smaller of count and the points received: with count 100 and 40 points, points[0]
    // to points[39] are written and the rest stay as they were. A null points copies nothing and
    // still returns 0.
    for (int i = 0; points && i < count && i < oscPoints.size(); ++i)
        points[i] = oscPoints.at(i);
    return 0;
}

int32_t AsynchronousClient::CheckTcpWdt()
{
#if !ASYNC_CLIENT_NEWEST
    qDebug() << "CheckTcpWdt"
             << "IN FUNCTION";
#endif
    int32_t result;
    {
        // The inner block ends the Guard before the closing log line, so that line is written
        // without holding up other callers. The early return for a closed link skips it.
        Guard guard(this);
        if (!socketConnected()) {
            logSocketDisconnected("long int AsynchronousClient::CheckTcpWdt()", false);
            return 7;
        }
        // Passes false where the other commandPath calls here pass true; keep the difference when
        // copying this method as a pattern.
        result = commandPath(builtFrame(makeCmdCheckTcpWdt()), false);
    }
#if !ASYNC_CLIENT_NEWEST
    qDebug() << "CheckTcpWdt"
             << "OUT FUNCTION";
#endif
    return result;
}

#if ASYNC_CLIENT_NEWEST
// Each command: its name for the log, its builder and its out-values.
#define LP_COMMAND(name, build, ...)                                        \
    Guard guard(this);                                                     \
    return runCommand(name, [&] { return build; }, {__VA_ARGS__})

// LP_COMMAND declares the Guard and returns, so it has to be the whole body of a method. Its
// builder lambda captures the parameters by reference, which holds because runCommand calls it
// before the method returns.
int32_t AsynchronousClient::jogMotionV_Run(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpIsNegDir,
                                           int32_t tmpIsFast)
{
    LP_COMMAND("jogMotionV_Run", makeCmdJogMotionV_Run(ch, tmpAxis, tmpFeed, tmpIsNegDir, tmpIsFast));
}
int32_t AsynchronousClient::jogMotionV_Stop(int32_t ch, int32_t tmpAxis)
{
    LP_COMMAND("jogMotionV_Stop", makeCmdJogMotionV_Stop(ch, tmpAxis));
}
int32_t AsynchronousClient::jogMotionV_MfoSet(int32_t ch, int32_t tmpMfo)
{
    LP_COMMAND("jogMotionV_MfoSet", makeCmdJogMotionV_MfoSet(ch, tmpMfo));
}
int32_t AsynchronousClient::jogMotionV_FastOnSet(int32_t ch, int32_t tmpIsFast)
{
    LP_COMMAND("jogMotionV_FastOnSet", makeCmdJogMotionV_FastOnSet(ch, tmpIsFast));
}
int32_t AsynchronousClient::jogMotionV_Para(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpIsNegDir,
                                            int32_t tmpIsFast)
{
    LP_COMMAND("jogMotionV_Para", makeCmdJogMotionV_Para(ch, tmpAxis, tmpFeed, tmpIsNegDir, tmpIsFast));
}
int32_t AsynchronousClient::jogMotionV_AxesRun(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits)
{
    LP_COMMAND("jogMotionV_AxesRun", makeCmdJogMotionV_AxesRun(ch, tmpAxisHBits, tmpAxisLBits));
}
int32_t AsynchronousClient::jogMotionV_AxesStop(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits)
{
    LP_COMMAND("jogMotionV_AxesStop", makeCmdJogMotionV_AxesStop(ch, tmpAxisHBits, tmpAxisLBits));
}
int32_t AsynchronousClient::jogMotionP_Run(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpLen,
                                           int32_t tmpIsAbs, int32_t tmpIsMecCoord)
{
    LP_COMMAND("jogMotionP_Run", makeCmdJogMotionP_Run(ch, tmpAxis, tmpFeed, tmpLen, tmpIsAbs, tmpIsMecCoord));
}
int32_t AsynchronousClient::jogMotionP_Stop(int32_t ch, int32_t tmpAxis)
{
    LP_COMMAND("jogMotionP_Stop", makeCmdJogMotionP_Stop(ch, tmpAxis));
}
int32_t AsynchronousClient::jogMotionP_MfoSet(int32_t ch, int32_t tmpMfo)
{
    LP_COMMAND("jogMotionP_MfoSet", makeCmdJogMotionP_MfoSet(ch, tmpMfo));
}
// Written out instead of using LP_COMMAND because replyValues has to be changed under the same
// Guard before the command is sent.
int32_t AsynchronousClient::jogMotionP_MotionIsStop(int32_t ch, int32_t tmpAxis, int32_t tmpMode, int32_t* out)
{
    Guard guard(this);
    // Field 3 is zeroed first, so a reply that does not set it gives 0 and not the value of an
    // earlier command. With the link down nothing is touched and runCommand returns 7.
    if (socketConnected())
        replyValues[2] = 0;
    return runCommand("jogMotionP_MotionIsStop", [&] { return makeCmdJogMotionP_MotionIsStop(ch, tmpAxis, tmpMode); },
                      {{out, 3}});
}
int32_t AsynchronousClient::jogMotionP_Para(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpLen,
                                            int32_t tmpIsAbs, int32_t tmpIsMecCoord)
{
    LP_COMMAND("jogMotionP_Para", makeCmdJogMotionP_Para(ch, tmpAxis, tmpFeed, tmpLen, tmpIsAbs, tmpIsMecCoord));
}
int32_t AsynchronousClient::jogMotionP_AxesRun(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits)
{
    LP_COMMAND("jogMotionP_AxesRun", makeCmdJogMotionP_AxesRun(ch, tmpAxisHBits, tmpAxisLBits));
}
int32_t AsynchronousClient::jogMotionP_AxesStop(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits)
{
    LP_COMMAND("jogMotionP_AxesStop", makeCmdJogMotionP_AxesStop(ch, tmpAxisHBits, tmpAxisLBits));
}
int32_t AsynchronousClient::jogMotionP_AxesIsStop(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits,
                                                  int32_t tmpMode, int32_t* out1, int32_t* out2)
{
    Guard guard(this);
    // Clears fields 2 and 3, the two copied out below, for the same reason as in
    // jogMotionP_MotionIsStop.
    if (socketConnected())
        replyValues[1] = replyValues[2] = 0;
    return runCommand("jogMotionP_AxesIsStop",
                      [&] { return makeCmdJogMotionP_AxesIsStop(ch, tmpAxisHBits, tmpAxisLBits, tmpMode); },
                      {{out1, 2}, {out2, 3}});
}
int32_t AsynchronousClient::mpgSelection(int32_t ch, int32_t tmpMpgId)
{
    LP_COMMAND("mpgSelection", makeCmdMpgSelection(ch, tmpMpgId));
}
int32_t AsynchronousClient::mpgAxesSet(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits)
{
    LP_COMMAND("mpgAxesSet", makeCmdMpgAxesSet(ch, tmpAxisHBits, tmpAxisLBits));
}
int32_t AsynchronousClient::mpgMfoSet(int32_t ch, int32_t tmpMfo)
{
    LP_COMMAND("mpgMfoSet", makeCmdMpgMfoSet(ch, tmpMfo));
}
int32_t AsynchronousClient::homeRunAxis(int32_t ch, int32_t tmpAxis)
{
    LP_COMMAND("homeRunAxis", makeCmdHomeRunAxis(ch, tmpAxis));
}
int32_t AsynchronousClient::homeRunAxes(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits, int32_t* out1,
                                        int32_t* out2)
{
    // The preprocessor splits the braced pairs at their commas, and __VA_ARGS__ joins them again
    // inside the initializer list, so any number of pairs can follow the builder.
    LP_COMMAND("homeRunAxes", makeCmdHomeRunAxes(ch, tmpAxisHBits, tmpAxisLBits), {out1, 2}, {out2, 3});
}
int32_t AsynchronousClient::homeAxisIsEnd(int32_t ch, int32_t axis, int32_t* out)
{
    LP_COMMAND("homeAxisIsEnd", makeCmdHomeAxisIsEnd(ch, axis), {out, 3});
}
int32_t AsynchronousClient::homeAxesIsEnd(int32_t ch, int32_t axisHBits, int32_t axisLBits, int32_t* out1,
                                          int32_t* out2)
{
    // The order is the reverse of homeRunAxes: out1 takes field 3 and out2 field 2. Swapping the
    // pairs to look alike would exchange the caller's two results.
    LP_COMMAND("homeAxesIsEnd", makeCmdHomeAxesIsEnd(ch, axisHBits, axisLBits), {out1, 3}, {out2, 2});
}
int32_t AsynchronousClient::homeAxisIsInProcess(int32_t ch, int32_t tmpAxis, int32_t* out)
{
    LP_COMMAND("homeAxisIsInProcess", makeCmdHomeAxisIsInProcess(ch, tmpAxis), {out, 3});
}
int32_t AsynchronousClient::homeAxesIsInProcess(int32_t ch, int32_t axisHBits, int32_t axisLBits, int32_t* out1,
                                                int32_t* out2)
{
    // Reversed like homeAxesIsEnd, with out1 from field 3 and out2 from field 2.
    LP_COMMAND("homeAxesIsInProcess", makeCmdHomeAxesIsInProcess(ch, axisHBits, axisLBits), {out1, 3}, {out2, 2});
}
int32_t AsynchronousClient::prgCycleStart(int32_t ch)
{
    LP_COMMAND("prgCycleStart", makeCmdPrgCycleStart(ch));
}
int32_t AsynchronousClient::prgStop(int32_t ch)
{
    LP_COMMAND("prgStop", makeCmdPrgStop(ch));
}
int32_t AsynchronousClient::prgPause(int32_t ch, int32_t a, int32_t b)
{
    LP_COMMAND("prgPause", makeCmdPrgPause(ch, a, b));
}
int32_t AsynchronousClient::prgSingleBlockSet(int32_t ch, int32_t value)
{
    LP_COMMAND("prgSingleBlockSet", makeCmdPrgSingleBlockSet(ch, value));
}
int32_t AsynchronousClient::prgOptionSkipSet(int32_t ch, int32_t value)
{
    LP_COMMAND("prgOptionSkipSet", makeCmdPrgOptionSkipSet(ch, value));
}
int32_t AsynchronousClient::prgMpgTestSet(int32_t ch, int32_t value)
{
    LP_COMMAND("prgMpgTestSet", makeCmdPrgMpgTestSet(ch, value));
}
int32_t AsynchronousClient::prgMpgTestSimuSet(int32_t ch, int32_t value)
{
    LP_COMMAND("prgMpgTestSimuSet", makeCmdPrgMpgTestSimuSet(ch, value));
}
int32_t AsynchronousClient::emStopSet(int32_t ch, int32_t value)
{
    LP_COMMAND("emStopSet", makeCmdEmStopSet(ch, value));
}
int32_t AsynchronousClient::prgReset(int32_t ch)
{
    LP_COMMAND("prgReset", makeCmdPrgReset(ch));
}
int32_t AsynchronousClient::alarmRead(int32_t ch, int32_t* out1, int32_t* out2, int32_t* out3)
{
    // Takes all three fields in order, field 1 included, which the other commands here leave
    // unread.
    LP_COMMAND("alarmRead", makeCmdAlarmRead(ch), {out1, 1}, {out2, 2}, {out3, 3});
}
int32_t AsynchronousClient::getXBit(int32_t ch, int32_t area, int32_t bit, int32_t* out)
{
    LP_COMMAND("getXBit", makeCmdGetXBit(ch, area, bit), {out, 3});
}
int32_t AsynchronousClient::setXBit(int32_t ch, int32_t area, int32_t bit, int32_t value, int32_t extra)
{
    LP_COMMAND("setXBit", makeCmdSetXBit(ch, area, bit, value, extra));
}

// The link is looked at before the arguments, so a bad list on a closed link gives 7 and not 1.
// The list is read only during this call, while the frame is built.
int32_t AsynchronousClient::getIbits(int32_t ch, const int32_t* list, int32_t n, int32_t* out1, int32_t* out2)
{
    Guard guard(this);
    // Used for the log line and the 7; the stand-by builder returning 0 is not run while the link
    // is down.
    if (!socketConnected())
        return runCommand("getIbits", [] { return 0; });
    if (!list || n < 1)
        return 1;
    // A list that does not fit the send buffer builds no frame; the codec
    // tests the count before it reads the list.
    const int32_t length = makeCmdGetIbits(ch, list, n);
    // A length of zero or less means there is no frame, so nothing is sent and the caller gets 1,
    // the same code as for a null or empty list.
    if (length <= 0)
        return 1;
    // The frame already lies in the send buffer, so the lambda only repeats its length. This
    // depends on the Guard taken above: another build in between would replace the frame.
    return runCommand("getIbits", [length] { return length; }, {{out1, 2}, {out2, 3}});
}

// Common path of setPlcObits and setCncObits, which differ only in the builder they pass. Both
// take the Guard before calling, and it must cover the build as well as the sending.
int32_t AsynchronousClient::outputBits(const char* name, const int32_t* first, const int32_t* second, int32_t n,
                                       const std::function<int32_t(const int32_t*, const int32_t*)>& build)
{
    if (!socketConnected())
        return runCommand(name, [] { return 0; });
    // Accepts 0 to 32 pairs: 32 passes, 33 and -1 return 1. Null arrays are allowed only with n at
    // 0. The check must come before the copies, which read n entries from each array.
    if (n < 0 || n > 32 || (n > 0 && (!first || !second)))
        return 1;
    const std::vector<int32_t> a(first, first + n);
    const std::vector<int32_t> b(second, second + n);
    // The builder gets the copies, or null for both when n is 0, whatever pointers the caller
    // gave. The copies are needed only until the frame is built, and the length is then replayed
    // as in getIbits.
    const int32_t length = build(a.empty() ? nullptr : a.data(), b.empty() ? nullptr : b.data());
    if (length <= 0)
        return 1;
    return runCommand(name, [length] { return length; });
}

int32_t AsynchronousClient::setPlcObits(int32_t ch, const int32_t* first, const int32_t* second, int32_t n)
{
    Guard guard(this);
    return outputBits("setPlcObits", first, second, n,
                      [&](const int32_t* a, const int32_t* b) { return makeCmdSetPlcObits(ch, a, b, n); });
}

int32_t AsynchronousClient::setCncObits(int32_t ch, const int32_t* first, const int32_t* second, int32_t n,
                                        int32_t value)
{
    Guard guard(this);
    // Same as setPlcObits, with one value for the whole call handed to the builder after the
    // count.
    return outputBits("setCncObits", first, second, n,
                      [&](const int32_t* a, const int32_t* b) { return makeCmdSetCncObits(ch, a, b, n, value); });
}

int32_t AsynchronousClient::getAxisMotionStatus(int32_t ch, int32_t axis, int32_t* out)
{
    LP_COMMAND("getAxisMotionStatus", makeCmdGetAxisMotionStatus(ch, axis), {out, 3});
}
int32_t AsynchronousClient::getAxesMotionStatus(int32_t ch, int32_t a, int32_t b, int32_t* out1, int32_t* out2)
{
    // Here out1 is field 2 and out2 field 3, unlike the homeAxes queries.
    LP_COMMAND("getAxesMotionStatus", makeCmdGetAxesMotionStatus(ch, a, b), {out1, 2}, {out2, 3});
}
int32_t AsynchronousClient::servoOnAxisSet(int32_t a, int32_t b)
{
    LP_COMMAND("servoOnAxisSet", makeCmdServoOnAxisSet(a, b));
}
int32_t AsynchronousClient::servoOnAxesSet(int32_t a, int32_t b, int32_t c, int32_t d)
{
    LP_COMMAND("servoOnAxesSet", makeCmdServoOnAxesSet(a, b, c, d));
}
int32_t AsynchronousClient::servoOnAxisGet(int32_t a, int32_t* out)
{
    LP_COMMAND("servoOnAxisGet", makeCmdServoOnAxisGet(a), {out, 3});
}
int32_t AsynchronousClient::servoOnAxesGet(int32_t a, int32_t b, int32_t* out1, int32_t* out2)
{
    LP_COMMAND("servoOnAxesGet", makeCmdServoOnAxesGet(a, b), {out1, 2}, {out2, 3});
}
int32_t AsynchronousClient::getAxisCoord(int32_t a, int32_t b, int32_t c, int32_t* out)
{
    LP_COMMAND("getAxisCoord", makeCmdGetAxisCoord(a, b, c), {out, 3});
}

// The coordinates come through the axesCoords list, so runCommand is given no out-values and the
// copy is made here, still under the Guard.
int32_t AsynchronousClient::getAxesCoord(int32_t ch, int32_t a, int32_t b, int32_t c, int32_t count, int32_t* out)
{
    Guard guard(this);
    // Cleared before sending, so coordinates of an earlier call cannot be copied out as this
    // call's. A closed link leaves the list alone.
    if (socketConnected())
        axesCoords.clear();
    const int32_t result = runCommand("getAxesCoord", [&] { return makeCmdGetAxesCoord(ch, a, b, c); });
    // With 7 or 111 the caller's array stays unchanged. Other results, nonzero ones too, still
    // copy what arrived and are then returned as they are.
    if (result == 7 || result == 111)
        return result;
    // Bounded by both count and the list: with count 8 and 3 coordinates, out[0] to out[2] are
    // written and out[3] to out[7] keep their old contents. The caller is not told the number.
    for (int32_t i = 0; out && i < count && i < axesCoords.size(); ++i)
        out[i] = axesCoords.at(i);
    return result;
}

int32_t AsynchronousClient::SetCncStaticIp(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f)
{
    LP_COMMAND("SetCncStaticIp", makeCmdSetCncStaticIp(a, b, c, d, e, f));
}
int32_t AsynchronousClient::busParameterInit()
{
    LP_COMMAND("busParameterInit", makeCmdBusParameterInit());
}
int32_t AsynchronousClient::busAxisParameterWr(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e)
{
    LP_COMMAND("busAxisParameterWr", makeCmdBusAxisParameterWr(a, b, c, d, e));
}
int32_t AsynchronousClient::busAxisParameterRd(int32_t a, int32_t b, int32_t c, int32_t d, int32_t* out)
{
    LP_COMMAND("busAxisParameterRd", makeCmdBusAxisParameterRd(a, b, c, d), {out, 3});
}
int32_t AsynchronousClient::busAxisParameterWrRd(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t* out)
{
    // Takes the same five arguments as busAxisParameterWr and also hands back field 3 of the
    // reply.
    LP_COMMAND("busAxisParameterWrRd", makeCmdBusAxisParameterWrRd(a, b, c, d, e), {out, 3});
}
int32_t AsynchronousClient::busAxisParametersWrRd(int32_t a, int32_t b, int32_t c, int32_t d)
{
    LP_COMMAND("busAxisParametersWrRd", makeCmdBusAxisParametersWrRd(a, b, c, d));
}
int32_t AsynchronousClient::busAxisParameterFileLS(int32_t a, int32_t b, int32_t c)
{
    LP_COMMAND("busAxisParameterFileLS", makeCmdBusAxisParameterFileLS(a, b, c));
}
int32_t AsynchronousClient::busAxesParameterFileLS(int32_t a, int32_t b)
{
    LP_COMMAND("busAxesParameterFileLS", makeCmdBusAxesParameterFileLS(a, b));
}
int32_t AsynchronousClient::busAxisMisCmdRun(int32_t a, int32_t b)
{
    LP_COMMAND("busAxisMisCmdRun", makeCmdBusAxisMisCmdRun(a, b));
}
int32_t AsynchronousClient::busGetSlvInfo(int32_t a)
{
    // Has no out-values: the caller gets the result code and nothing else from the reply.
    LP_COMMAND("busGetSlvInfo", makeCmdBusGetSlvInfo(a));
}
int32_t AsynchronousClient::busGetSlvHardAxisList()
{
    LP_COMMAND("busGetSlvHardAxisList", makeCmdBusGetSlvHardAxisList());
}
int32_t AsynchronousClient::busGetSlvNum(int32_t* out)
{
    LP_COMMAND("busGetSlvNum", makeCmdBusGetSlvNum(), {out, 3});
}
int32_t AsynchronousClient::busIsReady()
{
    LP_COMMAND("busIsReady", makeCmdBusIsReady());
}
int32_t AsynchronousClient::busIsTimeOut()
{
    // Like busIsReady, reports through the result code alone, so 7 and 111 have to be told apart
    // from an answer by the caller.
    LP_COMMAND("busIsTimeOut", makeCmdBusIsTimeOut());
}

#undef LP_COMMAND
#endif
