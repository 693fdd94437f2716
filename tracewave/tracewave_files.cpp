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

namespace {

const QColor kOutlineColor(200, 100, 10);

QSettings* openIni()
{
    auto* ini = new QSettings(Tracewave::iniPath(), QSettings::IniFormat);
    ini->setIniCodec("UTF-8");
    return ini;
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

void Tracewave::keepFolder(const QString& group, const QString& file)
{
    QScopedPointer<QSettings> ini(openIni());
    ini->remove(group);
    ini->setValue(group + QStringLiteral("/inipath"), QFileInfo(file).absolutePath());
}

void Tracewave::SaveBinFile_clicked()
{
    if (tracing) {
        error(QStringLiteral("\t示波器没有停止\n\r"));
        return;
    }
    bool anyPoints = false;
    for (int k = 0; k < kProbes; ++k)
        anyPoints = anyPoints || (probeOn[k] && probeGraph[k] && !probeGraph[k]->data()->isEmpty());
    if (!anyPoints) {
        error(QStringLiteral("\t没有曲线数据，不能存储\n\r"));
        return;
    }
    const QString name =
        QFileDialog::getSaveFileName(this, tr("Save BinFile"), lastFolder(QStringLiteral("saveIniPath")), "*.nscp");
    if (name.isEmpty())
        return;
    keepFolder(QStringLiteral("saveIniPath"), name);
    // Only probes whose graph holds points are saved.
    int32_t mask = 0;
    for (int k = 0; k < kProbes; ++k)
        if (probeOn[k] && probeGraph[k] && !probeGraph[k]->data()->isEmpty())
            mask |= 1 << k;
    // A loaded file is saved with its own rows and records; a traced
    // recording is sampled at the period it was traced at, up to the key
    // the next sample would take.
    std::array<wavefile::ProbeRecord, wavefile::kProbes> records;
    double start = 0;
    if (fileView) {
        mask &= shownFile.mask;
    } else {
        // Refused before anything is written: the file stays as it was.
        if (periodMs < 1) {
            error(QStringLiteral("\t存点失败...\n\r"));
            return;
        }
        for (int k = 0; k < kProbes; ++k) {
            if (!(mask & (1 << k)))
                continue;
            records[k] = {probePanel[k]->typeText(), probePanel[k]->axisText(), probePanel[k]->channelText()};
            start = std::min(start, probeGraph[k]->data()->constBegin()->key);
        }
    }
    const double step = periodMs * 0.001;
    QString reason;
    filereplace::Replacement replacement(name);
    if (!replacement.begin(&reason)) {
        error(QStringLiteral("\t创建文件失败...\n\r") + name + QStringLiteral(": ") + reason);
        return;
    }
    // The recording streams into the draft, which then takes the file's
    // place whole.
    QFile draft;
    draft.open(replacement.fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    if (fileView) {
        wavefile::writeWave(&draft, shownFile, mask);
    } else {
        wavefile::writeHeader(&draft, mask, records);
        wavefile::writeRows(&draft, mask, start, KeyCount, step, [this](int k, double t) {
            return probeGraph[k]->data()->findBegin(t + kKeyWindow, true)->value;
        });
    }
    const bool written = draft.flush() && draft.error() == QFileDevice::NoError;
    const auto outcome = written ? replacement.commit(quint64(draft.pos()), &reason) : filereplace::Outcome::Unchanged;
    if (!written)
        reason = replacement.writeFailure(draft.errorString());
    if (outcome != filereplace::Outcome::Replaced) {
        error(QStringLiteral("\t存储文件失败\n\r") + name + QStringLiteral(": ") + reason);
        return;
    }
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
    clearAllGraphRectangleData();
    if (name.contains(QLatin1String(".CNC"), Qt::CaseInsensitive)) {
        saveExternalPositionToBinFile(name);
        return;
    }
    readWaveFile(name);
}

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
    for (int k = 0; k < kProbes; ++k)
        if (probeGraph[k])
            for (const wavefile::Point& p : wave.points[k])
                probeGraph[k]->addData(KeyCount + p.key, p.value);
    fileView = true;
    shownFile = wave;
    binFileStartKey = KeyCount + wave.firstKey;
    binFileEndKey = KeyCount + wave.lastKey;
    qDebug() << Q_FUNC_INFO << KeyCount << binFileStartKey << binFileEndKey;
    form->widget->xAxis->setRange(binFileStartKey, binFileEndKey);
    form->widget->replot(QCustomPlot::rpRefreshHint);
    note(QStringLiteral("\t文件读取成功\n\r"));
    form->label->setText(tr("曲线文件路径：") + name);
    form->label->show();
}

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
    fileView = true;
    loaded.mask = points.mask & ((1 << kProbes) - 1);
    loaded.points = points.points;
    shownFile = loaded;
    binFileStartKey = points.startKey;
    binFileEndKey = points.endKey;
    plot->xAxis->setRange(binFileStartKey, binFileEndKey);
    plot->replot(QCustomPlot::rpRefreshHint);
    note(QStringLiteral("\t文件读取成功\n\r"));
}

void Tracewave::clearAllGraphRectangleData()
{
    if (!outlineGraph[0] || !outlineGraph[1])
        return;
    for (QCPGraph*& outline : outlineGraph) {
        outline->data()->removeAfter(-1);
        form->widget->removeGraph(outline);
        outline = nullptr;
    }
}
