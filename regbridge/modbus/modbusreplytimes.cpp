#include "modbusreplytimes.h"

#include <algorithm>

void ModbusReplyTimes::clear()
{
    reads = Function();
    writes = Function();
}

void ModbusReplyTimes::add(bool write, int ms)
{
    Function& f = write ? writes : reads;
    ms = std::clamp(ms, 0, MaxMs);
    f.quickest = f.count == 0 ? ms : std::min(f.quickest, ms);
    f.ms[f.next] = ms;
    f.next = (f.next + 1) % Kept;
    f.count = std::min(f.count + 1, Kept);
}

int ModbusReplyTimes::longest(const Function& f)
{
    return f.count == 0 ? 0 : *std::max_element(f.ms, f.ms + f.count);
}

int ModbusReplyTimes::replyTime(bool write) const
{
    int ms = 2 * longest(reads);
    if (write)
        ms = std::max(ms, 2 * longest(writes));
    return std::clamp(ms, write || reads.count == 0 ? MinMs : MinReadMs, MaxMs);
}

int ModbusReplyTimes::patience(bool write) const
{
    return std::max(replyTime(write), MinMs);
}
