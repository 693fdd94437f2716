// The settings file "tracewave.ini" (program folder) and the threshold file
// "threshold.ini" (working folder).

#include "globalfunction.h"
#include "touchinformationform.h"
#include "tracewave.h"

#include "programdir.h"

#include <QSettings>

namespace {

// The list position is also the stored number: position 3 is written as displayType3 with
// displayValue3 = 3. The order therefore fixes which value each label stands for in a new settings
// file.
constexpr const char* kDefaultTypes[] = {"命令", "回授", "电压", "加速度", "加加速度", "合成命令", "合成回授", "实时速度"};

// Entry counters of the threshold file: process-wide, never reset.
int thresholdCounter[Tracewave::kProbes] = {0, 0, 0, 0};

struct Ini : QSettings
{
    // The codec has to be set before the first access to a key, hence here. The labels are Chinese
    // and would otherwise be stored as escape sequences.
    explicit Ini(const QString& path) : QSettings(path, QSettings::IniFormat) { setIniCodec("UTF-8"); }
};

}  // namespace

QString Tracewave::iniPath()
{
    return cnc::programDir() + QStringLiteral("/tracewave.ini");
}

// Rewrites the PB1 to PB4 and TotalProperty groups from the panels. The label table in
// TotalDisplayType is not touched, so edits to it survive a save.
void Tracewave::saveIniFile()
{
    Ini ini(iniPath());
    for (int n = 1; n <= kProbes; ++n) {
        const QString group = QStringLiteral("PB") + QString::number(n);
        const QString number = QString::number(n);
        const touchInformationForm* panel = probePanel[n - 1];
        // Clears leftover keys of the group. This comes before beginGroup because remove() takes
        // its key relative to the open group.
        ini.remove(group);
        ini.beginGroup(group);
        ini.setValue(QStringLiteral("pb") + number, panel->isProbeEnabled());
        ini.setValue(QStringLiteral("type") + number, panel->typeText());
        ini.setValue(QStringLiteral("axial") + number, panel->axisText());
        ini.setValue(QStringLiteral("channel") + number, panel->channelText());
        ini.endGroup();
    }
    ini.remove(QStringLiteral("TotalProperty"));
    ini.beginGroup(QStringLiteral("TotalProperty"));
    ini.setValue(QStringLiteral("KeepTracing"), settingsPanel->isKeepTracing());
    ini.setValue(QStringLiteral("KeepData"), settingsPanel->isResDataPro());
    ini.endGroup();
}

void Tracewave::readIniFile()
{
    Ini ini(iniPath());
    ini.beginGroup(QStringLiteral("TotalDisplayType"));
    // Defaults are written only into an empty group; a single key already there keeps them out.
    if (ini.childKeys().isEmpty()) {
        for (int i = 0; i < int(std::size(kDefaultTypes)); ++i) {
            ini.setValue(QStringLiteral("displayType") + QString::number(i), QString::fromUtf8(kDefaultTypes[i]));
            ini.setValue(QStringLiteral("displayValue") + QString::number(i), QString::number(i));
        }
    }
    // Each label takes two keys, so 16 keys give the indices 0 to 7. The pairs are expected to be
    // numbered from 0 without gaps.
    const int keys = ini.childKeys().size();
    if (keys >= 2) {
        for (int i = 0; i < keys / 2; ++i) {
            const QString text = ini.value(QStringLiteral("displayType") + QString::number(i)).toString();
            const QString value = ini.value(QStringLiteral("displayValue") + QString::number(i)).toString();
            for (touchInformationForm* panel : probePanel)
                panel->setTypeText(1, text);
            typeTable[text] = value;
        }
    }
    ini.endGroup();

    for (int n = 1; n <= kProbes; ++n) {
        touchInformationForm* panel = probePanel[n - 1];
        ini.beginGroup(QStringLiteral("PB") + QString::number(n));
        for (const QString& key : ini.childKeys()) {
            const QString value = ini.value(key).toString();
            // Keys are matched by part of their name, so the probe number behind it does not
            // matter. Only the exact text "true" switches a probe on. A key that is absent leaves
            // its panel setting as it was.
            if (key.contains(QLatin1String("pb")))
                panel->setProbeEnabled(value == QLatin1String("true"));
            if (key.contains(QLatin1String("type")))
                panel->setTypeText(0, value);
            if (key.contains(QLatin1String("axial")))
                panel->setAxisText(value);
            if (key.contains(QLatin1String("channel")))
                panel->setChannelText(value);
        }
        ini.endGroup();
    }
    // Runs after all groups are read, so each panel works from its final settings.
    for (touchInformationForm* panel : probePanel)
        panel->updateEnabledState();

    ini.beginGroup(QStringLiteral("TotalProperty"));
    for (const QString& key : ini.childKeys()) {
        const bool on = ini.value(key).toString() == QLatin1String("true");
        if (key.contains(QLatin1String("KeepTracing")))
            settingsPanel->setKeepTracing(on);
        if (key.contains(QLatin1String("KeepData")))
            settingsPanel->setResDataPro(on);
    }
    ini.endGroup();
}

void Tracewave::thresholdTimeroutSlot()
{
    for (int k = 0; k < kProbes; ++k) {
        Lock& lock = locks[k];
        if (lock.hitTimes.isEmpty())
            continue;
        // Opened only for a probe with hits, and written out when it goes out of scope at the end
        // of the pass.
        Ini file(QStringLiteral("threshold.ini"));
        const QString prefix = QStringLiteral("/Touch%1/points").arg(k + 1);
        for (int i = 0; i < lock.hitTimes.size(); ++i) {
            // The counter runs on between calls: three hits give points0 to points2, and the next
            // call starts at points3.
            file.setValue(prefix + QString::number(thresholdCounter[k]++),
                          QString::number(lock.hitTimes.at(i), 'g', 6) + QLatin1Char(',') +
                              QString::number(lock.hitValues.at(i)));
        }
        // Both lists are emptied together, since the loop above uses one index for the two.
        lock.hitTimes.clear();
        lock.hitValues.clear();
    }
}
