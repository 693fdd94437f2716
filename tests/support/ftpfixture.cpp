/*
 * Runs a Python FTP server as a child process and exchanges everything else with it through files
 * in one temporary folder. start() creates the served tree and hands over the paths of two logs
 * and a fault table; the file helpers work on the tree directly, and the log readers parse what
 * the server wrote. Faults gather in m_faults, and each change writes the whole table anew. The
 * folder exists from construction on, so files and faults can be set before start().
 */
#include "ftpfixture.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QProcessEnvironment>
#include <QTest>

namespace {

constexpr int ftpStartMs = 20000;
constexpr int settleMs = 300;

}  // namespace

FtpFixture::FtpFixture(const QString& host)
    : m_host(host), m_dir(testenv::scratchDir() + QStringLiteral("/ftp-XXXXXX"))
{
    // The server's errors go straight to the test's own output, while its standard output stays
    // readable for the ready line start() waits for.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

FtpFixture::~FtpFixture()
{
    // The server must be gone before the members are destroyed, as m_dir then removes the folder
    // it serves.
    stop();
}

QString FtpFixture::root() const
{
    return m_dir.filePath(QStringLiteral("root"));
}

QString FtpFixture::ftpHome() const
{
    return root() + QStringLiteral("/ftphome");
}

QString FtpFixture::localPath(const QString& remotePath) const
{
    return root() + (remotePath.startsWith(QLatin1Char('/')) ? remotePath : QLatin1Char('/') + remotePath);
}

bool FtpFixture::putFile(const QString& remotePath, const QByteArray& bytes) const
{
    const QString path = localPath(remotePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Opening this way empties an existing file first. A folder that could not be made shows up
    // here as a failed open.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray FtpFixture::fileBytes(const QString& remotePath) const
{
    QFile file(localPath(remotePath));
    // A missing file and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> FtpFixture::syncRequests() const
{
    QFile log(m_dir.filePath(QStringLiteral("sync.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> requests = log.readAll().split('\n');
    // The text ends in a newline, so "sync\nsync\n" splits into "sync", "sync" and an empty piece,
    // which goes. An empty log still splits into one piece, so there is one to remove.
    requests.removeLast();
    return requests;
}

QStringList FtpFixture::incompleteUploads() const
{
    QFile log(m_dir.filePath(QStringLiteral("incomplete.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList paths = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    paths.removeLast();
    return paths;
}

bool FtpFixture::setGetFault(const QString& remotePath, const GetFault& fault)
{
    // Starts from an empty entry, so a reply set earlier by setSizeReply() for this path is lost;
    // call that one second.
    QJsonObject entry;
    if (fault.send >= 0)
        entry.insert(QStringLiteral("send"), fault.send);
    if (fault.end == GetFault::Stall)
        entry.insert(QStringLiteral("stall"), true);
    // Null stands for a refused SIZE, while a missing key leaves the true size.
    if (fault.size == GetFault::NoSize)
        entry.insert(QStringLiteral("size"), QJsonValue::Null);
    else if (fault.size == GetFault::ClaimedSize)
        entry.insert(QStringLiteral("size"), fault.claimedSize);
    m_faults.insert(localPath(remotePath), entry);
    return writeFaults();
}

bool FtpFixture::setSizeReply(const QString& remotePath, const QString& reply)
{
    const QString path = localPath(remotePath);
    // Keeps the faults already set for the path; without any, this is an empty object.
    QJsonObject entry = m_faults.value(path).toObject();
    entry.insert(QStringLiteral("size_reply"), reply);
    m_faults.insert(path, entry);
    return writeFaults();
}

bool FtpFixture::clearGetFaults()
{
    m_faults = QJsonObject();
    return writeFaults();
}

// Swapped in whole: the server may read the file at any moment.
bool FtpFixture::writeFaults() const
{
    QSaveFile file(m_dir.filePath(QStringLiteral("faults.json")));
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(m_faults).toJson()) >= 0 && file.commit();
}

bool FtpFixture::start(Sync sync, quint16 port)
{
    if (!m_dir.isValid() || !QDir().mkpath(ftpHome())) {
        qWarning("FtpFixture: no scratch folder");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FTPFIXTURE_PASSWORD"), qEnvironmentVariable("CNC_LOGIN_PASSWORD"));
    m_process.setProcessEnvironment(env);
    const char* syncMode = sync == Sync::Answer ? "answer" : sync == Sync::Silent ? "silent" : "absent";
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(CNC_SOURCE_DIR "/tests/support/ftpfixture.py"), "--host", m_host, "--port",
                     QString::number(port), "--root", root(), "--ftp-home", ftpHome(), "--sync",
                     QLatin1String(syncMode), "--sync-log", m_dir.filePath(QStringLiteral("sync.log")),
                     "--incomplete-log", m_dir.filePath(QStringLiteral("incomplete.log")), "--faults",
                     m_dir.filePath(QStringLiteral("faults.json"))});
    if (testenv::waitForLine(m_process, "ftpfixture ready\n", ftpStartMs))
        return true;
    qWarning("FtpFixture: server on %s did not start (its stderr is above)", qPrintable(m_host));
    // A server that came up too late must not stay behind and hold the port.
    stop();
    return false;
}

void FtpFixture::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    // Waits for the process to end, so that a later start() does not meet the old one.
    m_process.waitForFinished(5000);
}

void FtpFixture::settle()
{
    // Events are still handled during the wait, so a client in this process can finish its side of
    // the closing.
    QTest::qWait(settleMs);
}

bool FtpFixture::isRunning() const
{
    return m_process.state() == QProcess::Running;
}
