// The update page's end-to-end time for a 20 MB package: the send question
// answered, connection, login as the controller's "root" and upload by the
// page's SFTP operator to a loopback SFTP server (asyncssh) on port 22, then
// the page following the installation that the simulator's progress service
// plays (the default step: 25 % per percent request) until it reports 100 %.
// Before that, unpacking a package of eight 128 MiB zero entries (the
// system-package merge's unpacking): time, CPU and peak memory growth, beside
// writing the same bytes to a file in 64 KiB pieces. The benchmark fails when
// the unpacked files are not the entries, or the uploaded package differs
// from the one sent.
// Needs root (a network namespace of its own, port 22). Host: the controller
// address matching CNC_TEST_HOST (127.0.K.N gives 192.168.K.N).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QUuid>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <cstdio>

#include "cncsim.h"
#include "cpuclock.h"
#include "modalanswer.h"
#include "filemanagerhmi.h"
#include "packagetool.h"
#include "privatenet.h"
#include "programdir.h"
#include "sftpfileopreator.h"
#include "sftpfixture.h"
#include "testenv.h"
#include "ui_filemanagerhmi.h"

namespace {

// Decimal millions, matching the 1e6 that mbPerSecond divides by.
constexpr qint64 payloadSize = 20 * 1000 * 1000;
constexpr int rounds = 3;
// One limit for a whole round: question, connection, upload and the followed installation
// together.
constexpr int roundLimitMs = 120000;

// Creates the missing parent folders first, so callers can name a path deep inside a package tree
// that does not exist yet.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Incompressible content, so the package is as large as its payload.
QByteArray payload()
{
    QByteArray data(int(payloadSize), Qt::Uninitialized);
    // The start value is fixed, so each run packs the same bytes. It must not be 0, because the
    // shifts and xors below would keep 0 at 0 and the payload would compress to almost nothing.
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < data.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        data[i] = char(x);
    }
    return data;
}

// 20,000,000 bytes in 500 ms are 20 MB / 0.5 s = 40 MB/s. A time of 0 ms, or a negative one, gives
// 0 instead of a division by zero.
double mbPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? bytes / 1e6 / (ms / 1000.0) : 0;
}

constexpr int zeroEntries = 8;
// 134,217,728 bytes, so the eight entries make 1 GiB. Keep it a multiple of 1 MiB: the loops that
// write and compare count down or up in whole buffers of 1 MiB or 64 KiB, and would overshoot
// otherwise.
constexpr qint64 zeroEntrySize = 128ll << 20;

// The number behind a field of /proc/self/status, in kB. The field is given with its colon: for
// "VmRSS:" a line "VmRSS:   5120 kB" loses the name, is trimmed to "5120 kB", and its first word
// gives 5120. A missing file or field gives 0.
long statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return 0;
}

// Starts a new peak-memory window; returns the resident size now (kB).
long resetPeak()
{
    // Writing 5 here makes Linux set the peak (VmHWM) back to the present resident size. Without
    // it VmHWM would still hold the highest value since the process began, and the growth figures
    // would include earlier work.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
    return statusKb("VmRSS:");
}

// Feeds every entry from one 1 MiB buffer, 128 writes each, so a 1 GiB content never has to be in
// memory.
bool makeZeroPackage(const QString& path)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    const QByteArray zeros(1 << 20, '\0');
    for (int i = 0; i < zeroEntries; ++i) {
        QuaZipFile out(&zip);
        if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("z%1.bin").arg(i))))
            return false;
        for (qint64 left = zeroEntrySize; left > 0; left -= zeros.size())
            out.write(zeros);
        out.close();
    }
    // Closing writes the archive's central directory, so the error is asked for only afterwards.
    zip.close();
    return zip.getZipError() == 0;
}

// Why the unpacked folder is not exactly the zero package's entries, or empty.
QString unpackedFault(const QString& out)
{
    // Built in counting order and compared with a listing sorted by name. The two agree up to ten
    // entries; with more, z10.bin would sort before z2.bin and a right folder would be called
    // wrong.
    QStringList expected;
    for (int i = 0; i < zeroEntries; ++i)
        expected << QStringLiteral("z%1.bin").arg(i);
    // Folders and hidden files are listed too, so anything extra that unpacking left behind counts
    // as a fault.
    const QStringList found = QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    if (found != expected)
        return QStringLiteral("the folder holds [%1]").arg(found.join(QStringLiteral(", ")));
    const QByteArray zeros(1 << 20, '\0');
    for (const QString& name : expected) {
        QFile f(out + '/' + name);
        if (!f.open(QIODevice::ReadOnly))
            return name + QStringLiteral(" cannot be read");
        if (f.size() != zeroEntrySize)
            return QStringLiteral("%1 has %2 bytes").arg(name).arg(f.size());
        // The size was checked above, so each read should fill 1 MiB; a short read compares
        // unequal and is reported as well. A fault in the second piece is given as bytes 1048576
        // to 2097152.
        for (qint64 at = 0; at < zeroEntrySize; at += zeros.size()) {
            if (f.read(zeros.size()) != zeros)
                return QStringLiteral("%1 differs from its entry within bytes %2 to %3")
                    .arg(name)
                    .arg(at)
                    .arg(at + zeros.size());
        }
    }
    return QString();
}

// Unpacking figures, with writing the same bytes plainly as the reference.
bool benchUnpack(const QString& dir)
{
    const QString package = dir + "/zeros.kxBin";
    if (!makeZeroPackage(package))
        return false;
    const QString out = dir + "/unpacked";
    // Taken after the package is made, so that making it adds neither time nor memory to the
    // unpacking figures.
    long base = resetPeak();
    double cpu = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QString error;
    if (!PackageTool::unzipPackage(package, out, &error)) {
        std::fprintf(stderr, "unpacking failed: %s\n", qPrintable(error));
        return false;
    }
    const qint64 unpackMs = clock.elapsed();
    const double unpackCpu = cpuSeconds() - cpu;
    // All three figures are read before unpackedFault, whose reading of 1 GiB would otherwise be
    // counted as unpacking.
    const long unpackPeak = statusKb("VmHWM:") - base;
    const QString fault = unpackedFault(out);
    // Removed before the fault is looked at, so a failed run does not leave 1 GiB behind either.
    QDir(out).removeRecursively();
    if (!fault.isEmpty()) {
        std::fprintf(stderr, "unpacking gave WRONG FILES: %s\n", qPrintable(fault));
        return false;
    }

    // A second window: the unpacking's peak must not carry over into the plain write's.
    base = resetPeak();
    cpu = cpuSeconds();
    clock.start();
    {
        // The inner block closes the file before the clock is read, so the data still in QFile's
        // buffer is written within the measured time.
        QFile plain(dir + "/plain.bin");
        if (!plain.open(QIODevice::WriteOnly))
            return false;
        const QByteArray zeros(64 * 1024, '\0');
        for (qint64 left = zeroEntries * zeroEntrySize; left > 0; left -= zeros.size())
            plain.write(zeros);
    }
    const qint64 plainMs = clock.elapsed();
    const double plainCpu = cpuSeconds() - cpu;
    const long plainPeak = statusKb("VmHWM:") - base;
    QFile::remove(dir + "/plain.bin");
    std::printf("unpacking a %lld-byte package of %d x %lld MiB zero entries: %lld ms, CPU %.2f s, peak memory +%ld kB; "
                "writing the same bytes plainly: %lld ms, CPU %.2f s, peak memory +%ld kB\n",
                QFileInfo(package).size(), zeroEntries, zeroEntrySize >> 20, unpackMs, unpackCpu, unpackPeak,
                plainMs, plainCpu, plainPeak);
    QFile::remove(package);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!testenv::enterPrivateNetwork(testenv::controllerAddress()))
        return 1;
    // QApplication picks its platform plugin when it is constructed, so this has to be set before;
    // a value from the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("CNCSIM"))
        qputenv("CNCSIM", CNCSIM_PATH);
    if (qEnvironmentVariableIsEmpty("CNCSIM_PYTHON"))
        qputenv("CNCSIM_PYTHON", CNCSIM_PYTHON_PATH);
    QApplication app(argc, argv);

    const QString dir = testenv::scratchDir() + "/bench_update_page";
    // An earlier run that failed leaves its folder behind; its files must not mix with this run's.
    QDir(dir).removeRecursively();
    cnc::setProgramDir(dir + "/program");
    QDir().mkpath(cnc::programDir() + "/noteIni");

    if (!benchUnpack(dir))
        return 1;

    // A new random password each run, in the environment before the server, the simulator and the
    // page are created.
    qputenv("CNC_LOGIN_PASSWORD", QUuid::createUuid().toByteArray(QUuid::Id128));
    SftpFixture sftp(testenv::controllerAddress());
    if (!sftp.start())
        return 1;
    CncSim sim(testenv::controllerAddress());
    if (!sim.start())
        return 1;
    // The server's upload folder as this process sees it. It is cleared before each round, named
    // to the simulator and read again for the digest check, so all three must use this one path.
    const QString updata = sftp.localPath("/home/ftp/updata");

    // The package: a description and one 20 MB program file.
    const QString source = dir + "/big";
    // The packing time covers making and writing the payload as well as zipping it.
    QElapsedTimer packing;
    packing.start();
    if (!writeFile(source + "/orva/system/config/packageInf.json",
                   QJsonDocument(QJsonObject{{"publisher", "bench"}}).toJson()) ||
        !writeFile(source + "/orva/usr/hmi/program/big.bin", payload()))
        return 1;
    PackageTool tool;
    tool.autoSend = true;
    const QString package = source + ".kxBin";
    if (!tool.zipFolder(source, package))
        return 1;
    const qint64 packMs = packing.elapsed();
    const qint64 packageSize = QFileInfo(package).size();
    const QByteArray packageDigest = testenv::fileDigest(package);

    FileManagerHMI page;
    page.resize(777, 512);
    page.show();
    Ui::FileManagerHMI* ui = page.form();
    ui->IPAddress->setText(sim.host());
    QElapsedTimer clock;
    // Times since the round's start; -1 means not reached yet.
    qint64 uploadedAt = -1;
    qint64 channelAt = -1;
    QObject::connect(page.operatorObject(), &SFtpFileOpreator::opreatorInf, [&](const QString& text) {
        // This text from the operator marks the end of connecting and logging in; the transfer is
        // timed from here.
        if (text == QLatin1String("handleChannelInitialized()"))
            channelAt = clock.elapsed();
    });
    QObject::connect(page.operatorObject(), &SFtpFileOpreator::opreatorProgress, [&](int percent) {
        // Only the first 100 of a round counts, so a repeated 100 cannot move the end of the
        // upload.
        if (percent == 100 && uploadedAt < 0)
            uploadedAt = clock.elapsed();
    });

    std::printf("package %lld bytes (made in %lld ms), best of %d rounds\n", packageSize, packMs, rounds);
    qint64 bestConnect = -1, bestUpload = -1, bestFollow = -1, bestTotal = -1;
    for (int r = 0; r < rounds; ++r) {
        // Without an empty folder, the package of the round before could pass the digest check for
        // an upload that never arrived.
        QDir(updata).removeRecursively();
        QDir().mkpath(updata);
        if (!sim.control({{"cmd", "backup_job"}, {"updata", updata}}).value("ok").toBool())
            return 1;
        // Both marks are reset before the clock restarts, or the wait below would see the last
        // round's upload as done.
        uploadedAt = channelAt = -1;
        clock.start();
        // The send question, answered as the user would.
        testenv::answerNextModal([](QWidget* box) { qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click(); });
        // The answer is arranged before this call, because the call runs directly in this thread
        // and cannot get back here while the question is open.
        QMetaObject::invokeMethod(&page, "sendPackage", Q_ARG(QString, package));
        const bool done = QTest::qWaitFor(
            [&] {
                // The upload's own mark is needed beside the two displays, which could still show
                // 100 from the round before. qWaitFor keeps events running meanwhile, so the page
                // goes on working.
                return uploadedAt >= 0 && ui->updateProcess->value() == 100 &&
                       ui->updateState->toPlainText().contains("update state... 100%");
            },
            roundLimitMs);
        // Read before the digest check, which is therefore not part of the time.
        const qint64 total = clock.elapsed();
        if (!done) {
            std::fprintf(stderr, "round %d failed:\n%s\n", r, qPrintable(ui->updateState->toPlainText()));
            return 1;
        }
        if (testenv::fileDigest(updata + "/big.kxBin") != packageDigest) {
            std::fprintf(stderr, "round %d: the uploaded package DIFFERS from the one sent\n", r);
            return 1;
        }
        // With the channel at 300 ms, the upload at 800 ms and a total of 6800 ms, the parts are
        // 300, 500 and 6000 ms.
        std::printf("round %d: connect and login %lld ms, transfer %lld ms, installation followed %lld ms, "
                    "total %lld ms\n", r, channelAt, uploadedAt - channelAt, total - uploadedAt, total);
        // The parts are kept from the round with the lowest total, not the best of each, so they
        // add up to that total. bestUpload is a time since the start, not a duration; the transfer
        // is bestUpload - bestConnect.
        if (bestTotal < 0 || total < bestTotal) {
            bestTotal = total;
            bestConnect = channelAt;
            bestUpload = uploadedAt;
            bestFollow = total - uploadedAt;
        }
    }
    std::printf("update page end to end %lld ms: question, connect and login %lld ms, transfer %lld ms = %.1f MB/s, "
                "installation followed %lld ms (%d ms per progress request)\n",
                bestTotal, bestConnect, bestUpload - bestConnect, mbPerSecond(packageSize, bestUpload - bestConnect),
                bestFollow, FileManagerHMI::kRequestMs);
    QDir(dir).removeRecursively();
    return 0;
}
