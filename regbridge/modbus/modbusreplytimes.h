#pragma once

// How fast a Modbus device answers, learned from its own replies: the delay
// of its last few replies, reads and writes apart, the longest of the last
// 12 to 16 seconds of replies (its spread), and the shortest it ever took.
// Gives the reply time after which a request counts as unanswered, and the
// patience that later copies and silence are counted in.

#include <cstdint>

class ModbusReplyTimes
{
public:
    // The reply time before any reply, a write's shortest, and the shortest
    // patience.
    static constexpr int MinMs = 1000;
    // A read's shortest reply time once a read was answered: a lost reply
    // of a prompt device costs little more.
    static constexpr int MinReadMs = 100;
    static constexpr int MaxMs = 8000;
    // Replies remembered per function.
    static constexpr int Kept = 4;
    // The spread is kept per stretch of this long, for this many stretches
    // of replies.
    static constexpr int SpreadStretchMs = 4000;
    static constexpr int SpreadStretches = 4;
    // How much a prompt device's replies may vary on a loaded machine: the
    // least a reply time lies beyond the spread.
    static constexpr int JitterMs = 100;

    void clear();
    // A reply to a read (or a write) came `ms` after its request went;
    // `atMs` is when, on any steady clock.
    void add(bool write, int ms, int64_t atMs);
    // Twice the longest of the last replies, and beyond the longest of the
    // spread by JitterMs or a quarter, whichever is more; up to MaxMs and
    // at least MinReadMs for a read once reads were answered, else MinMs; a
    // write's is never shorter than a read's.
    int replyTime(bool write) const;
    // The reply time, MinMs at least.
    int patience(bool write) const;
    // Some reply has been timed.
    bool known(bool write) const { return of(write).count > 0; }
    // The shortest reply ever timed; only meaningful once known().
    int quickest(bool write) const { return of(write).quickest; }
    // The longest of the last replies timed; 0 before any.
    int longestLately(bool write) const { return longest(of(write)); }

private:
    struct Function {
        int ms[Kept] = {};
        int count = 0;  // up to Kept
        int next = 0;
        int quickest = 0;
        // The longest reply of each stretch, by stretch number modulo
        // SpreadStretches; the stretch of the last reply (-1: none).
        int stretchLongest[SpreadStretches] = {};
        int64_t stretch = -1;
    };
    const Function& of(bool write) const { return write ? writes : reads; }
    static int longest(const Function& f);
    static int spread(const Function& f);
    static int beyondSpread(const Function& f);

    Function reads;
    Function writes;
};
