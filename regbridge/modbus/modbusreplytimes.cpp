/*
 * Turns measured reply delays into the time the next request may take. add feeds a ring of the
 * latest delays and a ring of longest delays per stretch of time; replyTime weighs both and keeps
 * the larger result, and patience puts a floor under it.
 */
#include "modbusreplytimes.h"

#include <algorithm>

void ModbusReplyTimes::clear()
{
    reads = Function();
    writes = Function();
}

void ModbusReplyTimes::add(bool write, int ms, int64_t atMs)
{
    Function& f = write ? writes : reads;
    ms = std::clamp(ms, 0, MaxMs);
    f.quickest = f.count == 0 ? ms : std::min(f.quickest, ms);
    f.ms[f.next] = ms;
    f.next = (f.next + 1) % Kept;
    f.count = std::min(f.count + 1, Kept);
    // Stretches that went by since the last reply are forgotten.
    const int64_t stretch = std::max<int64_t>(atMs, 0) / SpreadStretchMs;
    if (f.stretch < 0 || stretch - f.stretch >= SpreadStretches) {
        std::fill(f.stretchLongest, f.stretchLongest + SpreadStretches, 0);
    } else {
        // Empties the slots of the stretches passed: from 5 to 7, slots 2 and 3 are cleared while
        // 0 and 1 keep stretches 4 and 5.
        for (int64_t s = f.stretch + 1; s <= stretch; ++s)
            f.stretchLongest[s % SpreadStretches] = 0;
    }
    f.stretch = std::max(f.stretch, stretch);
    int& longestNow = f.stretchLongest[f.stretch % SpreadStretches];
    longestNow = std::max(longestNow, ms);
}

int ModbusReplyTimes::longest(const Function& f)
{
    return f.count == 0 ? 0 : *std::max_element(f.ms, f.ms + f.count);
}

int ModbusReplyTimes::spread(const Function& f)
{
    return *std::max_element(f.stretchLongest, f.stretchLongest + SpreadStretches);
}

int ModbusReplyTimes::beyondSpread(const Function& f)
{
    const int longestReply = spread(f);
    // A spread of 200 gives 300 (JitterMs), one of 800 gives 1000 (a quarter).
    return f.count == 0 ? 0 : longestReply + std::max(JitterMs, longestReply / 4);
}

int ModbusReplyTimes::replyTime(bool write) const
{
    int ms = std::max(2 * longest(reads), beyondSpread(reads));
    if (write)
        ms = std::max({ms, 2 * longest(writes), beyondSpread(writes)});
    return std::clamp(ms, write || reads.count == 0 ? MinMs : MinReadMs, MaxMs);
}

int ModbusReplyTimes::patience(bool write) const
{
    return std::max(replyTime(write), MinMs);
}
