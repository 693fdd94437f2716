"""The plain functions that Tracewave and Tunebook export over the older
client revision: ctypes signatures (cncID, a C int, comes last) and the
remote DNC buffer's names."""

import ctypes

I32 = ctypes.c_int32
P32 = ctypes.POINTER(ctypes.c_int32)
CB = ctypes.CFUNCTYPE(None, I32, I32, ctypes.c_char_p)
L, I, S, B, C = I32, ctypes.c_int, ctypes.c_char_p, ctypes.c_bool, ctypes.c_char

TARGET_FUNCTIONS = {
    "addTargetCnc": (B, [I, I, S, I]), "removeTargetCnc": (B, [I]), "connect": (B, [I]),
    "disconnect": (B, [I]), "getTcpConnectFlag": (B, [I]), "setErrCallbackFunc": (I, [CB, I]),
    "getErrorDeb": (L, [L, I]),
    "writeVars": (L, [P32, I, P32, I]), "readVars": (L, [P32, I, P32, I]),
    "readBits": (L, [L, L, P32, I, P32, I]), "registerVars": (L, [P32, I, I]), "removeVars": (L, [P32, I, I]),
    "clearVars": (L, [I]), "registerBits": (L, [L, L, P32, I, I]), "removeBits": (L, [L, L, P32, I, I]),
    "reset": (L, [L, I]), "cycStart": (L, [L, S, I]), "uploadFile": (L, [L, L, S, S, I]),
    "setTransFileType": (L, [L, L, S, I]), "getTransFileState": (L, [L, L, S, I]),
    "overwrite": (L, [S, L, I]), "append": (L, [S, L, I]), "fileEnd": (L, [L, I]),
    "getRuningPrg": (S, [C, I]), "getCncCurrentError": (S, [L, I]), "CheckTcpWdt": (L, [I]),
}
# The remote DNC buffer's functions work on a handle.
BUFFER_SIGNATURES = {
    "bufOpen": (ctypes.c_void_p, [S, I, I]), "bufWrite": (B, [ctypes.c_void_p, S]),
    "bufClear": (B, [ctypes.c_void_p]), "bufClose": (B, [ctypes.c_void_p]),
    "getBufValidCnt": (I, [ctypes.c_void_p]), "getBufState": (I, [ctypes.c_void_p]),
    "getBufStateInf": (S, [ctypes.c_void_p]),
}
BUFFER_FUNCTIONS = set(BUFFER_SIGNATURES)


def arr(*values):
    return (I32 * len(values))(*values)
