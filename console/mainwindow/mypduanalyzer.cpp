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
        if (values().size() == m_expected) {
            QList<int> copy(values());
            m_owner->onPollValues(copy);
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

QByteArray MyPduAnalyzer::stepUnanswered()
{
    return m_owner->mdiStepUnanswered();
}

void MyPduAnalyzer::noAnswer()
{
    m_owner->onLinkSilent();
}
