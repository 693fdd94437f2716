// What the console changes on the controller: value edits, page writes, the
// clock handshake, clear-all and reset. Each goes to the request machine,
// which sends it at once or ahead of the next poll. None is lost without a
// word: while the link is down or the machine has given up, it is refused
// with the reason; one that waited behind the unanswered request, or was
// that request, is said not done (or not confirmed) when the machine gives
// up or a connect starts over. The next write (or reset) the user asks for,
// or a connect, takes such a word away: it would read as the new one's.

#include "relaydesk.h"

#include "dialogmodify.h"
#include "nautocommmachine.h"
#include "ntransmissionmode.h"

#include <QDateTime>
#include <QKeyEvent>

#include <algorithm>
#include <utility>

namespace {
constexpr int kClockHandshake = 120000;
constexpr int kClockYear = 120001;
constexpr int kClearAllGuard = 120136;
constexpr int kClearAll = 120135;
constexpr int kClearAllCode = 1999;

bool isWrite(const QByteArray& pdu)
{
    return pdu.startsWith(WR_CH_DISCON_VAR);
}

bool isReset(const QByteArray& pdu)
{
    return pdu.size() > 1 && pdu.at(0) == CONTROL && pdu.at(1) == ControlReset;
}

bool isCommand(const QByteArray& pdu)
{
    return isWrite(pdu) || isReset(pdu);
}
}  // namespace

void Relaydesk::sendCommand(const QList<QByteArray>& requests)
{
    // Queued, they would go out only with a reply that may never come, and
    // vanish at the next connect.
    const bool reset = isReset(requests.first());
    const QString refusal = linkRefusal();
    if (!refusal.isEmpty()) {
        showWords({commandFailure(reset, false, refusal)});
        return;
    }
    // An earlier one's failure would read as this one's.
    forgetWords({reset ? About::Reset : About::Write});
    for (QByteArray request : requests)
        requestMachine->sendPdu(request);
}

QString Relaydesk::linkRefusal() const
{
    if (!linkChannel || linkChannel->state() != LinkConnected)
        return tr("not connected");
    if (requestMachine->gaveUp())
        return tr("the controller does not answer");
    return QString();
}

QList<Relaydesk::Word> Relaydesk::dropUnansweredCommands(const QString& why)
{
    QByteArray onWire = requestMachine->unanswered();
    QList<QByteArray> dropped = requestMachine->dropQueued(&isCommand);
    // No copy of it went out: it is not done either.
    if (!requestMachine->unansweredWentOut() && isCommand(onWire))
        dropped.prepend(std::exchange(onWire, QByteArray()));
    // Writes, then resets; of each, the one that went out and those that
    // never did.
    QList<Word> said;
    for (bool reset : {false, true}) {
        bool (*const kind)(const QByteArray&) = reset ? &isReset : &isWrite;
        if (kind(onWire))
            said << commandFailure(reset, true, why);
        if (std::any_of(dropped.begin(), dropped.end(), kind))
            said << commandFailure(reset, false, why);
    }
    return said;
}

Relaydesk::Word Relaydesk::commandFailure(bool reset, bool sent, const QString& why) const
{
    if (reset)
        return {About::Reset, (sent ? tr("Reset not confirmed: %1") : tr("Reset failed: %1")).arg(why)};
    return {About::Write, (sent ? tr("Write not confirmed: %1") : tr("Write failed: %1")).arg(why)};
}

void Relaydesk::onVarTableCellClicked(int row, int column)
{
    if (column >= varTable->valueColumnCount() || VarDisplayTable::typeClass(varTable->varType()) != 1)
        return;
    if (column == 1 && !varTable->splitColumns())
        return;
    int value = varTable->rowValue(row);
    const int old = value;
    {
        DialogModify editor(&value, nullptr);
        editor.move(dialogPosition());
        editor.setWindowTitle(QStringLiteral("Modify ") + varTable->rowName(row) + QStringLiteral(" (")
                              + varTable->addressText(row) + QStringLiteral(")"));
        editor.exec();
    }
    if (value == old)
        return;
    sendCommand({requestBuilder->makeWriteChannelVars({{varTable->varAddress(row), value}}, cncChannel)});
}

void Relaydesk::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return && !(event->modifiers() & Qt::KeypadModifier) && varTable->hasFocus())
        onVarTableCellClicked(varTable->currentRow(), varTable->currentColumn());
    QMainWindow::keyPressEvent(event);
}

void Relaydesk::onClearPageVars(int value)
{
    VarPairList pairs;
    for (int address : varTable->pageAddresses())
        pairs.append({address, value});
    sendCommand({requestBuilder->makeWriteChannelVars(pairs, cncChannel)});
}

void Relaydesk::onSetCncDateTime()
{
    sendCncDateTime(QDateTime::currentDateTime());
}

void Relaydesk::sendCncDateTime(const QDateTime& now)
{
    const QDate d = now.date();
    const QTime t = now.time();
    const int fields[] = {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
    VarPairList clock;
    for (int i = 0; i < 6; ++i)
        clock.append({kClockYear + i, fields[i]});
    clock.append({kClockHandshake, 1});
    sendCommand({requestBuilder->makeWriteChannelVars({{kClockHandshake, 0}}, cncChannel),
                 requestBuilder->makeWriteChannelVars(clock, cncChannel),
                 requestBuilder->makeWriteChannelVars({{kClockHandshake, 2}}, cncChannel)});
}

void Relaydesk::onClearCncAll()
{
    sendCommand({requestBuilder->makeWriteChannelVars({{kClearAllGuard, 0}, {kClearAll, kClearAllCode}}, cncChannel)});
}

void Relaydesk::on_actionReset_triggered()
{
    sendCommand({requestBuilder->makeReset(cncChannel)});
}
