#pragma once

// Row addresses of the parameter pages ("usr12", "sys3", ...) and their
// controller variable numbers.

#include <QVector>
#include <QStringList>

#include <cstdint>

namespace tunebook {

// channel * 1000000 + area base + index for the areas usr, sys, reg, mcm,
// bus and com (case-sensitive); the bare index for any other text. The index
// is the decimal number behind the first three characters (the whole text
// when it is shorter), 0 when it is no number.
int32_t addressToVarNumber(const QString& address, int channel);
QVector<int32_t> addressesToVarNumbers(const QStringList& addresses, int channel);

}  // namespace tunebook
