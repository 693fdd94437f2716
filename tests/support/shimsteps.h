#pragma once
// What the fault shim saw, for the tests that link it.
#include <QByteArray>

#include "faultshim.h"

namespace shimsteps {

// The step (from 1) of the last call of that name since the last watch; 0
// when there was none.
inline int last(const char* call)
{
    int step = 0;
    for (int i = 0; i < faultshim_calls(); ++i)
        if (QByteArray(faultshim_call(i)) == call)
            step = i + 1;
    return step;
}

}  // namespace shimsteps
