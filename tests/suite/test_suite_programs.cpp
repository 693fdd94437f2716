// Every program of the program folder starts on a real X server (Xvfb) and
// shows its main window; a screenshot of each is kept. Each program runs
// from a copy of the folder, so the settings it writes stay in the test's
// scratch folder, and under the host name "localhost", so the console's
// controller search goes out from a loopback address and stays on this
// machine whatever the machine's own name resolves to.

#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include <sched.h>
#include <unistd.h>

class TestSuitePrograms : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startsAndShowsWindow_data();
    void startsAndShowsWindow();

private:
    QImage grabScreen() const;
    QString m_folder;
    QString m_xauthority;
    QImage m_empty;
};

namespace {

constexpr char kHostName[] = "localhost";
// Exit code of a child that could not take the host name.
constexpr int kNoHostName = 125;

// Runs the program in a UTS namespace of its own named "localhost" (needs
// root): the console searches from the addresses its host name resolves to.
class LocalProcess : public QProcess
{
protected:
    void setupChildProcess() override
    {
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(kHostName, sizeof(kHostName) - 1) != 0)
            ::_exit(kNoHostName);
    }
};

bool copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString target = to + it.filePath().mid(from.size());
        if (it.fileInfo().isDir()) {
            QDir().mkpath(target);
        } else {
            QFile::remove(target);
            if (!QFile::copy(it.filePath(), target))
                return false;
        }
    }
    return true;
}

// Share of pixels that differ, sampled on a grid.
double difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1.0;
    int differ = 0;
    int total = 0;
    for (int y = 0; y < a.height(); y += 7) {
        for (int x = 0; x < a.width(); x += 7) {
            ++total;
            differ += a.pixel(x, y) != b.pixel(x, y);
        }
    }
    return total ? double(differ) / total : 0.0;
}

}  // namespace

QImage TestSuitePrograms::grabScreen() const
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

void TestSuitePrograms::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    // The programs' host name resolves to loopback addresses only.
    const QList<QHostAddress> addresses = QHostInfo::fromName(kHostName).addresses();
    QVERIFY(!addresses.isEmpty());
    for (const QHostAddress& a : addresses)
        QVERIFY2(a.isLoopback(), qPrintable(a.toString()));
    // The X server's cookie, for any host name.
    m_xauthority = testenv::scratchDir() + "/Xauthority";
    QFile::remove(m_xauthority);
    QProcess xauth;
    xauth.start("sh", {"-c", "xauth nlist \"$DISPLAY\" | sed -e 's/^..../ffff/' | xauth -f \"$0\" nmerge -",
                       m_xauthority});
    QVERIFY(xauth.waitForFinished(10000) && xauth.exitCode() == 0);
    m_folder = testenv::scratchDir() + "/program";
    QDir(m_folder).removeRecursively();
    QVERIFY(copyFolder(qEnvironmentVariable("CNC_PROGRAM_DIR"), m_folder));
    m_empty = grabScreen();
}

void TestSuitePrograms::startsAndShowsWindow_data()
{
    QTest::addColumn<QString>("program");
    const QString folder = qEnvironmentVariable("CNC_PROGRAM_DIR");
    QStringList found;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Executable, QDir::Name)) {
        if (!info.fileName().contains(".so"))
            found << info.fileName();
    }
    // The programs the suite delivers; any other program in the folder is started too.
    for (const char* name : {"relaydesk", "regbridge", "taskloom", "rungsmith"}) {
        if (!found.contains(name))
            found << name;
    }
    found.sort();
    for (const QString& name : found)
        QTest::newRow(qPrintable(name)) << name;
}

void TestSuitePrograms::startsAndShowsWindow()
{
    QFETCH(QString, program);
    const QString path = m_folder + '/' + program;
    QVERIFY2(QFileInfo(path).isExecutable(), qPrintable(path + " is not in the program folder"));
    LocalProcess process;
    process.setProgram(path);
    process.setWorkingDirectory(m_folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XAUTHORITY", m_xauthority);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));

    // The window is up when the screen differs from the empty one and has
    // stopped changing (fonts and docks laid out).
    QImage last;
    QImage shot;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000 && process.state() == QProcess::Running) {
        QTest::qWait(700);
        const QImage now = grabScreen();
        if (difference(now, m_empty) > 0.05 && !last.isNull() && difference(now, last) < 0.002) {
            shot = now;
            break;
        }
        last = now;
    }
    QVERIFY2(process.exitCode() != kNoHostName || process.state() == QProcess::Running,
             qPrintable(program + " not started: no UTS namespace for the host name (needs root)"));
    QVERIFY2(process.state() == QProcess::Running, qPrintable(program + " ended: " + QString::number(process.exitCode())));
    QVERIFY2(!shot.isNull(), qPrintable(program + " showed no window"));
    const QString dir = qEnvironmentVariable("CNC_SCREENSHOT_DIR");
    QDir().mkpath(dir);
    QVERIFY(shot.save(dir + "/program_" + program + ".png"));

    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    // The next program starts on an empty screen.
    QTRY_VERIFY_WITH_TIMEOUT(difference(grabScreen(), m_empty) < 0.01, 10000);
}

int main(int argc, char* argv[])
{
    testenv::rerunUnderXvfb(argc, argv);
    QApplication app(argc, argv);
    TestSuitePrograms test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_suite_programs.moc"
