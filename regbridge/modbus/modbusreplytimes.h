#pragma once

// How fast a Modbus device answers, learned from its own replies: the delay
// of its last few replies, reads and writes apart, and the shortest it ever
// took. Gives the reply time after which a request counts as unanswered,
// and the patience that later copies and silence are counted in.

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

    void clear();
    // A reply to a read (or a write) came `ms` after its request went.
    void add(bool write, int ms);
    // Twice the longest of the last replies, up to MaxMs and at least
    // MinReadMs for a read once reads were answered, else MinMs; a write's
    // is never shorter than a read's.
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
    };
    const Function& of(bool write) const { return write ? writes : reads; }
    static int longest(const Function& f);

    Function reads;
    Function writes;
};
