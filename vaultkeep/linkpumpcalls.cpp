/*
 * Declares the library functions it needs and wraps them for one fixed target number.
 * connectTarget sets up the target that the variable calls then name; those pass a count of 1 with
 * the address of a single variable.
 */
#include "linkpumpcalls.h"

extern "C" {
bool addTargetCnc(int cncID, int maxDncCh, char* ip, int asyncMask);
bool removeTargetCnc(int cncID);
bool connect(int cncID);
int32_t readVars(int32_t* addresses, int count, int32_t* values, int cncID);
int32_t writeVars(int32_t* addresses, int count, int32_t* values, int cncID);
}

namespace linkpumpcalls {

bool connectTarget(const QByteArray& address)
{
    // A copy, because the library takes a writable char* and the caller's array is const.
    QByteArray ip = address;
    removeTargetCnc(cncId);
    addTargetCnc(cncId, 1, ip.data(), 0);
    return connect(cncId);
}

int32_t readVar(int32_t address, int32_t* value)
{
    *value = 0;
    return readVars(&address, 1, value, cncId);
}

int32_t writeVar(int32_t address, int32_t value)
{
    return writeVars(&address, 1, &value, cncId);
}

}  // namespace linkpumpcalls
