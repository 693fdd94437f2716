#pragma once

#include <QString>

namespace ValueText {

// The 32-bit pattern of a value in upper-case hexadecimal, no leading zeros
// ("0", "7E0", "FFFFFFFF" for -1).
QString hex(int value);

}  // namespace ValueText
