/*
 * Reads the capabilities stored on a file, puts them back on an open one and spells them out as
 * text. The raw attribute bytes are what passes between caller and functions; grantedBy decodes
 * them, and both the comparison and the text work on its result. A caller takes the bytes by path
 * before writing and hands them back with a descriptor after its last write.
 */
#include "filecaps.h"

#include <QStringList>

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "localfiles.h"

namespace filereplace {

namespace {

constexpr char kCapabilityKey[] = "security.capability";
// The stored form (vfs_cap_data): a word of version and flags, then pairs
// of permitted and inheritable words, one pair in version 1, two after;
// version 3 adds the owner of its user namespace. Little-endian words.
constexpr quint32 kRevisionMask = 0xff000000;
constexpr quint32 kRevision1 = 0x01000000;
constexpr quint32 kRevision2 = 0x02000000;
constexpr quint32 kRevision3 = 0x03000000;
constexpr quint32 kEffective = 0x000001;
constexpr int kWordSize = 4;
// The longest stored form read.
constexpr int kStoredMax = 64;
// The names setcap knows, by number.
const char* const kNames[] = {
    "cap_chown", "cap_dac_override", "cap_dac_read_search", "cap_fowner", "cap_fsetid", "cap_kill", "cap_setgid",
    "cap_setuid", "cap_setpcap", "cap_linux_immutable", "cap_net_bind_service", "cap_net_broadcast", "cap_net_admin",
    "cap_net_raw", "cap_ipc_lock", "cap_ipc_owner", "cap_sys_module", "cap_sys_rawio", "cap_sys_chroot",
    "cap_sys_ptrace", "cap_sys_pacct", "cap_sys_admin", "cap_sys_boot", "cap_sys_nice", "cap_sys_resource",
    "cap_sys_time", "cap_sys_tty_config", "cap_mknod", "cap_lease", "cap_audit_write", "cap_audit_control",
    "cap_setfcap", "cap_mac_override", "cap_mac_admin", "cap_syslog", "cap_wake_alarm", "cap_block_suspend",
    "cap_audit_read", "cap_perfmon", "cap_bpf", "cap_checkpoint_restore"};

// What a stored form grants, the owner of a version 3 form aside.
struct Granted {
    bool valid = false;
    // One flag for the whole file: the stored form has no effective bit for each capability.
    bool effective = false;
    // Bit n stands for capability n, the index into kNames.
    quint64 permitted = 0;
    quint64 inheritable = 0;
    bool operator==(const Granted& o) const
    {
        return valid == o.valid && effective == o.effective && permitted == o.permitted && inheritable == o.inheritable;
    }
};

// Checks no bounds: the caller must know that the word lies within bytes.
quint32 wordAt(const QByteArray& bytes, int index)
{
    const auto* at = reinterpret_cast<const uchar*>(bytes.constData()) + index * kWordSize;
    // Widened before the shift, as a byte of 0x80 or more moved up 24 places would not fit an int.
    return quint32(at[0]) | quint32(at[1]) << 8 | quint32(at[2]) << 16 | quint32(at[3]) << 24;
}

Granted grantedBy(const QByteArray& stored)
{
    Granted g;
    if (stored.size() < kWordSize)
        return g;
    const quint32 magic = wordAt(stored, 0);
    const quint32 revision = magic & kRevisionMask;
    const int pairs = revision == kRevision1 ? 1 : revision == kRevision2 || revision == kRevision3 ? 2 : 0;
    const int words = 1 + 2 * pairs + (revision == kRevision3 ? 1 : 0);
    // The length must match exactly, 12, 20 or 24 bytes for versions 1 to 3, which also keeps the
    // reads below in bounds.
    if (pairs == 0 || stored.size() != words * kWordSize)
        return g;
    g.valid = true;
    g.effective = magic & kEffective;
    for (int pair = 0; pair < pairs; ++pair) {
        // The second pair holds capabilities 32 and up: cap_perfmon, number 38, is bit 6 of word
        // 3.
        g.permitted |= quint64(wordAt(stored, 1 + 2 * pair)) << (32 * pair);
        g.inheritable |= quint64(wordAt(stored, 2 + 2 * pair)) << (32 * pair);
    }
    return g;
}

QByteArray storedOf(int fd)
{
    char value[kStoredMax];
    const ssize_t n = ::fgetxattr(fd, kCapabilityKey, value, sizeof value);
    // A failed read, a value longer than the buffer included, looks the same as no capabilities.
    return n > 0 ? QByteArray(value, int(n)) : QByteArray();
}

}  // namespace

QByteArray capabilitiesOf(const QByteArray& path)
{
    char value[kStoredMax];
    const ssize_t n = ::lgetxattr(path.constData(), kCapabilityKey, value, sizeof value);
    return n > 0 ? QByteArray(value, int(n)) : QByteArray();
}

QString giveCapabilitiesBack(int fd, const QByteArray& stored)
{
    const Granted wanted = grantedBy(stored);
    // Compared by what they grant, not byte by byte, so another version with the same sets counts
    // as equal.
    if (stored.isEmpty() || grantedBy(storedOf(fd)) == wanted)
        return {};
    const bool set = ::fsetxattr(fd, kCapabilityKey, stored.constData(), size_t(stored.size()), 0) == 0;
    // Taken at once, since reading the attribute back may change errno; used only when the set
    // failed.
    const int failure = errno;
    // Success is believed only once the file reads back the same grant.
    if (set && grantedBy(storedOf(fd)) == wanted)
        return {};
    return QStringLiteral("the write took off its file capabilities %1, which could not be given back (%2)")
        .arg(capabilityText(stored), set                 ? QStringLiteral("the file system does not keep them")
                                     : failure == EPERM ? QStringLiteral("only root may give them")
                                                        : errorText(failure));
}

QString capabilityText(const QByteArray& stored)
{
    const Granted g = grantedBy(stored);
    if (!g.valid)
        return QStringLiteral("(of a form not known here)");
    // The capabilities of each set of flags, in the order of their first.
    QStringList flags;
    QList<QStringList> names;
    for (int bit = 0; bit < 64; ++bit) {
        const bool permitted = g.permitted >> bit & 1;
        const bool inheritable = g.inheritable >> bit & 1;
        if (!permitted && !inheritable)
            continue;
        // An inheritable-only capability gets plain "i" even when the file's effective flag is
        // set.
        const QString these = QString(permitted && g.effective ? "e" : "") + (inheritable ? "i" : "") + (permitted ? "p" : "");
        const QString name = bit < int(sizeof kNames / sizeof *kNames) ? QString::fromLatin1(kNames[bit])
                                                                          : QStringLiteral("cap_%1").arg(bit);
        // flags and names run in parallel: names[i] holds the capabilities whose letters are
        // flags[i].
        const int at = flags.indexOf(these);
        if (at < 0) {
            flags << these;
            names << QStringList{name};
        } else {
            names[at] << name;
        }
    }
    QStringList clauses;
    // With the effective flag, permitted bits 12 and 13 and inheritable bit 0 give "cap_chown+i
    // cap_net_admin,cap_net_raw+ep".
    for (int i = 0; i < flags.size(); ++i)
        clauses << names.at(i).join(QLatin1Char(',')) + QLatin1Char('+') + flags.at(i);
    return clauses.join(QLatin1Char(' '));
}

}  // namespace filereplace
