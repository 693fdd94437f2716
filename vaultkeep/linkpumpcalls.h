#pragma once

#include <QByteArray>

#include <cstdint>

// The few plain functions of liblinkpump.so that the backup window calls,
// for controller target 1. Kept behind this header so that no source of the
// window sees the library's connect beside the C library's.
namespace linkpumpcalls {

constexpr int cncId = 1;

// Replaces target 1 by one for address, every client blocking, and connects it.
bool connectTarget(const QByteArray& address);
// One variable of target 1; the library's result code (0 success).
int32_t readVar(int32_t address, int32_t* value);
int32_t writeVar(int32_t address, int32_t value);

}  // namespace linkpumpcalls
