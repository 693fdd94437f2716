#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <sys/types.h>

#include <memory>

// What the local copy tests share: paths by their bytes, and the boxes a copy
// asks or fails with, answered with OK.
namespace copytest {

constexpr uid_t kNobody = 65534;  // the user testenv::AsOtherUser acts as

QByteArray native(const QString& path);

// Writes a whole file, making its folders first.
bool writeFile(const QString& path, const QByteArray& data);

QUrl fileUrl(const QString& path);

// The permission bits of the entry itself (a link is not followed), or -1.
mode_t modeOf(const QString& path);

// Answers every box with OK until the copy ends, keeping their texts.
std::shared_ptr<QStringList> answerAllBoxes();

// Ends the last wait of answerAllBoxes, which finds no box.
void endBoxes();

}  // namespace copytest
