#pragma once

// The DNC dock's side of the controller protocol: receives the codec's reply
// callbacks, keeps a status text and steers the dock's next step.

#include "nprotocol_client.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

class DncTransWidget;

class MyProtocol : public NProtocol_Client
{
    Q_DECLARE_TR_FUNCTIONS(MyProtocol)
public:
    MyProtocol(char* sendBuf, char* recvBuf, TransmissionMode mode, DncTransWidget* owner);

    QString statusText() const { return m_status; }
    void setStatusText(const QString& text) { m_status = text; }
    const QList<int>& values() const { return m_values; }
    bool endOfFile() const { return m_endOfFile; }
    void setEndOfFile(bool atEnd) { m_endOfFile = atEnd; }

protected:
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
    // Appends the text of an unlisted status and ends the transfer.
    void unknownState(int32_t state);
    // The next block, or transfer end once the file's end was sent.
    void nextBlockOrEnd();
    void startProgram();
    // Reply to an overwrite or append: accepted, refused or memory full.
    void blockReply(int32_t state, void (MyProtocol::*accepted)());
    void finish();

    QString m_status;
    QList<int> m_values;
    DncTransWidget* m_owner;
    bool m_endOfFile = false;
};
