/*
 * Forks a child that answers channel-read and Modbus register-read frames over TCP, computing the
 * values instead of keeping a table. start() opens the listener first and forks afterwards; the
 * child then accepts connections one after another and hands each to serve(). There frameLength()
 * cuts the byte stream into frames, answer() builds the reply, and waitForTick() delays it when an
 * interval is set.
 */
#include "fastpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>

namespace fastpeer {

namespace {

constexpr int kHeader = 7;  // transaction, protocol, length (2 each), unit
constexpr int kBuffer = 4096;

int put16(uint8_t* at, int value)
{
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
    return 2;
}

// Builds the reply to the frame at `in` (whole, `length` bytes) in `out`;
// returns its size. The console link's length field is low byte first,
// Modbus's high byte first: the function code tells them apart.
int answer(const uint8_t* in, int length, uint8_t* out, uint32_t offset)
{
    std::memcpy(out, in, kHeader);
    const uint8_t* pdu = in + kHeader;
    uint8_t* body = out + kHeader;
    int size = 0;
    bool lowFirst = true;
    if (pdu[0] == 'F' && length >= kHeader + 3) {
        const int count = pdu[2];
        body[0] = 'F';
        body[1] = pdu[1];
        body[2] = uint8_t(count);
        size = 3;
        // The request's length bounds the loop as well as the count, so no address is read past
        // its end: two addresses make 18 bytes, and i = 1 just passes.
        for (int i = 0; i < count && kHeader + 3 + 4 * i + 4 <= length; ++i, size += 4) {
            const uint8_t* a = pdu + 3 + 4 * i;
            const uint32_t address = uint32_t(a[0]) | uint32_t(a[1]) << 8 | uint32_t(a[2]) << 16 | uint32_t(a[3]) << 24;
            const uint32_t value = uint32_t(fastpeer::value(int32_t(address), offset));
            for (int b = 0; b < 4; ++b)
                body[size + b] = uint8_t(value >> (8 * b));
        }
    } else if (pdu[0] == 0x03 && length >= kHeader + 5) {
        lowFirst = false;
        // Masking to 127 keeps the byte count, at most 254, within its single byte.
        const int count = (pdu[3] << 8 | pdu[4]) & 0x7F;
        body[0] = 0x03;
        body[1] = uint8_t(2 * count);
        size = 2;
        for (int i = 0; i < count; ++i)
            size += put16(body + size, i);
    } else {
        body[0] = uint8_t(pdu[0] | 0x80);
        size = 1;
    }
    // The length field counts the unit byte and the body: two registers give size 6, field 7 and a
    // 13-byte reply.
    const int field = size + 1;
    out[4] = uint8_t(lowFirst ? field : field >> 8);
    out[5] = uint8_t(lowFirst ? field >> 8 : field);
    return kHeader + size;
}

// The length field's byte order follows the same rule as answer().
int frameLength(const uint8_t* in)
{
    const int field = in[kHeader] == 0x03 ? (in[4] << 8 | in[5]) : (in[4] | in[5] << 8);
    // The field already counts the unit byte, so one is taken off the header: a field of 6 makes a
    // 12-byte frame.
    return kHeader - 1 + field;
}

int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Sleeps until `last` plus the interval; returns the time the reply goes out.
int64_t waitForTick(int64_t last, int intervalUs)
{
    const int64_t due = last + int64_t(intervalUs) * 1000;
    const int64_t now = nowNs();
    // A late reply restarts the schedule from now, so missed ticks are not made up in a burst.
    if (now >= due)
        return now;
    const timespec until{time_t(due / 1000000000), long(due % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    // Returning the due time, not the wake-up time, keeps late wake-ups from adding up.
    return due;
}

void serve(int fd, int replyIntervalUs, bool moving)
{
    uint32_t replies = 0;
    int64_t lastReply = 0;
    uint8_t in[kBuffer];
    uint8_t out[kBuffer];
    int have = 0;
    for (;;) {
        const ssize_t got = recv(fd, in + have, sizeof in - have, 0);
        if (got <= 0)
            return;
        have += int(got);
        int at = 0;
        // frameLength() reads the function code just past the header, so more than seven bytes
        // must be in.
        while (have - at > kHeader) {
            const int length = frameLength(in + at);
            // Half the buffer as the limit leaves recv() room behind an unfinished frame; a
            // zero-sized read would look like a closed connection.
            if (length <= kHeader || length > kBuffer / 2)
                return;
            if (have - at < length)
                break;
            const int n = answer(in + at, length, out, moving ? replies++ : 0);
            if (replyIntervalUs > 0)
                lastReply = waitForTick(lastReply, replyIntervalUs);
            if (send(fd, out, n, MSG_NOSIGNAL) != n)
                return;
            at += length;
        }
        std::memmove(in, in + at, have - at);
        have -= at;
    }
}

}  // namespace

pid_t start(const char* host, int port, int replyIntervalUs, bool moving)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        return -1;
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1
        || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0) {
        close(listener);
        return -1;
    }
    const pid_t pid = fork();
    if (pid != 0) {
        close(listener);
        return pid;
    }
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        // _exit() skips the exit handlers and stdio flushing inherited from the parent.
        if (fd < 0)
            _exit(0);
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        serve(fd, replyIntervalUs, moving);
        close(fd);
    }
}

void stop(pid_t pid)
{
    // kill() with 0 or -1 would signal a whole group of processes.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace fastpeer
