// Saving and loading wave files, loading controller point files.

#include "filereplace.h"
#include "globalfunction.h"
#include "touchinformationform.h"
#include "tracewave.h"
#include "ui_tracewave.h"
#include "wavefile.h"

#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <qcustomplot.h>

#include <algorithm>

namespace {

// Moves recordings between the plot and disk. A save first builds a wavefile::Wave, either from
// the loaded file kept in shownFile or by sampling the traced graphs, writes it to a draft that
// replaces the target, and reads the target back before reporting success. A load parses the whole
// file first, then sets the probe panels, lets uploadGraph_Form_BinFile fit the graphs to them,
// and only then adds points. showLoaded remembers the file and the key its points are shown after,
// which a later save of changed curves needs.
const QColor kOutlineColor(200, 100, 10);

// The caller owns the returned object. Its destructor writes pending changes back, so it should
// not outlive the function that opened it.
QSettings* openIni()
{
    auto* ini = new QSettings(Tracewave::iniPath(), QSettings::IniFormat);
    ini->setIniCodec("UTF-8");
    return ini;
}

// Whether the file at path reads as wave; else why not.
bool readsBackAs(const QString& path, const wavefile::Wave& wave, QString* why)
{
    QFile file(path);
    wavefile::Wave back;
    const bool read = file.open(QIODevice::ReadOnly) && wavefile::readWave(&file, &back) == wavefile::ReadResult::Ok;
    // Tested before the comparison, so a file that could not be opened or read reports the
    // device's reason instead of a mismatch.
    if (file.error() != QFileDevice::NoError) {
        *why = file.errorString();
        return false;
    }
    if (!read || !wavefile::sameWave(wave, back)) {
        *why = QStringLiteral("it does not read back as written");
        return false;
    }
    return true;
}

}  // namespace

QString Tracewave::lastFolder(const QString& group) const
{
    QScopedPointer<QSettings> ini(openIni());
    ini->beginGroup(group);
    QString folder;
    for (const QString& key : ini->childKeys())
        if (key.contains(QLatin1String("inipath")))
            folder = ini->value(key).toString();
    return folder;
}

// The group is removed first, so it holds a single inipath key and lastFolder has no older entry
// to pick up.
void Tracewave::keepFolder(const QString& group, const QString& file)
{
    QScopedPointer<QSettings> ini(openIni());
    ini->remove(group);
    ini->setValue(group + QStringLiteral("/inipath"), QFileInfo(file).absolutePath());
}

// Decides whether a save has anything to write. Sampled probes count by the points in their
// graphs, other probes of a loaded file by the points kept in shownFile.
bool Tracewave::anyRecorded() const
{
    for (int k = 0; k < kProbes; ++k) {
        if (probeOn[k] && probeGraph[k] && !probeGraph[k]->data()->isEmpty())
            return true;
        // A probe of the loaded file that the window does not sample.
        if (fileView && !probeGraph[k] && (shownFile.mask & (1 << k)) && !shownFile.points[k].isEmpty())
            return true;
    }
    return false;
}

bool Tracewave::loadedToSave(wavefile::Wave* wave, QString* refusal) const
{
    *wave = shownFile;
    // An unedited file is written from the copy made at loading and never rebuilt from the graphs,
    // so its keys do not go through the add and subtract of fileKeyBase.
    if (!fileEdited)
        return true;
    // As the curves show it: the probes that have none keep the file's rows.
    int rows = 0;
    for (int k = 0; k < kProbes; ++k) {
        if (!(wave->mask & (1 << k)))
            continue;
        if (probeGraph[k]) {
            QVector<wavefile::Point>& points = wave->points[k];
            points.clear();
            // Undoes the offset used for display. With fileKeyBase 12.5, a point shown at 12.75 is
            // saved at key 0.25, as the file had it.
            for (const QCPGraphData& p : *probeGraph[k]->data())
                points.append({p.key - fileKeyBase, p.value});
        }
        if (wave->points[k].isEmpty()) {
            *refusal = QStringLiteral("\t探针") + QString::number(k + 1) + QStringLiteral("没有曲线数据，不能存储\n\r");
            return false;
        }
        // The longest probe sets the row count. With 100 and 97 points, rows is 100 and the loop
        // below gives the shorter probe three more copies of its last point.
        rows = std::max(rows, int(wave->points[k].size()));
    }
    // One row count serves every probe: a point given twice draws the same
    // curve.
    for (QVector<wavefile::Point>& points : wave->points)
        while (!points.isEmpty() && points.size() < rows)
            points.append(points.last());
    return true;
}

bool Tracewave::tracedToSave(wavefile::Wave* wave, QString* refusal) const
{
    // The period becomes the sampling step below, and a step of zero or less would not advance
    // through the recording.
    if (periodMs < 1) {
        *refusal = QStringLiteral("\t存点失败...\n\r");
        return false;
    }
    // Only probes whose graph holds points are saved, sampled at the period
    // they were traced at up to the key the next sample would take.
    int32_t mask = 0;
    std::array<wavefile::ProbeRecord, wavefile::kProbes> records;
    double start = 0;
    for (int k = 0; k < kProbes; ++k) {
        if (!probeOn[k] || !probeGraph[k] || probeGraph[k]->data()->isEmpty())
            continue;
        mask |= 1 << k;
        records[k] = {probePanel[k]->typeText(), probePanel[k]->axisText(), probePanel[k]->channelText()};
        // start begins at 0 and can only go down. A curve shifted left to begin at -0.5 starts the
        // recording at -0.5; one shifted right to begin at 0.5 still starts it at 0.
        start = std::min(start, probeGraph[k]->data()->constBegin()->key);
    }
    *wave = wavefile::sampled(mask, records, start, KeyCount, periodMs * 0.001, [this](int k, double t) {
        // Takes the last point whose key lies below t + kKeyWindow, so rounding in the keys does
        // not select the previous sample. With points at 0.001 and 0.002 and t = 0.001, the limit
        // is 0.0015 and the point at 0.001 is used. Before the first point the first value is
        // returned. The graph is known not to be empty, so the iterator is valid.
        return probeGraph[k]->data()->findBegin(t + kKeyWindow, true)->value;
    });
    return true;
}

void Tracewave::SaveBinFile_clicked()
{
    if (tracing) {
        error(QStringLiteral("\t示波器没有停止\n\r"));
        return;
    }
    if (!anyRecorded()) {
        error(QStringLiteral("\t没有曲线数据，不能存储\n\r"));
        return;
    }
    const QString name =
        QFileDialog::getSaveFileName(this, tr("Save BinFile"), lastFolder(QStringLiteral("saveIniPath")), "*.nscp");
    if (name.isEmpty())
        return;
    // Remembered as soon as a name is chosen, even if the save is refused or fails afterwards.
    keepFolder(QStringLiteral("saveIniPath"), name);
    // Refused before anything is written: the file stays as it was.
    wavefile::Wave wave;
    QString reason;
    // fileView selects the source: showLoaded sets it after a load and Start_clicked clears it for
    // a new trace.
    if (!(fileView ? loadedToSave(&wave, &reason) : tracedToSave(&wave, &reason))) {
        error(reason);
        return;
    }
    filereplace::Replacement replacement(name);
    if (!replacement.begin(&reason)) {
        error(QStringLiteral("\t创建文件失败...\n\r") + name + QStringLiteral(": ") + reason);
        return;
    }
    // The recording goes into the draft, which then takes the file's place
    // whole.
    QFile draft;
    // The descriptor belongs to replacement, so the QFile must not close it: commit comes after
    // the writing is done.
    draft.open(replacement.fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    wavefile::writeWave(&draft, wave, wave.mask);
    // QFile buffers writes, so a full disk may show only at the flush. The error state also covers
    // failures during writeWave.
    const bool written = draft.flush() && draft.error() == QFileDevice::NoError;
    // The position after the flush is the number of bytes written, which commit receives along
    // with the request to replace the file.
    const auto outcome = written ? replacement.commit(quint64(draft.pos()), &reason) : filereplace::Outcome::Unchanged;
    if (!written)
        reason = replacement.writeFailure(draft.errorString());
    if (outcome != filereplace::Outcome::Replaced) {
        error(QStringLiteral("\t存储文件失败\n\r") + name + QStringLiteral(": ") + reason);
        return;
    }
    QString unread;
    if (!readsBackAs(name, wave, &unread)) {
        error(QStringLiteral("\t存储文件失败\n\r") + name + QStringLiteral(": ") + unread);
        return;
    }
    // commit can leave a reason even when the file was replaced; it is then added to the success
    // message.
    note(QStringLiteral("\t存储文件成功\n\r") + (reason.isEmpty() ? QString() : name + QStringLiteral(": ") + reason));
}

void Tracewave::readBinFile_clicked()
{
    for (double& s : shift)
        s = 0;
    if (tracing) {
        error(QStringLiteral("\t示波器没有停止\n\r"));
        return;
    }
    const QString name = QFileDialog::getOpenFileName(this, tr("Save BinFile"), lastFolder(QStringLiteral("readIniPath")),
                                                      "*.bin;*.nscp;*.CNC");
    if (name.isEmpty())
        return;
    keepFolder(QStringLiteral("readIniPath"), name);
    // Outlines belong to the previously loaded point file. They go before either kind of load, and
    // a wave file brings none of its own.
    clearAllGraphRectangleData();
    if (name.contains(QLatin1String(".CNC"), Qt::CaseInsensitive)) {
        saveExternalPositionToBinFile(name);
        return;
    }
    readWaveFile(name);
}

// Nothing in the panels or graphs changes until the file has been read completely, so a failed
// read leaves the probes and curves as they were.
void Tracewave::readWaveFile(const QString& name)
{
    dataFile.setFileName(name);
    if (!dataFile.open(QIODevice::ReadOnly)) {
        error(QStringLiteral("\t读取文件失败\n\r") + name + QStringLiteral(": ") + dataFile.errorString());
        return;
    }
    wavefile::Wave wave;
    const wavefile::ReadResult result = wavefile::readWave(&dataFile, &wave);
    // A read that failed is why the bytes ended: the file is not to blame.
    const QString readFailure = dataFile.error() == QFileDevice::NoError ? QString() : dataFile.errorString();
    dataFile.close();
    if (result != wavefile::ReadResult::Ok && !readFailure.isEmpty()) {
        error(QStringLiteral("\t读取文件失败\n\r") + name + QStringLiteral(": ") + readFailure);
        return;
    }
    if (result == wavefile::ReadResult::NotWave) {
        error(QStringLiteral("\t该文件不是曲线文件\n\r"));
        return;
    }
    if (result == wavefile::ReadResult::Truncated) {
        error(QStringLiteral("\t曲线文件不完整\n\r"));
        return;
    }
    // The panels must be set before uploadGraph_Form_BinFile, because it reads their enabled state
    // and channel to decide which graphs exist.
    for (int k = 0; k < kProbes; ++k) {
        if (wave.mask & (1 << k)) {
            probePanel[k]->setTypeText(0, wave.records[k].type);
            probePanel[k]->setAxisText(wave.records[k].axis);
            probePanel[k]->setChannelText(wave.records[k].channel);
            probePanel[k]->setProbeEnabled(true);
        } else {
            probePanel[k]->setProbeEnabled(false);
        }
        probePanel[k]->updateEnabledState();
    }
    uploadGraph_Form_BinFile();
    // Keys are placed after KeyCount, which is 0 unless earlier data is being kept. A probe whose
    // channel is not sampled has no graph; its points are not drawn but stay in shownFile for
    // saving.
    for (int k = 0; k < kProbes; ++k)
        if (probeGraph[k])
            for (const wavefile::Point& p : wave.points[k])
                probeGraph[k]->addData(KeyCount + p.key, p.value);
    showLoaded(wave, KeyCount);
    binFileStartKey = KeyCount + wave.firstKey;
    binFileEndKey = KeyCount + wave.lastKey;
    qDebug() << Q_FUNC_INFO << KeyCount << binFileStartKey << binFileEndKey;
    form->widget->xAxis->setRange(binFileStartKey, binFileEndKey);
    form->widget->replot(QCustomPlot::rpRefreshHint);
    note(QStringLiteral("\t文件读取成功\n\r"));
    form->label->setText(tr("曲线文件路径：") + name);
    form->label->show();
}

// Loads a controller point file into the probe curves; despite the name it writes no file. The
// points are shown at their own keys, without adding KeyCount.
void Tracewave::saveExternalPositionToBinFile(const QString& path)
{
    if (tracing) {
        error(QStringLiteral("\t示波器没有停止\n\r"));
        return;
    }
    if (path.isEmpty()) {
        error(QStringLiteral("\t打开文件失败\n\r"));
        return;
    }
    dataFile.setFileName(path);
    if (!dataFile.open(QIODevice::ReadOnly)) {
        error(QStringLiteral("\t读取文件失败\n\r") + path + QStringLiteral(": ") + dataFile.errorString());
        return;
    }
    wavefile::PointFile points;
    const wavefile::PointResult result = wavefile::readPointFile(&dataFile, versionText, &points);
    const QString readFailure = dataFile.error() == QFileDevice::NoError ? QString() : dataFile.errorString();
    dataFile.close();
    // Stricter than the wave loader: a device error refuses the file even if the parser returned
    // Ok.
    if (!readFailure.isEmpty()) {
        error(QStringLiteral("\t读取文件失败\n\r") + path + QStringLiteral(": ") + readFailure);
        return;
    }
    if (result != wavefile::PointResult::Ok) {
        error(wavefile::pointResultText(result));
        return;
    }
    wavefile::Wave loaded;
    for (int k = 0; k < kProbes; ++k) {
        if (points.mask & (1 << k)) {
            // Every probe in a point file gets the same type and axis, and the channel that
            // matches its number. The record also goes into loaded, so a later save carries the
            // labels the panel shows.
            const wavefile::ProbeRecord record{QStringLiteral("命令"), QStringLiteral("X"),
                                               QStringLiteral("通道") + QString::number(k + 1)};
            probePanel[k]->setTypeText(0, record.type);
            probePanel[k]->setAxisText(record.axis);
            probePanel[k]->setChannelText(record.channel);
            loaded.records[k] = record;
            probePanel[k]->setProbeEnabled(true);
        } else {
            probePanel[k]->setProbeEnabled(false);
        }
        probePanel[k]->updateEnabledState();
    }
    uploadGraph_Form_BinFile();
    QCustomPlot* plot = form->widget;
    if (points.hasRectangle) {
        // QCPGraph keeps its points sorted by key, so one graph cannot trace a closed outline. The
        // first takes all the corners and the second joins corners 0 and 3. The old pointers are
        // overwritten here, so earlier outlines must already have been removed.
        for (QCPGraph*& outline : outlineGraph) {
            outline = plot->addGraph(plot->xAxis, plot->axisRect()->axis(QCPAxis::atLeft, 0));
            outline->setPen(QPen(kOutlineColor));
        }
        for (const wavefile::Point& c : points.corners)
            outlineGraph[0]->addData(c.key, c.value);
        outlineGraph[1]->addData(points.corners[0].key, points.corners[0].value);
        outlineGraph[1]->addData(points.corners[3].key, points.corners[3].value);
    }
    for (int k = 0; k < kProbes; ++k)
        if (probeGraph[k])
            for (const wavefile::Point& p : points.points[k])
                probeGraph[k]->addData(p.key, p.value);
    // Keeps only the bits of probes the window has: with four probes the mask is 15.
    loaded.mask = points.mask & ((1 << kProbes) - 1);
    loaded.points = points.points;
    showLoaded(loaded, 0);
    binFileStartKey = points.startKey;
    binFileEndKey = points.endKey;
    plot->xAxis->setRange(binFileStartKey, binFileEndKey);
    plot->replot(QCustomPlot::rpRefreshHint);
    note(QStringLiteral("\t文件读取成功\n\r"));
}

// Called once the points are in the graphs. keyBase must be the offset they were added with, since
// loadedToSave subtracts it again.
void Tracewave::showLoaded(const wavefile::Wave& wave, double keyBase)
{
    fileView = true;
    shownFile = wave;
    fileKeyBase = keyBase;
    fileEdited = false;
}

void Tracewave::clearAllGraphRectangleData()
{
    // The two outlines are created together and removed together, so one null pointer means there
    // is nothing to remove.
    if (!outlineGraph[0] || !outlineGraph[1])
        return;
    for (QCPGraph*& outline : outlineGraph) {
        outline->data()->removeAfter(-1);
        form->widget->removeGraph(outline);
        // removeGraph deletes the graph, so the pointer is cleared to keep a later call from using
        // it.
        outline = nullptr;
    }
}
