/*
 * Turns row addresses into variable numbers by looking up the prefix in a table of area bases and
 * adding the channel offset and the index.
 */
#include "paraddress.h"

namespace tunebook {

namespace {

struct Area {
    const char* prefix;
    int32_t base;
};

constexpr Area kAreas[] = {{"usr", 0},     {"sys", 10000}, {"reg", 40000},
                           {"mcm", 50000}, {"bus", 60000}, {"com", 70000}};
constexpr int32_t kChannelStep = 1000000;
constexpr int kPrefixLength = 3;

}  // namespace

int32_t addressToVarNumber(const QString& address, int channel)
{
    const bool hasPrefix = address.size() >= kPrefixLength;
    const QString prefix = address.left(kPrefixLength);
    const int32_t index = (hasPrefix ? address.mid(kPrefixLength) : address).toInt();
    for (const Area& area : kAreas) {
        // "sys3" on channel 2 gives 2000000 + 10000 + 3 = 2010003. The sum is unsigned, so an
        // oversized index wraps instead of overflowing a signed number.
        if (prefix == QLatin1String(area.prefix))
            return int32_t(uint32_t(channel) * kChannelStep + uint32_t(area.base) + uint32_t(index));
    }
    // Unknown prefixes ignore the channel: "abc7" gives 7.
    return index;
}

QVector<int32_t> addressesToVarNumbers(const QStringList& addresses, int channel)
{
    QVector<int32_t> numbers;
    numbers.reserve(addresses.size());
    for (const QString& address : addresses)
        numbers.append(addressToVarNumber(address, channel));
    return numbers;
}

}  // namespace tunebook
