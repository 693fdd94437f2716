#pragma once

/* Wirespeak: plain functions for outside programs that talk to a
 * controller over its protocol.
 *
 * Frame functions build one request frame into a caller's buffer (500 bytes
 * hold every frame) or parse one reply from a caller's buffer into callbacks;
 * they keep no state. The raw TCP functions share one library-wide socket to
 * port 60000. The client functions drive the library's one blocking client.
 *
 * Integers are 32-bit. mode: 0 TCP framing, 1 serial framing. Time-outs are
 * milliseconds. Client results: 0 done, 1 refused before sending, 2 no reply
 * within the time-out, 3 error or unparsable reply (uploads: a step failed),
 * 4 and 5 a request-send-next reply with state 1 or 2.
 *
 * The socket and the client belong to the thread that loaded the library;
 * call the TCP and client functions from that thread, one at a time. No
 * returned text or array is owned by the library.
 */

#include <stdint.h>

#if defined(WIRESPEAK_BUILD)
#define WIRESPEAK_API __attribute__((visibility("default")))
#else
#define WIRESPEAK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*WsRdVarCallback)(int32_t type, int32_t* values, int32_t count);
typedef void (*WsStateCallback)(int32_t state);
/* errorCmd: 0 read, 1 set file info, 2 overwrite, 3 append, 4 file end,
 * 6 write, 7 reset, 8 cycle start, 9 unknown reply, 10 request send next.
 * detail is valid during the call only. */
typedef void (*ErrCallbackFunc)(int32_t errorCmd, int32_t cmdState, char* detail);

/* Frame builders: the frame length, 0 when the arguments are refused. */
WIRESPEAK_API int32_t makeCmdRdVar(int32_t* addresses, int32_t count, char* buffer, int32_t mode);
WIRESPEAK_API int32_t makeCmdWrVar(int32_t* addresses, int32_t* values, int32_t count, char* buffer, int32_t mode);
WIRESPEAK_API int32_t makeCmdSetFileInf(int32_t fileType, int32_t channel, char* name, char* buffer, int32_t mode);
WIRESPEAK_API int32_t makeCmdOverWriteTxt2File(char* text, char* buffer, int32_t mode);
WIRESPEAK_API int32_t makeCmdAppendTxt2File(char* text, char* buffer, int32_t mode);
WIRESPEAK_API int32_t makeCmdFileTranEnd(char* buffer, int32_t mode);
/* Returns no sooner than 50 ms after the call. */
WIRESPEAK_API int32_t makeCmdRequestSendNextTxt(char* buffer, int32_t mode);
WIRESPEAK_API int32_t makeCmdCycStart(int32_t channel, char* name, char* buffer, int32_t mode);
WIRESPEAK_API int32_t makeCmdReset(int32_t channel, char* buffer, int32_t mode);

/* Parses `length` bytes; null callbacks ignore their replies. The values
 * array lives during the read callback only. `unused` is never called.
 * Result: 0 handled, 1-4 error reply to a read, write, file or control
 * command, 5 short or unknown, 6 serial CRC mismatch, 7 and 8
 * request-send-next with state 1 or 2. */
WIRESPEAK_API int32_t analysisRecDatas(char* receiveBuffer, int32_t length, WsRdVarCallback readVars,
                                       WsStateCallback writeVars, WsStateCallback setFileInf,
                                       WsStateCallback overwrite, WsStateCallback append,
                                       WsStateCallback fileEnd, WsStateCallback requestSendNext,
                                       WsStateCallback cycStart, WsStateCallback reset, WsStateCallback unused,
                                       int32_t mode);

/* Raw TCP on the library-wide socket (port 60000). */
WIRESPEAK_API int32_t tcpConnect2Cnc(const char* ip);           /* 1 connected, 0 not */
WIRESPEAK_API int32_t tcpSend2Cnc(const char* data, int32_t length); /* bytes written, -1 on failure */
WIRESPEAK_API int32_t tcpWaitCncResponse(int32_t ms);           /* 1 bytes arrived, 0 not */
WIRESPEAK_API int32_t tcpReadResponse(char* data, int32_t length); /* bytes read, -1 on failure */
WIRESPEAK_API int32_t tcpDisconnectFromCNC(void);               /* 1 disconnected, 0 not */

/* The blocking client. */
WIRESPEAK_API void setErrCallbackFunc(ErrCallbackFunc callback);
WIRESPEAK_API int32_t tcpConnect(const char* ip);
WIRESPEAK_API int32_t tcpDisconnect(void);
WIRESPEAK_API int32_t writeVars(int32_t* addresses, int32_t count, int32_t* values, int32_t timeout);
WIRESPEAK_API int32_t readVars(int32_t* addresses, int32_t count, int32_t* values, int32_t timeout);
/* area 0-6; results[i] is bit bits[i] of the area in the channel, 0 or 1. */
WIRESPEAK_API int32_t readBits(int32_t channel, int32_t area, int32_t* bits, int32_t count, int32_t* results,
                               int32_t timeout);
WIRESPEAK_API int32_t reset(int32_t channel, int32_t timeout);
/* Names go whole or not at all: 1 to 100 bytes (a DNC or MDI text's may be
 * empty), each 1 to 127; any other is refused (1) with nothing sent. */
WIRESPEAK_API int32_t cycStart(int32_t channel, char* name, int32_t timeout);
/* Uploads in 400-byte blocks; a text or file holding a byte of 0 or above
 * 127, or a path that is not a regular file, is refused (1) before anything
 * is sent. A file that changes while it uploads fails (3) with no file end. */
WIRESPEAK_API int32_t uploadDncFile(int32_t channel, char* path, int32_t timeout);
WIRESPEAK_API int32_t uploadCncFile(int32_t channel, char* path, int32_t timeout);
WIRESPEAK_API int32_t uploadMdiStr(int32_t channel, char* text, int32_t timeout);
/* fileType 0 MDI text, 1 DNC text, 2 program file under its own name. */
WIRESPEAK_API int32_t setTransFileType(int32_t fileType, int32_t channel, char* name, int32_t timeout);
/* At most 400 bytes of text, all of them 1 to 127. */
WIRESPEAK_API int32_t overwrite(char* text, int32_t timeout);
WIRESPEAK_API int32_t append(char* text, int32_t timeout);
WIRESPEAK_API int32_t fileEnd(int32_t timeout);

#ifdef __cplusplus
}
#endif
