/*
 * Answers a copy's message boxes through a callback that re-arms itself after each one, sharing
 * one text list with the caller; answerAllBoxes goes before the copy, endBoxes after it.
 */
#include "copytestkit.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QtTest>

#include <sys/stat.h>

#include "bytetree.h"
#include "modalanswer.h"

namespace copytest {

namespace {

// Answers a box with OK, keeps its text and waits for the next one.
void answerBox(const std::shared_ptr<QStringList>& texts, QWidget* w)
{
    auto* box = qobject_cast<QMessageBox*>(w);
    *texts << (box ? box->text() : QString());
    if (box)
        box->button(QMessageBox::Ok)->click();
    testenv::answerNextModal([texts](QWidget* next) { answerBox(texts, next); }, 0);
}

}  // namespace

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return testenv::writeRaw(native(path), data);
}

QUrl fileUrl(const QString& path)
{
    QUrl url;
    url.setScheme("file");
    // DecodedMode takes a percent sign literally, so a file named a%20b does not turn into "a b".
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

mode_t modeOf(const QString& path)
{
    struct stat st;
    // The mask keeps setuid, setgid and sticky but drops the file type, so no real result equals
    // mode_t(-1).
    return ::lstat(native(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

std::shared_ptr<QStringList> answerAllBoxes()
{
    auto texts = std::make_shared<QStringList>();
    testenv::answerNextModal([texts](QWidget* w) { answerBox(texts, w); }, 0);
    return texts;
}

void endBoxes()
{
    // Set before events run, as QtTest fails the test if an expected message never comes.
    QTest::ignoreMessage(QtWarningMsg, "answerNextModal: no modal widget appeared");
    QCoreApplication::processEvents();
}

}  // namespace copytest
