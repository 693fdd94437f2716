// The units of the rows over TCP: a unit that does not answer, or refuses a
// read, stops its own rows while the other units are polled; and what the
// page is told of the request due.

#include "modbusclient_k4.h"

#include "modbuslog.h"

ModbusClient_K4::Due ModbusClient_K4::due() const
{
    Due d;
    d.unit = sendUnit;
    if (dueSince > 0)
        d.ms = int(clock.elapsed() - dueSince);
    d.forQuiet = heldSince > 0;
    return d;
}

QList<int> ModbusClient_K4::silentUnits() const
{
    QList<int> silentOnes;
    for (auto it = units.cbegin(); it != units.cend(); ++it) {
        if (polling && it->silent)
            silentOnes << it.key();
    }
    return silentOnes;
}

int ModbusClient_K4::unitOfKey(int key) const
{
    return unitOnLink(regLinks.value(key).station);
}

bool ModbusClient_K4::unitAnswers(int key) const
{
    const int unit = unitOfKey(key);
    // value() gives a default Unit for a unit with no entry yet, and adds none.
    return !refusedReads.contains(unit) && !units.value(unit).silent;
}

bool ModbusClient_K4::otherUnitAnswers(int unit) const
{
    for (auto it = units.cbegin(); it != units.cend(); ++it) {
        if (it.key() != unit && it->answered && !it->silent && !refusedReads.contains(it.key()))
            return true;
    }
    return false;
}

// A unit that refused a read is skipped whatever the time. A silent one is skipped until askAt,
// and then only while another unit answers; with no other unit answering, the silent one is asked
// at each turn.
bool ModbusClient_K4::skipsUnit(int unit) const
{
    if (refusedReads.contains(unit))
        return true;
    const Unit state = units.value(unit);
    return state.silent && otherUnitAnswers(unit) && clock.elapsed() < state.askAt;
}

void ModbusClient_K4::dropUnit(int unit)
{
    // readDropped gains one mark per read passed, so it can be shorter than readItems; reads not
    // yet reached have no mark to set.
    for (int i = 0; i < int(readDropped.size()) && i < readItems.size(); ++i) {
        if (unitOnLink(readItems.at(i).station) == unit)
            readDropped[i] = true;
    }
    for (auto it = regLinks.cbegin(); it != regLinks.cend(); ++it) {
        if (unitOnLink(it->station) != unit)
            continue;
        held.remove(it.key());
        const auto r = refused.find(it.key());
        if (r != refused.end()) {
            // The refusal stays listed, but its read-back is undone, so the page no longer shows
            // registers from before the unit stopped.
            r->readBack = false;
            r->deviceRegs.clear();
        }
    }
    recordPendingEdits(unit);
}

void ModbusClient_K4::passRead(int unit, bool dropRows)
{
    awaiting = false;
    asking = false;
    // A 0 and a dropped mark take the place of the missing reply, so later replies keep their
    // positions in both lists.
    readValues.append(0);
    readDropped.push_back(true);
    if (dropRows)
        dropUnit(unit);
    if (!setNextRead())
        endCycle();
    if (polling)
        sendRequest();
}

void ModbusClient_K4::askUnitLater(int unit)
{
    Unit& state = units[unit];
    state.askAt = clock.elapsed() + ProbeEveryMs;
    // Remember the ids and the send time of these copies, so that silentUnitAnswered can tell and
    // time a late reply; copySentAt must not be empty here.
    state.lastIdFirst = firstCopyId;
    state.lastIdEnd = nextId;
    state.lastSentAt = copySentAt.front();
    // The next request is due from when it goes; the values stay marked.
    dueSince = 0;
}

void ModbusClient_K4::unitSilent(int unit)
{
    qCDebug(modbusLog) << "unit" << unit << "silent";
    units[unit].silent = true;
    askUnitLater(unit);
    passRead(unit, true);
}

void ModbusClient_K4::probeUnanswered()
{
    askUnitLater(sendUnit);
    passRead(sendUnit, false);
}

bool ModbusClient_K4::silentUnitAnswered(int id, int protocol, int unit)
{
    const auto state = units.find(unit);
    if (state == units.end() || !state->silent || protocol != 0)
        return false;
    // 16-bit subtraction keeps the id window right across the wrap: with first 65534 and end 2 the
    // span is 4, so id 1 (distance 3) is taken and id 2 (distance 4) is not.
    if (uint16_t(id - state->lastIdFirst) >= uint16_t(state->lastIdEnd - state->lastIdFirst))
        return false;
    qCDebug(modbusLog) << "unit" << unit << "answers again";
    state->silent = false;
    state->answered = true;
    // Late: its reads are waited for that long from now on.
    timesOf(unit).add(false, int(clock.elapsed() - state->lastSentAt), clock.elapsed());
    return true;
}
