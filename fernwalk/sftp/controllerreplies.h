#pragma once

#include <QByteArray>
#include <QString>

// The replies of the controller's command server and progress service, as
// read from the socket: free of sockets, so that any bytes can be fed in.
namespace ControllerReplies {

// The command server's answer: UTF-8 text up to the first NUL byte.
QString commandText(const QByteArray& reply);

// One answer of the progress service: "x" and the percent of the
// installation, or "y" and its message text up to the first NUL byte.
struct Progress
{
    enum Kind { Unknown, Percent, Message };
    Kind kind = Unknown;
    bool percentValid = false;  // the digits after "x" (blanks around allowed) made a number
    int percent = 0;
    QString text;
};
Progress parseProgress(const QByteArray& reply);

}  // namespace ControllerReplies
