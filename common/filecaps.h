#pragma once

// A file's capabilities (security.capability, as setcap gives them), which
// the kernel takes off at any write to the file, root's too: kept aside
// before a save, given back after its last write where the saver may
// (root, or one with CAP_SETFCAP), else named in the save's word.

#include <QByteArray>
#include <QString>

namespace filereplace {

// The capabilities of the file at path (no link followed), as stored;
// empty for none.
QByteArray capabilitiesOf(const QByteArray& path);

// Gives the open file the capabilities `stored` (capabilitiesOf) where it
// no longer has them; why they could not be, naming them, else empty.
QString giveCapabilitiesBack(int fd, const QByteArray& stored);

// The capabilities as setcap takes them: "cap_net_raw+ep", each set of
// flags its own clause.
QString capabilityText(const QByteArray& stored);

}  // namespace filereplace
