#pragma once

// The oscilloscope window: four probe panels and a settings panel around a
// plot, sampling up to four signals of a controller through its own blocking
// client on the GUI thread.
//
// Saving: a loaded file is saved as it was loaded until a shift or a clear
// changes its curves, then as the curves show it, every probe of the file
// kept (one the window does not sample as loaded), a probe with fewer points
// repeating its last; a traced recording is sampled at its period. Success
// is said once the file reads back as the recording that was meant.
//
// Shifting: a probe's shift moves every point of its curve by the panel's
// step, none dropped or added, whatever the step against the period. A step
// that is no number moves nothing; one so large that the points' times
// would no longer stay apart moves nothing and says so.

#include "wavefile.h"

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPoint>

#include <cstdint>

// The wheel's zoom step, and how far either side of a time a point counts
// as that time's (s).
constexpr double kWheelZoom = 0.95;
constexpr double kKeyWindow = 0.0005;

class GlobalFunction;
class QCPAxis;
class QCPGraph;
class QCPItemTracer;
class QCustomPlot;
class QMouseEvent;
class QRubberBand;
class QTimer;
class ScopeClient;
class touchInformationForm;

namespace Ui {
class Tracewave;
}

#define TRACEWAVE_EXPORT __attribute__((visibility("default")))

class TRACEWAVE_EXPORT Tracewave : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int kProbes = 4;
    static constexpr int kDefaultPort = 60000;
    static constexpr int kBlock = 40;            // samples asked per fetch and probe
    static constexpr int kFetchTries = 10;
    static constexpr int kSleepPeriods = 5;      // sleep after a failed fetch, in sampling periods
    static constexpr int kSampleTickMs = 10;
    static constexpr int kS80TickMs = 2000;
    static constexpr int kThresholdTickMs = 5000;
    static constexpr int kScrollTicks = 2;       // the time axis scrolls after this many ticks
    static constexpr int32_t kPeriodVar = 1143821;
    static constexpr int32_t kS80Bit = 80;

    explicit Tracewave(QWidget* parent = nullptr);
    ~Tracewave() override;

    // What the console calls.
    bool connectToCnc(QByteArray ip, int port);
    int32_t disConnectCnc();
    bool isOnline();
    bool getContinueTracing();
    void stopReplotTimer();

    // Sampling. A block holds the samples the controller sent (up to the 60
    // a point reply carries), or none after failed tries or a reply with more.
    QList<int32_t> getAxiaData(long probe);
    bool setChannelInformation();
    void uploadGraph_Form_BinFile();
    void cleanAllGraph();
    static int32_t axialSelection(const QString& axis);
    static int32_t axiaTypeSelection(const QString& type);
    static QColor probeColor(int k);

    // Settings and threshold files; the settings file lies in the program
    // folder.
    static QString iniPath();
    void saveIniFile();
    void readIniFile();

    // Wave and point files.
    void saveExternalPositionToBinFile(const QString& path);
    void clearAllGraphRectangleData();

    // View.
    void setXaxis(bool full);

    // Read-only views for tests and the benchmark.
    QCustomPlot* plot() const;
    touchInformationForm* probePanelAt(int k) const { return probePanel[k]; }
    GlobalFunction* settings() const { return settingsPanel; }
    QCPGraph* graphOf(int k) const { return probeGraph[k]; }
    QCPGraph* outlineGraphOf(int k) const { return outlineGraph[k]; }
    bool isTracing() const { return tracing; }
    double keyCount() const { return KeyCount; }
    int32_t samplingPeriodMs() const { return periodMs; }
    int port() const { return cncPort; }
    QByteArray address() const { return cncIp; }
    bool isFileView() const { return fileView; }
    double fileStartKey() const { return binFileStartKey; }
    double fileEndKey() const { return binFileEndKey; }
    double shiftOf(int k) const { return shift[k]; }
    bool panelsVisible() const { return panelsShown; }
    QTimer* samplingTimer() const { return sampleTimer; }
    QTimer* s80WatchTimer() const { return s80Timer; }
    QTimer* thresholdFlushTimer() const { return thresholdTimer; }
    QAction* toolAction(int index) const { return actions.value(index); }

private slots:
    void bracketDataSlot();
    void s80TimeroutSlot();
    void thresholdTimeroutSlot();
    void Start_clicked();
    void Stop_clicked();
    void clearCurve();
    void Instructions_clicked();
    void showSetInfo_clicked();
    void ZeroUnified_clicked();
    void ViewModerate_clicked();
    void equalProportion_clicked();
    void fullDisplay_clicked();
    void SaveBinFile_clicked();
    void readBinFile_clicked();
    void switchDevice_clicked();
    void set_XRange_clicked();
    void developmentModeSignalFunction();
    void leftMoveFunction(int probe);
    void rightMoveFunction(int probe);
    void lockCheckValue1(int mode, long value);
    void lockCheckValue2(int mode, long value);
    void lockCheckValue3(int mode, long value);
    void lockCheckValue4(int mode, long value);
    bool checkAllLockCheckValue();
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void Y_Ch1_clicked();
    void moderation_clicked(bool keep);
    void Zero_clicked();
    void move_ZeroLine();

private:
    struct Lock
    {
        int32_t lockMode = 0;
        int32_t lockValue = 0;
        QList<double> hitTimes;
        QList<int32_t> hitValues;
    };

    void createActions();
    void setupPlot();
    void placePanels();
    QCPAxis* valueAxis(int k) const;
    void createGraph(int k, bool atStart);
    void removeGraph(int k, bool atStart);
    void applyProbeChoices(bool atStart, QList<QCPAxis*>* horizontal, QList<QCPAxis*>* vertical);
    void setLock(int k, int mode, long value);
    static void error(const QString& text);
    static void note(const QString& text);
    QString lastFolder(const QString& group) const;
    void keepFolder(const QString& group, const QString& file);
    QPoint mousePoint(const QMouseEvent* event) const;
    bool insidePlot(const QPoint& p) const;
    bool anyMeasuring() const;
    void currentSpan(double* from, double* to) const;
    // The graph of a probe with points to shift, and the panel's step in
    // seconds; null, said where it has none.
    QCPGraph* shiftTarget(int probe, double* s);
    // Moves every point of the probe's curve by the panel's step, left for
    // a direction of -1 and right for 1, and counts it in the probe's shift.
    void shiftCurve(int probe, int direction);
    void readWaveFile(const QString& name);
    // What a save writes, or false with the words that refuse it.
    bool anyRecorded() const;
    bool loadedToSave(wavefile::Wave* wave, QString* refusal) const;
    bool tracedToSave(wavefile::Wave* wave, QString* refusal) const;
    void showLoaded(const wavefile::Wave& wave, double keyBase);

    Ui::Tracewave* form;
    QCPGraph* probeGraph[kProbes];
    QCPGraph* outlineGraph[2];
    QTimer* sampleTimer = nullptr;
    QTimer* s80Timer = nullptr;
    QTimer* thresholdTimer = nullptr;
    double KeyCount = 0;
    double probeKey[kProbes] = {0, 0, 0, 0};  // key after each probe's last sample
    double scrolledKey = 0;                    // KeyCount when the time axis last scrolled
    double binFileStartKey = 0;
    double binFileEndKey = 0;
    bool fileView = false;
    wavefile::Wave shownFile;  // the loaded file shown, as it was read
    double fileKeyBase = 0;    // the key the loaded file's keys are shown after
    bool fileEdited = false;   // a shift or a clear changed the loaded curves
    int32_t tickCount = 0;
    bool tracing = false;
    bool probeOn[kProbes];
    double refValue[kProbes];
    float refTime = 0;
    bool refPlaced = false;
    QRubberBand* rubberBand = nullptr;
    QPoint bandOrigin;
    QByteArray cncIp;
    int32_t cncPort = kDefaultPort;
    ScopeClient* client = nullptr;
    bool online = false;
    int32_t periodMs = 1;
    QCPItemTracer* mouseTracer = nullptr;
    QCPItemTracer* refTracer = nullptr;
    QFile dataFile;
    QMap<QString, QString> typeTable;
    double shift[kProbes] = {0, 0, 0, 0};
    bool panelsShown = true;
    touchInformationForm* probePanel[kProbes];
    GlobalFunction* settingsPanel = nullptr;
    Lock locks[kProbes];
    QString versionText;
    QList<QAction*> actions;
};
