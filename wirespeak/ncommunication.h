#pragma once

// The library's blocking controller client: one TCP connection, one request
// at a time on the caller's thread. Each request is built by the codec base,
// sent, its reply gathered within the caller's time-out and parsed into the
// handlers below, which keep an error flag and report failures.

#include "nprotocol_client.h"
#include "tcpreplygatherer.h"
#include "uploadsource.h"
#include "wirespeak.h"

#include <memory>

class QTcpSocket;

class NCommunication : protected NProtocol_Client
{
public:
    enum SyncResultCode { Done = 0, Refused = 1, NoReply = 2, Failed = 3, StillFull = 4, SendNextState2 = 5 };
    enum ErrorCmd {
        ErrRead = 0, ErrSetFileInf = 1, ErrOverwrite = 2, ErrAppend = 3, ErrFileEnd = 4,
        ErrWrite = 6, ErrReset = 7, ErrCycStart = 8, ErrUnknown = 9, ErrRequestSendNext = 10,
    };

    static constexpr int BufferSize = 500;
    static constexpr int BlockSize = 400;
    static constexpr quint16 Port = 60000;

    NCommunication();
    ~NCommunication() override;
    NCommunication(const NCommunication&) = delete;
    NCommunication& operator=(const NCommunication&) = delete;

    ErrCallbackFunc errCallback = nullptr;
    // Longest the DNC-full wait asks before it gives up (result 3).
    int dncFullLimitMs = 60000;

    bool tcpConnect(const char* ip);
    bool tcpDisconnect();
    int sendAndWait(int length, int timeout);

    int readVars(int32_t* addresses, int32_t count, int32_t* values, int timeout);
    int writeVars(int32_t* addresses, int32_t count, int32_t* values, int timeout);
    int readBits(int32_t channel, int32_t area, int32_t* bits, int32_t count, int32_t* results, int timeout);
    int reset(int32_t channel, int timeout);
    int cycStart(int32_t channel, const char* name, int timeout);
    int setTransFileType(int fileType, int32_t channel, const char* name, int timeout);
    int overwrite(const char* text, int timeout);
    int append(const char* text, int timeout);
    int fileEnd(int timeout);
    int uploadMdiStr(int32_t channel, const char* text, int timeout);
    int uploadDncFile(int32_t channel, const char* path, int timeout);
    int uploadCncFile(int32_t channel, const char* path, int timeout);
    int waitAndRequestSendNext();

    bool errorFlag() const { return m_error; }

    // Bytes of a text up to its first byte that is 0 or above 127.
    static int textLength(const char* text);
    // The word of a bit in an area of a channel (area start 0 outside 0-6).
    static int32_t bitWord(int32_t channel, int32_t area, int32_t bit);
    static bool bitSet(int32_t word, int32_t bit);

protected:
    virtual void onErrorOccured(int errorCmd, int cmdState, const char* detail);

    void onReciveCmdRdVar(int32_t type, int32_t* values, int32_t count) override;
    void onReciveCmdSetFileInf(int32_t state) override;
    void onReciveCmdOverWriteTxt(int32_t state) override;
    void onReciveCmdAppendTxt(int32_t state) override;
    void onReciveCmdFileTranEnd(int32_t state) override;
    void onReciveCmdRequestSendNext(int32_t state) override;
    void onReciveCmdWrVar(int32_t state) override;
    void onReciveCmdReset(int32_t state) override;
    void onReciveCmdCycStart(int32_t state) override;
    void onReciveCmdUnknown() override;

private:
    enum class Upload { Dnc, ProgramFile };
    int uploadFile(Upload kind, int32_t channel, const char* path, int timeout);
    // Reads the open upload file through once, in blocks; true when it read
    // whole and every byte is plain text, with the file back at its start.
    bool uploadReadable();
    int sendUpload(Upload kind, int32_t channel, const QByteArray& name, int timeout);
    int sendText(bool overwrite, const char* text, int length, int timeout);
    // Overwrite and append replies with state 2: wait while the memory is full.
    void textState(int errorCmd, int32_t state);
    void report(int errorCmd, int cmdState, const char* detail) { onErrorOccured(errorCmd, cmdState, detail); }

    std::unique_ptr<char[]> m_send;
    std::unique_ptr<char[]> m_recv;
    std::unique_ptr<QTcpSocket> m_socket;
    TcpReplyGatherer m_gatherer;
    int32_t* m_readTo = nullptr;
    int32_t m_readCount = 0;
    cnc::UploadSource m_upload;
    int m_sendNextTimeout = 500;
    bool m_error = false;
};
