/*
 * Converts through quint32, so a negative value gives its bit pattern instead of a minus sign: -2
 * becomes FFFFFFFE.
 */
#include "valuetext.h"

namespace ValueText {

QString hex(int value)
{
    return QString::number(quint32(value), 16).toUpper();
}

}  // namespace ValueText
