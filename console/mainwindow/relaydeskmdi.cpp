// The MDI transfer: the start request, one data request per piece of the
// dock's pending text, the end request. GO comes back either with the end
// answered or with a status text that says why the text did not go (taken
// away by the next GO or connect). A reply that answers no request of the
// running transfer leaves it running.
// A text step is never sent twice: when its reply does not come, the
// transfer starts over from the start request, whose first text step
// overwrites what the controller holds.

#include "relaydesk.h"

#include "mdidockwidget.h"
#include "nautocommmachine.h"
#include "nmdpduanalyzer.h"
#include "ntransmissionmode.h"

void Relaydesk::onMdiGoClicked()
{
    forgetWords({About::Mdi});
    if (!linkChannel || linkChannel->state() != 3) {
        endMdi(QString());
        showMdiFailure(tr("MDI transfer failed: not connected"));
        return;
    }
    if (requestMachine->gaveUp()) {
        // Nothing would go out until the controller answers again.
        endMdi(QString());
        showMdiFailure(tr("MDI transfer failed: the controller does not answer"));
        return;
    }
    mdiRunning = true;
    mdiStartSent = false;
    mdiStartAnswered = false;
    mdiEndSent = false;
    mdiPollsWithoutStep = 0;
    mdiText = mdiDock->pendingText();
    mdiRestarts = 0;
    mdiStart = requestBuilder->makeMdiStart(cncChannel);
    QByteArray start = mdiStart;
    requestMachine->sendPdu(start);
}

void Relaydesk::noteMdiRequest(const QByteArray& pdu)
{
    if (!mdiStartSent && pdu == mdiStart)
        mdiStartSent = true;
    else if (mdiStartAnswered && pdu == requestBuilder->makeMdiEnd())
        mdiEndSent = true;
}

void Relaydesk::onPollReply()
{
    // Requests queued before the start are answered before it and count
    // for nothing. After the start went out a late or resent poll may still
    // answer; more read replies mean the controller answers polls but has
    // dropped the transfer. No end request goes out, so the controller never
    // takes a part of the text as the whole.
    if (mdiRunning && mdiStartSent && ++mdiPollsWithoutStep > kMdiPollsWithoutStep) {
        mdiRunning = false;
        mdiDock->endMdiTransfer();
        showMdiFailure(tr("MDI transfer failed: the controller dropped it"));
    }
}

QByteArray Relaydesk::nextMdiChunk(bool first)
{
    if (!mdiRunning) {
        // A start accepted after its transfer was given up holds no text
        // yet: the end request closes it on the controller.
        if (first && mdiStartSent && !mdiStartAnswered) {
            mdiStartAnswered = true;
            return requestBuilder->makeMdiEnd();
        }
        return QByteArray();
    }
    if (first)
        mdiStartAnswered = true;
    mdiPollsWithoutStep = 0;
    const QByteArray piece = mdiDock->takeMdiChunk();
    if (piece.isEmpty())
        return requestBuilder->makeMdiEnd();
    return requestBuilder->makeMdiData(piece, !first);
}

void Relaydesk::mdiTransferEnd()
{
    // Before this transfer's end went out, an end reply answers an earlier
    // end request (one closing a start given up).
    if (mdiRunning && !mdiEndSent)
        return;
    endMdi(QString());
}

void Relaydesk::mdiTransferRefused()
{
    // Before this transfer's start went out, a refusal answers an earlier
    // request.
    if (mdiRunning && !mdiStartSent)
        return;
    endMdi(tr("MDI transfer failed: the controller refused it"));
}

void Relaydesk::mdiStepRefusedLate()
{
    // Before the start is answered no text step of this run went out: the
    // refusal is of a run given up.
    if (!mdiRunning || !mdiStartAnswered)
        return;
    // The transfer ends here, so no end goes after the refusal; one that
    // went before it may have closed a text with a piece missing.
    endMdi(mdiEndSent ? tr("MDI transfer failed: the controller did not store the text whole")
                      : tr("MDI transfer failed: the controller refused it"));
}

QByteArray Relaydesk::mdiStepUnanswered()
{
    if (!mdiRunning)
        return QByteArray();
    // The end may have been taken: starting over could run the text twice.
    if (mdiEndSent) {
        endMdi(tr("MDI transfer failed: the controller did not confirm the end"));
        return QByteArray();
    }
    if (mdiRestarts >= kMdiRestarts) {
        endMdi(tr("MDI transfer failed: the controller does not answer"));
        return QByteArray();
    }
    ++mdiRestarts;
    mdiStartAnswered = false;
    mdiPollsWithoutStep = 0;
    mdiDock->restartMdiTransfer(mdiText);
    return mdiStart;
}

void Relaydesk::onLinkSilent()
{
    updateOnlineLabel();
    const QList<Word> commands = dropUnansweredCommands(linkRefusal());
    const bool mdiCut = mdiRunning;
    endMdi(tr("MDI transfer failed: the controller does not answer"));
    showCut(mdiCut, commands);
}

void Relaydesk::showCut(bool mdiCut, const QList<Word>& commands)
{
    if (commands.isEmpty())
        return;
    // Said below the MDI failure endMdi() showed.
    showWords(mdiCut ? shownWords + commands : commands);
}

void Relaydesk::endMdi(const QString& failure)
{
    const bool cut = mdiRunning;
    mdiRunning = false;
    mdiStartSent = false;
    mdiStartAnswered = false;
    mdiEndSent = false;
    mdiText.clear();
    mdiDock->endMdiTransfer();
    // A step still queued behind a user request would follow a refusal, or
    // be taken into the next transfer.
    if (cut)
        requestMachine->dropQueued(&NClientMdPduAnalyzer::isTransferStep);
    if (cut && !failure.isEmpty())
        showMdiFailure(failure);
}

void Relaydesk::showMdiFailure(const QString& text)
{
    showWords({{About::Mdi, text}});
}
