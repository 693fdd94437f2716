// What the console changes on the controller: value edits, page writes, the
// clock handshake, clear-all and reset. Each goes to the request machine,
// which sends it at once or ahead of the next poll.

#include "relaydesk.h"

#include "dialogmodify.h"
#include "nautocommmachine.h"

#include <QDateTime>
#include <QKeyEvent>

namespace {
constexpr int kClockHandshake = 120000;
constexpr int kClockYear = 120001;
constexpr int kClearAllGuard = 120136;
constexpr int kClearAll = 120135;
constexpr int kClearAllCode = 1999;
}  // namespace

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
    QByteArray request = requestBuilder->makeWriteChannelVars({{varTable->varAddress(row), value}}, cncChannel);
    requestMachine->sendPdu(request);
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
    QByteArray request = requestBuilder->makeWriteChannelVars(pairs, cncChannel);
    requestMachine->sendPdu(request);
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
    const VarPairList steps[] = {{{kClockHandshake, 0}}, clock, {{kClockHandshake, 2}}};
    for (const VarPairList& step : steps) {
        QByteArray request = requestBuilder->makeWriteChannelVars(step, cncChannel);
        requestMachine->sendPdu(request);
    }
}

void Relaydesk::onClearCncAll()
{
    QByteArray request = requestBuilder->makeWriteChannelVars({{kClearAllGuard, 0}, {kClearAll, kClearAllCode}},
                                                              cncChannel);
    requestMachine->sendPdu(request);
}

void Relaydesk::on_actionReset_triggered()
{
    QByteArray request = requestBuilder->makeReset(cncChannel);
    requestMachine->sendPdu(request);
}
