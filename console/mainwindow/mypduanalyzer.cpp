/*
 * Links the protocol analyzer to the main window: replies and the course of an MDI transfer go to
 * the window, and poll addresses and text pieces are fetched from it. What it keeps itself is the
 * size of the last address list, set by addressList and tested by notify.
 */
#include "mypduanalyzer.h"

#include "relaydesk.h"

MyPduAnalyzer::MyPduAnalyzer(Relaydesk* owner) : m_owner(owner)
{
}

void MyPduAnalyzer::notify(char code, int)
{
    switch (code) {
    case RD_DISCON_VAR:
    case RD_CH_DISCON_VAR:
        m_owner->onPollReply();
        // The values go to the addresses of the read they answer; nothing
        // is shown before the first list of this analyzer's own.
        if (m_expected > 0) {
            const VarAddressList addresses = answeredAddresses();
            // A reply whose value count differs from its address count is dropped whole, since
            // values could land on wrong addresses.
            if (!addresses.isEmpty() && values().size() == addresses.size())
                m_owner->onPollValues(addresses, values());
        }
        break;
    case WR_DISCON_VAR:
    case WR_CH_DISCON_VAR:
        m_owner->onWriteResults(writeResults());
        break;
    default:
        break;
    }
}

VarAddressList MyPduAnalyzer::addressList()
{
    const VarAddressList list = m_owner->pollAddressList();
    // An empty list sets this to 0 and so stops values from being passed on.
    m_expected = list.size();
    return list;
}

QByteArray MyPduAnalyzer::nextChunk(bool first)
{
    return m_owner->nextMdiChunk(first);
}

void MyPduAnalyzer::transferEnd()
{
    m_owner->mdiTransferEnd();
}

void MyPduAnalyzer::transferRefused()
{
    m_owner->mdiTransferRefused();
}

void MyPduAnalyzer::stepRefusedLate()
{
    m_owner->mdiStepRefusedLate();
}

QByteArray MyPduAnalyzer::stepUnanswered()
{
    return m_owner->mdiStepUnanswered();
}

void MyPduAnalyzer::noAnswer()
{
    m_owner->onLinkSilent();
}
