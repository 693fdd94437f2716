#pragma once

// The DNC dock against the simulator: a dock connected to it, program files
// in the scratch folder, and the request frames the simulator received,
// checked against frames built here from the wire format.

#include "cncsim.h"
#include "dnctranswidget.h"
#include "programdir.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include <functional>
#include <QtTest>

namespace dncrig {

// The dock's widgets, found by their object names.
struct DockForm
{
    explicit DockForm(DncTransWidget* dock)
        : connect(dock->findChild<QPushButton*>("connect")),
          send2Cnc(dock->findChild<QPushButton*>("send2Cnc")),
          openFile(dock->findChild<QPushButton*>("openFile")),
          holdOn(dock->findChild<QPushButton*>("holdOn")),
          Stop(dock->findChild<QPushButton*>("Stop")),
          ipAddress(dock->findChild<QLineEdit*>("ipAddress")),
          channel(dock->findChild<QSpinBox*>("channel")),
          sendBytes(dock->findChild<QSpinBox*>("sendBytes")),
          totalBytes(dock->findChild<QSpinBox*>("totalBytes")),
          transProgress(dock->findChild<QProgressBar*>("transProgress"))
    {
    }
    QPushButton* connect;
    QPushButton* send2Cnc;
    QPushButton* openFile;
    QPushButton* holdOn;
    QPushButton* Stop;
    QLineEdit* ipAddress;
    QSpinBox* channel;
    QSpinBox* sendBytes;
    QSpinBox* totalBytes;
    QProgressBar* transProgress;
};

// A program of `size` bytes: numbered lines of NC text, the last one cut.
inline QByteArray program(int size)
{
    QByteArray text;
    for (int i = 1; text.size() < size; ++i)
        text += "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i % 97) + ".5 Y-2 F800\n";
    return text.left(size);
}

// Runs the event loop until done() holds (checked every 10 ms) or ms pass.
// Unlike QTest::qWaitFor it never sleeps between events, so a transfer of
// thousands of request-reply rounds is not paced by the wait.
inline bool waitFor(const std::function<bool()>& done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() >= ms)
            loop.quit();
    });
    check.start(10);
    loop.exec();
    return done();
}

inline QString writeProgram(const QString& name, const QByteArray& text)
{
    const QString path = testenv::scratchDir() + '/' + name;
    QFile::remove(path);
    return testenv::writeFile(path, text) ? path : QString();
}

// A request as the controller receives it over TCP: 7-byte header whose
// bytes 4-5 (low first) count the unit byte and the body.
inline QByteArray tcpFrame(const QByteArray& body)
{
    const int count = body.size() + 1;
    QByteArray frame(4, '\0');
    frame += char(count & 0xFF);
    frame += char(count >> 8);
    frame += '\0';
    return frame + body;
}

inline QByteArray setFileInf(int channel)
{
    return tcpFrame(QByteArray("d\x01", 2) + char(channel) + '\x01' + "DNC");
}
inline QByteArray overwrite(const QByteArray& block) { return tcpFrame(QByteArray("d\x03", 2) + block); }
inline QByteArray append(const QByteArray& block) { return tcpFrame(QByteArray("d\x02", 2) + block); }
inline QByteArray cycStart(int channel) { return tcpFrame(QByteArray("f\x04", 2) + char(channel) + "DNC"); }
inline QByteArray sendNext() { return tcpFrame(QByteArray("d\x05", 2)); }
inline QByteArray tranEnd() { return tcpFrame(QByteArray("d\x04", 2)); }

// The frames of an undisturbed transfer of `text`.
inline QList<QByteArray> plainSequence(const QByteArray& text, int channel = 1)
{
    QList<QByteArray> frames{setFileInf(channel), overwrite(text.left(400)), cycStart(channel)};
    for (int at = 400; at < text.size(); at += 400)
        frames << append(text.mid(at, 400));
    return frames << tranEnd();
}

// Readable names of frames for failure messages.
inline QString describe(const QList<QByteArray>& frames)
{
    QStringList out;
    for (const QByteArray& f : frames) {
        const QByteArray body = f.mid(7);
        QString name = body.size() >= 2 ? QString("%1%2").arg(QChar(body[0])).arg(int(body[1])) : QString("?");
        if (body.startsWith("d\x02") || body.startsWith("d\x03"))
            name += QString("(%1)").arg(body.size() - 2);
        out << name;
    }
    return out.join(' ');
}

const QString kDone = QStringLiteral("命令:FileTranEnd  状态:传输完成 ");

}  // namespace dncrig
