#pragma once

// Whether a reply frame answers a request frame, both in TCP framing: the
// frame carries no transaction number, so a reply counts only for a request
// of its code (or that code's error reply) and, for text transfers and list
// reads, its sub-code or count.

#include <QByteArray>

bool answersRequest(const QByteArray& request, const QByteArray& reply);
