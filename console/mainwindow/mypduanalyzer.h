#pragma once

// The console's reply analyzer: hands poll values, write results and MDI
// pieces to the main window; a poll's values go with the addresses of the
// request they answer, and only when there is one value per address.

#include "nmdpduanalyzer.h"

class Relaydesk;

class MyPduAnalyzer : public NClientMdPduAnalyzer
{
    Q_OBJECT
public:
    explicit MyPduAnalyzer(Relaydesk* owner);

    int expectedCount() const { return m_expected; }

protected:
    void notify(char code, int subCode) override;
    VarAddressList addressList() override;
    QByteArray nextChunk(bool first) override;
    void transferEnd() override;
    void transferRefused() override;
    void stepRefusedLate() override;
    QByteArray stepUnanswered() override;
    void noAnswer() override;

private:
    Relaydesk* m_owner;
    int m_expected = 0;
};
