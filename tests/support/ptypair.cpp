/*
 * Runs socat as a child process that joins two ptys and links them as A and B in a temporary
 * folder. start() returns true only when both links can be followed, so a() and b() are worth
 * opening after that; stop() ends socat but keeps the folder, so a later start() uses the same
 * names.
 */
#include "ptypair.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include "testenv.h"

PtyPair::PtyPair() : m_dir(testenv::scratchDir() + QStringLiteral("/pty-XXXXXX")) {}

PtyPair::~PtyPair()
{
    if (m_socat.state() != QProcess::NotRunning) {
        m_socat.kill();
        m_socat.waitForFinished(5000);
    }
}

void PtyPair::stop()
{
    if (m_socat.state() == QProcess::NotRunning)
        return;
    // socat removes its links when it ends on a terminate.
    m_socat.terminate();
    if (!m_socat.waitForFinished(5000)) {
        m_socat.kill();
        m_socat.waitForFinished(5000);
    }
}

QString PtyPair::a() const
{
    return m_dir.filePath(QStringLiteral("A"));
}

QString PtyPair::b() const
{
    return m_dir.filePath(QStringLiteral("B"));
}

bool PtyPair::start()
{
    if (!m_dir.isValid()) {
        qWarning("PtyPair: no scratch folder");
        return false;
    }
    m_socat.start(QStringLiteral("socat"),
                  {"-d", "-d", "pty,raw,echo=0,link=" + a(), "pty,raw,echo=0,link=" + b()});
    if (!m_socat.waitForStarted(10000)) {
        qWarning("PtyPair: cannot start socat: %s", qPrintable(m_socat.errorString()));
        return false;
    }
    QDeadlineTimer deadline(20000);
    // socat makes the links some time after it has started. exists() follows a link, so one
    // without its pty does not count.
    while (!(QFileInfo::exists(a()) && QFileInfo::exists(b()))) {
        // waitForFinished(50) is both the pause between two looks and the check that socat has
        // ended early.
        if (deadline.hasExpired() || m_socat.state() == QProcess::NotRunning
            || m_socat.waitForFinished(50)) {
            qWarning("PtyPair: socat did not make the links. stderr:\n%s",
                     m_socat.readAllStandardError().constData());
            return false;
        }
    }
    return true;
}
