/*
 * Runs a Python SFTP server as a child process over a scratch folder. start() makes the served
 * folder, passes the password in the child's environment and the rest as arguments, then waits for
 * the line the script prints when it is ready. stop() kills the child; the destructor calls it
 * first, so the server is ended before the scratch folder goes.
 */
#include "sftpfixture.h"
#include "testenv.h"

#include <QDir>
#include <QProcessEnvironment>

namespace {

constexpr int sftpStartMs = 30000;

}  // namespace

SftpFixture::SftpFixture(const QString& host)
    : m_host(host), m_dir(testenv::scratchDir() + QStringLiteral("/sftp-XXXXXX"))
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

SftpFixture::~SftpFixture()
{
    stop();
}

QString SftpFixture::root() const
{
    return m_dir.filePath(QStringLiteral("root"));
}

QString SftpFixture::localPath(const QString& remotePath) const
{
    // Both "home/x" and "/home/x" become root() + "/home/x".
    return root() + (remotePath.startsWith(QLatin1Char('/')) ? remotePath : QLatin1Char('/') + remotePath);
}

bool SftpFixture::start(quint16 port, const QStringList& late)
{
    if (!m_dir.isValid() || !QDir().mkpath(root())) {
        qWarning("SftpFixture: no scratch folder");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SFTPFIXTURE_PASSWORD"), qEnvironmentVariable("CNC_LOGIN_PASSWORD"));
    m_process.setProcessEnvironment(env);
    QStringList args{QStringLiteral(CNC_SOURCE_DIR "/tests/support/sftpfixture.py"), "--host", m_host, "--port",
                     QString::number(port), "--root", root()};
    for (const QString& item : late)
        args << "--late" << item;
    m_process.start(QStringLiteral("/usr/bin/python3"), args);
    if (testenv::waitForLine(m_process, "sftpfixture ready\n", sftpStartMs))
        return true;
    qWarning("SftpFixture: server on %s did not start (its stderr is above)", qPrintable(m_host));
    // The child may still be running after the wait ran out, so it is ended here.
    stop();
    return false;
}

void SftpFixture::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}
