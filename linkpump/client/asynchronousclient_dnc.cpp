// DNC text transfer and program start of the link client.

#include "asynchronousclient.h"

#include "commlog.h"

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

AsynchronousClient::Said::~Said()
{
    // Written once the client's mutex is free, and never to Qt's default
    // output: standard error may be a pipe nobody reads.
    if (!lines.isEmpty() && commlog::handled())
        for (const QString& line : qAsConst(lines))
            qDebug().noquote() << line;
}

void AsynchronousClient::say(Said& said, int32_t errorCmd, int32_t cmdState, const QString& text)
{
    said.lines << text;
    if (errCallback)
        m_reports.append({errorCmd, cmdState, text.toUtf8()});
}

bool AsynchronousClient::unsafeName(const QString& name)
{
    return name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String(".."));
}

QByteArray AsynchronousClient::textBlock(const char* text, int32_t offset, bool& full)
{
    // Stops at the text's end, which the text rule puts at its first byte
    // outside 1 to 127.
    QByteArray block(TextBlockSize + 1, '\0');
    int32_t n = 0;
    while (n < TextBlockSize && static_cast<signed char>(text[offset + n]) >= 1) {
        block[n] = text[offset + n];
        ++n;
    }
    full = n == TextBlockSize;
    return block;
}

bool AsynchronousClient::sevenBitText(const char* text)
{
    // A byte of 128 or more would end the text early: refused whole instead.
    return !text || text[textLength(text)] == '\0';
}

AsynchronousClient::TextSequence::~TextSequence()
{
    if (m_active)
        --m_client->m_textSteps;
}

bool AsynchronousClient::TextSequence::begin()
{
    if (m_active)
        return true;
    if (m_client->m_textSteps > 0)
        return false;
    ++m_client->m_textSteps;
    m_active = true;
    return true;
}

int32_t AsynchronousClient::textOffered(int32_t result)
{
    m_textOffered = result == 0;
    return result;
}

void AsynchronousClient::startTransfer(const QByteArray& file)
{
    ++m_textGen;
    textBroken = false;
    m_textOffered = false;
    m_textStarted = false;
    m_textFile = file;
    m_steppers.clear();
    m_manySteppers = false;
}

void AsynchronousClient::endTransfer(int32_t gen)
{
    if (gen != m_textGen)
        return;
    textBroken = true;
    isSetFileOk = false;
}

int32_t AsynchronousClient::callersTransfer() const
{
    return m_announcedGen[inErrorCallback()];
}

bool AsynchronousClient::transferOpen() const
{
    return (m_announcedGen[0] == m_textGen || m_announcedGen[1] == m_textGen) && !textBroken;
}

bool AsynchronousClient::stepsCurrent() const
{
    const quint64 caller = callerKey();
    for (const Stepper& s : m_steppers)
        if (s.caller == caller)
            return true;
    return false;
}

bool AsynchronousClient::barred() const
{
    return m_barred.contains(callerKey());
}

namespace {

// When the process's thread `number` started, in clock ticks since boot (0
// when it has ended, or the system does not say).
quint64 threadStart(pid_t number)
{
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(number));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    // The fields after the name, which may hold spaces and parentheses: the
    // state is the third, the start time the 22nd.
    const char* field = std::strrchr(text, ')');
    for (int k = 2; field && k < 22; ++k)
        field = std::strchr(field + 1, ' ');
    return field ? std::strtoull(field + 1, nullptr, 10) : 0;
}

// The thread `number`, started then, has ended. A new thread given the
// number counts as its end; one started within the same clock tick would be
// taken for it, which the system's reuse of a number (after every other
// one) never meets.
bool threadEnded(pid_t number, quint64 started)
{
    if (tgkill(getpid(), number, 0) != 0 && errno == ESRCH)
        return true;
    return started != 0 && threadStart(number) != started;
}

}  // namespace

void AsynchronousClient::noteStep()
{
    if (stepsCurrent())
        return;
    if (m_steppers.size() >= MaxSteppers)
        m_steppers.erase(std::remove_if(m_steppers.begin(), m_steppers.end(),
                                        [](const Stepper& s) {
                                            return threadEnded(s.thread.number, s.thread.started);
                                        }),
                         m_steppers.end());
    if (m_steppers.size() >= MaxSteppers)
        m_manySteppers = true;
    else
        m_steppers.append(Stepper{callerKey(), {gettid(), threadStart(gettid())}});
}

void AsynchronousClient::bar(const QVector<Stepper>& steppers)
{
    for (const Stepper& s : steppers)
        m_barred.insert(s.caller, s.thread);
    if (m_barred.size() > MaxSteppers)
        for (auto b = m_barred.begin(); b != m_barred.end();)
            b = threadEnded(b->number, b->started) ? m_barred.erase(b) : std::next(b);
}

bool AsynchronousClient::currentAbandoned() const
{
    if (m_manySteppers || m_steppers.isEmpty())
        return false;
    for (const Stepper& s : m_steppers)
        if (!threadEnded(s.thread.number, s.thread.started))
            return false;
    return true;
}

QString AsynchronousClient::transferName(const QByteArray& file)
{
    // The body: 'd', the sub-code, the channel, the file type, the name.
    const QByteArray name = file.mid(4);
    const int end = name.indexOf('\0');
    return QStringLiteral("%1 on channel %2")
        .arg(QString::fromLatin1(end < 0 ? name : name.left(end)))
        .arg(file.size() > 2 ? uint8_t(file[2]) : 0);
}

QString AsynchronousClient::transferRefusal(int32_t gen) const
{
    if (gen < 0)
        return QStringLiteral("no file information of this caller: announce the file with setTransFileType first "
                              "(a transfer-state query only asks, it announces no file; a callback's "
                              "announcement is the callback's)");
    if (gen != m_textGen)
        return QStringLiteral("this caller's transfer was ended, or another caller announced one since: announce "
                              "the file again");
    if (textBroken)
        return QStringLiteral("this caller's transfer broke (its file information was refused, not sent or not "
                              "answered, a frame of it was lost, or a query named another file, channel or type): "
                              "announce the file again");
    if (barred())
        return QStringLiteral("this thread's transfer was ended by another thread's announcement (the current "
                              "transfer, of %1, is that caller's or a later one): announce the file again")
            .arg(transferName(m_textFile));
    return QString();
}

int32_t AsynchronousClient::checkTextStep(const char* signature, int32_t errorCmd, const char* txt, int32_t& gen,
                                          TextSequence& step, Said& said)
{
    if (!socketConnected()) {
        logSocketDisconnected(signature, false);
        return 7;
    }
    if (gen < 0)
        gen = callersTransfer();
    // Text goes only into the transfer it was offered for, whole, and not
    // into the middle of another text step (a callback calling back).
    QString why = transferRefusal(gen);
    if (why.isEmpty() && !isSetFileOk)
        why = QStringLiteral("the controller has not accepted this transfer's file information");
    if (why.isEmpty() && (!txt || !sevenBitText(txt)))
        why = QStringLiteral("no text, or a byte of 128 or more in it");
    if (why.isEmpty() && !step.begin())
        why = QStringLiteral("another text step is in progress on this client");
    if (!why.isEmpty()) {
        // A text of its own transfer went nowhere: no file end takes that
        // transfer as whole until a text step of it offers all again.
        if (gen == m_textGen && !barred())
            m_textOffered = false;
        say(said, errorCmd, 1,
            QStringLiteral("%1 ParError: isSetFileOk %2 txt size( %3 ) > payloadTxtSize( %4 ) %5")
                .arg(QLatin1String(signature), QLatin1String(isSetFileOk ? "true" : "false"))
                .arg(textLength(txt))
                .arg(payloadTxtSize)
                .arg(why));
        return 1;
    }
    noteStep();
    return 0;
}

AsynchronousClient::DncStep AsynchronousClient::awaitDncStep(int32_t& result, bool fullRefuses)
{
    if (syncMode == 0)
        return DncStep::Done;
    takeQueueStep();
    if (!sendAndWait()) {
        result = 111;
        return DncStep::Ended;
    }
    if (lastState == 100) {
        result = 100;
        return DncStep::Ended;
    }
    if (errorFlag || (fullRefuses && dncFull)) {
        result = errorResult(true);
        return DncStep::Refused;
    }
    return DncStep::Done;
}

int32_t AsynchronousClient::setTransFileType(int32_t type, int32_t channel, const char* fileName, bool query)
{
    SequenceHold sequence(this);
    TextSequence step(this);
    int32_t gen = -1;
    return setFileInfo(type, channel, fileName, query, step, gen);
}

int32_t AsynchronousClient::setFileInfo(int32_t type, int32_t channel, const char* fileName, bool query,
                                        TextSequence& step, int32_t& gen)
{
    static const char* const sig = "long int AsynchronousClient::setTransFileType(long int, long int, char*, bool)";
    {
        Said said;
        Guard guard(this);
        const int32_t own = callersTransfer();
        // A file information that is not sent ends its caller's earlier
        // transfer: no text meant for the file named goes into that one.
        const auto unsent = [&](int32_t result) {
            if (!query)
                endTransfer(own);
            return result;
        };
        if (!socketConnected()) {
            logSocketDisconnected(sig, false);
            return unsent(7);
        }
        // A name the frame would cut names another file; an empty one is
        // the controller's to judge.
        if (!nameFits(fileName) || channel < 1 || channel > 99 || (type & 0xF) > 2
            || unsafeName(QString::fromLatin1(fileName, textLength(fileName)))) {
            if (debugFlags & 1)
                said.lines << QStringLiteral("%1 ParError channel= %2").arg(QLatin1String(sig)).arg(channel);
            return unsent(1);
        }
        // Not into the middle of a text step (a callback calling back).
        if (!step.begin()) {
            if (debugFlags & 1)
                said.lines << QLatin1String(sig) + QLatin1String(" a text transfer step is in progress");
            return unsent(1);
        }
        const QByteArray announcement = builtFrame(makeCmdSetFileInf(FileType(type), channel, fileName, false));
        // The file, channel and type, as the file information names them.
        const QByteArray file = announcement.mid(dataOffset);
        const QString open = transferOpen() ? transferName(m_textFile) : QString();
        const bool stepper = stepsCurrent();
        int32_t result = 0;
        if (query) {
            // A query belongs to its kind of caller's current transfer of the
            // same file, channel and type, and to none otherwise.
            const bool same = own == m_textGen && file == m_textFile;
            if (!open.isEmpty() && !(same && (stepper || !m_textStarted)) && !(own == m_textGen && stepper)) {
                // Another caller's query would change the open transfer on a
                // controller that takes a query as naming its file: it goes
                // only once no thread of that transfer runs.
                if (!currentAbandoned()) {
                    say(said, 1, 1,
                        QStringLiteral("%1 refused: the transfer of %2 is open on this client, and a thread that "
                                       "made its steps still runs; a query now could make the controller take "
                                       "that transfer's text for the file queried: ask again once it has ended")
                            .arg(QLatin1String(sig), open));
                    return 1;
                }
                say(said, 1, 0,
                    QStringLiteral("%1: the transfer of %2 ended unfinished: every thread that made its steps "
                                   "has ended")
                        .arg(QLatin1String(sig), open));
                endTransfer(m_textGen);
            } else if (!same) {
                // Naming another file, its caller went on to that one.
                endTransfer(own);
            }
            result = enqueueFrame(builtFrame(makeCmdSetFileInf(FileType(type), channel, fileName, true)),
                                  same ? own : -1);
        } else {
            result = enqueueFrame(announcement, m_textGen + 1);
            if (result != 0)
                return unsent(result);
            m_barred.remove(callerKey());
            if (!open.isEmpty()) {
                say(said, 1, 0,
                    QStringLiteral("%1: the transfer of %2 ended unfinished: %3 was announced")
                        .arg(QLatin1String(sig), open, transferName(file)));
                // Announced by another caller: the open transfer's threads
                // take no step of this one, nor of a later one, until they
                // announce again.
                if (!stepper)
                    bar(m_steppers);
            }
            // A new transfer starts: an earlier one's loss no longer holds it.
            startTransfer(file);
            m_announcedGen[inErrorCallback()] = m_textGen;
            noteStep();
        }
        gen = m_textGen;
        const DncStep answer = awaitDncStep(result, false);
        // A file information that failed (refused, state 100, no reply)
        // opened no transfer there, as in asynchronous mode: no query of
        // its caller confirms it.
        if (answer != DncStep::Done && !query)
            breakText(gen);
        if (answer == DncStep::Ended || query || type == 2)
            return result;
    }
    // Empties the controller's text of the announced file.
    return overwriteText("", gen, step);
}

int32_t AsynchronousClient::overwrite(const char* txt)
{
    SequenceHold sequence(this);
    TextSequence step(this);
    return overwriteText(txt, -1, step);
}

int32_t AsynchronousClient::overwriteText(const char* txt, int32_t gen, TextSequence& step)
{
    static const char* const sig = "long int AsynchronousClient::overwrite(char*)";
    {
        Said said;
        Guard guard(this);
        if (const int32_t refused = checkTextStep(sig, 2, txt, gen, step, said))
            return refused;
        bool full = false;
        const QByteArray block = textBlock(txt, 0, full);
        overwriteOk = full;
        m_textStarted = m_textStarted || block[0] != '\0';
        if (debugFlags & 2)
            for (int i = 0; i < block.size() && block[i]; ++i)
                qDebug() << "  maxsize*number+count=" << i << "  letter= 0X"
                         << QByteArray::number(uint8_t(block[i]), 16).toUpper().constData();
        int32_t result = enqueueFrame(builtFrame(makeCmdOverWriteTxt2File(block.constData())), gen);
        if (awaitDncStep(result, true) != DncStep::Done || !overwriteOk || result == 4)
            return textOffered(result);
    }
    return appendLocked(txt + TextBlockSize, gen, true);
}

int32_t AsynchronousClient::append(const char* txt)
{
    static const char* const sig = "long int AsynchronousClient::append(char*)";
    SequenceHold sequence(this);
    TextSequence step(this);
    int32_t gen = -1;
    {
        Said said;
        Guard guard(this);
        if (const int32_t refused = checkTextStep(sig, 3, txt, gen, step, said))
            return refused;
    }
    return appendLocked(txt, gen, false);
}

int32_t AsynchronousClient::appendLocked(const char* txt, int32_t gen, bool continued)
{
    int32_t offset = 0;
    // The controller refused the current block: ask for room before it goes again.
    bool askRoom = false;
    int32_t refusedBlock = 0;
    // The last pass ended waiting for room.
    bool waited = false;
    for (;;) {
        int32_t result = 0;
        {
            Said said;
            Guard guard(this, false);
            // The link went (a disconnect, or the host is going away), or
            // the transfer broke or ended meanwhile: no block of this text
            // follows. A wait for room that the link's closing ended says
            // so (the link is looked at first: once it is seen closed, the
            // word's flag, set before, is seen too).
            const bool linkGone = !socketConnected() || LinkSocket::waitsAbandoned();
            if (waited && m_roomWaitsEnded) {
                say(said, continued ? 2 : 3, LostUnsent,
                    QStringLiteral("%1 gave up waiting for room in the controller's memory: the link is being "
                                   "closed (a disconnect, or its target removed); the rest of the text did not go")
                        .arg(QLatin1String(continued ? "overwrite" : "append")));
                return textOffered(7);
            }
            if (linkGone)
                return textOffered(7);
            if (textBroken || gen != m_textGen)
                return 1;
            waited = false;
            if (askRoom) {
                // A controller that keeps answering "full" is alive: only
                // its silence ends the wait.
                sendFrame = builtFrame(makeCmdRequestSendNextTxt());
                lastState = -1;
                // The parser counts states 1 and 2 of this reply as failures.
                if (!sendAndWait() && lastState == -1)
                    return textOffered(111);
                if (lastState == 0) {
                    askRoom = false;
                    continue;
                }
                if (lastState != 1)
                    return textOffered(refusedBlock);
            } else {
                bool full = false;
                const QByteArray block = textBlock(txt, offset, full);
                appendOk = full;
                m_textStarted = m_textStarted || block[0] != '\0';
                result = enqueueFrame(builtFrame(makeCmdAppendTxt2File(block.constData())), gen);
                if (awaitDncStep(result, true) == DncStep::Ended)
                    return textOffered(result);
                if (result == 0) {
                    offset += TextBlockSize;
                    if (!appendOk)
                        return textOffered(0);
                    continue;
                }
                if (syncMode == 0) {
                    // Only a full queue refuses: offered again while the
                    // loop still empties it. A last block goes back (4) only
                    // when no block of the step went in: the caller then
                    // offers the step again without storing any of it twice.
                    if (!appendOk && !continued && offset == 0)
                        return textOffered(result);
                    if (!isRunning())
                        return textOffered(7);
                    // Called back on the worker, which empties the queue only
                    // once this returns: the rest of the text cannot follow.
                    if (onWorker()) {
                        breakText(gen);
                        return result;
                    }
                } else {
                    // Every block, the last one too, waits for room.
                    refusedBlock = result;
                    askRoom = true;
                    continue;
                }
            }
        }
        // The mutex is free meanwhile: the run loop sends what is queued.
        waited = true;
        QThread::msleep(syncMode == 0 ? 10 : AppendRetryPauseMs);
    }
}

int32_t AsynchronousClient::fileEnd()
{
    SequenceHold sequence(this);
    TextSequence step(this);
    return fileEndText(-1, step);
}

int32_t AsynchronousClient::fileEndText(int32_t gen, TextSequence& step)
{
    static const char* const sig = "long int AsynchronousClient::fileEnd()";
    Said said;
    Guard guard(this);
    if (!socketConnected()) {
        logSocketDisconnected(sig, false);
        return 7;
    }
    if (gen < 0)
        gen = callersTransfer();
    // No file end after a gap, for a transfer whose text was not all offered, or
    // in the middle of a text step: the controller would take the text as
    // whole.
    QString why = transferRefusal(gen);
    if (why.isEmpty() && !m_textOffered)
        why = QStringLiteral("no whole text offered in this transfer");
    if (why.isEmpty() && !step.begin())
        why = QStringLiteral("another text step is in progress on this client");
    if (!why.isEmpty()) {
        say(said, 4, 1, QStringLiteral("%1 refused: %2").arg(QLatin1String(sig), why));
        return 1;
    }
    noteStep();
    const int32_t result = enqueueFrame(builtFrame(makeCmdFileTranEnd()), gen);
    isSetFileOk = false;
    // The transfer is over once its end is queued; a full queue leaves it
    // open for another try.
    if (result == 0) {
        ++m_textGen;
        m_textOffered = false;
    }
    if (syncMode == 0)
        return result;
    takeQueueStep();
    if (!sendAndWait())
        return 111;
    return errorFlag ? errorResult(true) : result;
}

int32_t AsynchronousClient::uploadFile(int32_t type, int32_t channel, const char* fileName, const char* txt)
{
    static const char* const sig = "long int AsynchronousClient::uploadFile(long int, long int, char*, char*)";
    if (!fileName || unsafeName(QString::fromLatin1(fileName, textLength(fileName)))) {
        if (debugFlags & 1)
            qDebug() << sig << " filename parameter error ";
        return 1;
    }
    // Nothing is sent for a name or text the codec would cut short.
    if (!txt || !nameFits(fileName) || !sevenBitText(txt))
        return 1;
    // The whole sequence holds the client: no other caller's frame comes
    // between its steps.
    SequenceHold sequence(this);
    TextSequence step(this);
    int32_t gen = -1;
    int32_t out = setFileInfo(type, channel, fileName, false, step, gen);
    if (out != 0) {
        qDebug() << sig << " setTransFileType error "
                 << "out =" << out;
        return out;
    }
    out = overwriteText(txt, gen, step);
    if (out != 0) {
        qDebug() << sig << " overwrite error "
                 << "out =" << out;
        return out;
    }
    return fileEndText(gen, step);
}

int32_t AsynchronousClient::checkChannel(const char* signature, int32_t channel)
{
    if (!socketConnected()) {
        logSocketDisconnected(signature, false);
        return 7;
    }
    if (channel < 1 || channel > 99) {
        if (debugFlags & 1)
            qDebug() << signature << " ParError channel=" << channel;
        return 1;
    }
    return 0;
}

int32_t AsynchronousClient::reset(int32_t channel)
{
    Guard guard(this);
    if (const int32_t refused = checkChannel("long int AsynchronousClient::reset(long int)", channel))
        return refused;
    return commandPath(builtFrame(makeCmdReset(channel)), true);
}

int32_t AsynchronousClient::cycStart(int32_t channel, const char* fileName)
{
    Guard guard(this);
    if (const int32_t refused = checkChannel("long int AsynchronousClient::cycStart(long int, char*)", channel))
        return refused;
    // A name cut short would start another program; an empty one is the
    // controller's to judge.
    if (!nameFits(fileName))
        return 1;
    return commandPath(builtFrame(makeCmdCycStart(channel, fileName)), true);
}

#if ASYNC_CLIENT_NEWEST
int32_t AsynchronousClient::setCncType(int32_t type, int32_t channel)
{
    Guard guard(this);
    if (!socketConnected()) {
        logSocketDisconnected("long int AsynchronousClient::setCncType(long int, long int)", false);
        return 7;
    }
    replyText.clear();
    return commandPath(builtFrame(makeCmdSetCncType(char(type), char(channel))), true);
}
#endif
