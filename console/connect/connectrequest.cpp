/*
 * Moves a port name or address between text and the fixed, NUL-terminated field, cutting it to 19
 * characters.
 */
#include "connectrequest.h"

#include <cstring>

void ConnectRequest::setNameOrIp(const QString& text)
{
    const QByteArray bytes = text.left(NameChars).toLatin1();
    std::memcpy(nameOrIp, bytes.constData(), size_t(bytes.size()));
    nameOrIp[bytes.size()] = '\0';
}

QString ConnectRequest::nameOrIpText() const
{
    return QString::fromUtf8(nameOrIp, int(strnlen(nameOrIp, NameSize)));
}
