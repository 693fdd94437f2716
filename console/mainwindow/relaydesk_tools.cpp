// The console as launcher of its sibling programs, host of the Designer
// plug-ins of its "plugin/" folder and caller of the update checker; the
// status bar's message that says what they (and the writes, the reset and
// the MDI transfer) could not do, and the status bar's fit to the window.

#include "relaydesk.h"

#include "freshcheck.h"
#include "labelholder.h"
#include "pluginfolder.h"
#include "relaydeskform.h"
#include "toollauncher.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSizeGrip>
#include <QStatusBar>
#include <QToolTip>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <iterator>

namespace {
// The status labels that step aside, whole, when the window leaves them no
// room, first to last: those that never change (the empty one, the
// version), the transfer rates, the key code and scan time, the poll rate.
// The connection (0) and the online state (1) always show.
constexpr int kGiveWay[] = {5, 6, 3, 2, 8, 7, 4};

// The width a label gives a line of text.
int lineWidth(const QFontMetrics& metrics, const QString& line)
{
    return metrics.boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), Qt::TextSingleLine, line).width();
}
}  // namespace

// The widget that stands for a status label in the bar: the label, or the
// holder that keeps a polled label's size steady.
static QWidget* statusSlot(QLabel* label)
{
    QWidget* parent = label->parentWidget();
    return qobject_cast<LabelHolder*>(parent) ? parent : label;
}

void Relaydesk::setUpTools()
{
    const struct
    {
        QAction* action;
        const char* program;
    } tools[] = {{ui->actionTcp_Server, "quayhost"},     {ui->actionTcp_Client, "quaycall"},
                 {ui->actionRs232, "serialnook"},        {ui->actionEditor, "millscript"},
                 {ui->actionTcpLog_2, "rampprobe"},      {ui->actionRegbridge, "regbridge"},
                 {ui->actionNewModbusConfig, "regrunner"}, {ui->actionIOTConfig, "cloudtune"},
                 {ui->actionFileEncryption, "shroudkit"}, {ui->actionCncOperationRecord, "datasluice"}};
    for (const auto& tool : tools) {
        const QString program = QLatin1String(tool.program);
        connect(tool.action, &QAction::triggered, this, [this, program] { launchTool(program); });
    }
    connect(ui->actionVersion, &QAction::triggered, this, &Relaydesk::on_actionVersion_toggled);
    // The status bar's labels are all permanent and leave a temporary
    // message no room: launch and plug-in messages get a label of their own.
    toolMessage = new QLabel(this);
    toolMessage->setObjectName(QStringLiteral("toolMessage"));
    // Its text never sizes the bar: fitStatusLabels() gives it its room, and
    // the text is cut to what it got.
    toolMessage->setSizePolicy(QSizePolicy::Ignored, toolMessage->sizePolicy().verticalPolicy());
    toolMessage->setMinimumWidth(1);
    // Its text keeps clear of its frame on both sides, inside the room it
    // measures (a label's own indent is not).
    toolMessage->setIndent(0);
    toolMessage->setContentsMargins(kMessagePadding, 0, kMessagePadding, 0);
    toolMessage->installEventFilter(this);
    ui->statusBar->addPermanentWidget(toolMessage, kMessageStretch);
    // The labels' shares follow the window's width. What the status bar
    // needs beside its widgets (spacing, size grip) is measured once here.
    int widgetsWidth = toolMessage->minimumWidth();
    for (QLabel* label : statusLabels)
        widgetsWidth += statusSlot(label)->minimumSizeHint().width();
    for (const QBoxLayout* box : ui->statusBar->findChildren<QBoxLayout*>()) {
        if (box->indexOf(toolMessage) >= 0)
            statusBarSpacing = box->spacing();
    }
    // The labels and the message, all shown here, have a gap between each two.
    statusBarMargins = ui->statusBar->minimumSizeHint().width() - widgetsWidth - kStatusLabelCount * statusBarSpacing;
    // The size grip is shown only with the window, and is left out above.
    if (auto* grip = ui->statusBar->findChild<QSizeGrip*>())
        statusBarMargins += grip->sizeHint().width() + kSizeGripSpacing;
    // The window's width is the user's (or the screen's): the labels fit
    // into it, it never grows for them.
    ui->statusBar->setMinimumWidth(1);
    ui->statusBar->installEventFilter(this);
    fitStatusLabels();
    toolMessageTimer.setSingleShot(true);
    connect(&toolMessageTimer, &QTimer::timeout, toolMessage, [this] { showToolMessage(QString()); });
}

void Relaydesk::launchTool(const QString& program)
{
    const QString message = toollauncher::start(toolProcess, program);
    if (!message.isEmpty())
        showToolMessage(message);
}

QString Relaydesk::toolMessageText() const
{
    return toolMessage->text();
}

QString Relaydesk::toolMessageDetail() const
{
    return toolMessage->toolTip();
}

void Relaydesk::showToolMessage(const QString& text, const QString& detail)
{
    showWords(text.isEmpty() ? QList<Word>() : QList<Word>{{About::Tool, text}}, detail);
}

void Relaydesk::showWords(const QList<Word>& words, const QString& detail)
{
    setMessage(words, detail);
    if (words.isEmpty())
        toolMessageTimer.stop();
    else
        toolMessageTimer.start(kToolMessageMs);
}

void Relaydesk::forgetWords(const QList<About>& about)
{
    QList<Word> kept;
    for (const Word& word : qAsConst(shownWords)) {
        if (!about.contains(word.about))
            kept.append(word);
    }
    if (kept.size() == shownWords.size())
        return;
    setMessage(kept, QString());
    if (kept.isEmpty())
        toolMessageTimer.stop();
}

void Relaydesk::setMessage(const QList<Word>& words, const QString& detail)
{
    shownWords = words;
    QStringList lines;
    for (const Word& word : words)
        lines.append(word.text);
    // All of them, one a line; the bar has the height of one.
    toolMessage->setToolTip(detail.isEmpty() ? lines.join(QLatin1Char('\n')) : detail);
    fitStatusLabels();
    showMessageLine();
}

QString Relaydesk::messageLine(const QString& first) const
{
    if (shownWords.size() < 2)
        return first;
    return tr("%1 (+%2 more)").arg(first, QString::number(shownWords.size() - 1));
}

void Relaydesk::showMessageLine()
{
    const QString first = shownWords.isEmpty() ? QString() : shownWords.first().text;
    QString line = messageLine(first);
    // Laid out, the first word is cut with "…" to the room the bar gave the
    // message, so that the count of the others stays in sight.
    const int room = toolMessage->contentsRect().width();
    const QFontMetrics metrics = toolMessage->fontMetrics();
    if (toolMessage->isVisible() && lineWidth(metrics, line) > room) {
        const int others = lineWidth(metrics, messageLine(QString()));
        line = messageLine(metrics.elidedText(first, Qt::ElideRight, qMax(0, room - others)));
    }
    toolMessage->setText(line);
}

void Relaydesk::fitStatusLabels()
{
    // The connection and the online state keep their text's width, the
    // message what its line needs of what is left; then each other label
    // in turn, while there is room for it whole.
    const QFontMetrics metrics = toolMessage->fontMetrics();
    int room = ui->statusBar->width() - statusBarMargins;
    for (int shown : {0, 1})
        room -= statusSlot(statusLabels[shown])->minimumSizeHint().width() + statusBarSpacing;
    int message = 1;
    if (!shownWords.isEmpty()) {
        const int frame = toolMessage->width() - toolMessage->contentsRect().width();
        const int line = lineWidth(metrics, messageLine(shownWords.first().text)) + frame;
        message = qBound(1, line, room);
    }
    toolMessage->setMinimumWidth(message);
    room -= message;
    bool fits = true;
    for (auto index = std::rbegin(kGiveWay); index != std::rend(kGiveWay); ++index) {
        QWidget* slot = statusSlot(statusLabels[*index]);
        const int width = slot->minimumSizeHint().width() + statusBarSpacing;
        fits = fits && width <= room;
        if (fits)
            room -= width;
        if (slot->isHidden() == fits)
            slot->setVisible(fits);
    }
}

bool Relaydesk::eventFilter(QObject* watched, QEvent* event)
{
    // A label's new text asks the bar for a layout: the fit comes first.
    if (watched == ui->statusBar && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        fitStatusLabels();
    // A message set before the window first showed had its size, but was
    // not yet shown, at its last resize.
    if (watched == toolMessage && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        showMessageLine();
    // A touch panel has no hover to show the tool tip: a tap shows it. The
    // tap goes no further, where the tip would take it for a click away.
    if (watched == toolMessage && event->type() == QEvent::MouseButtonRelease && !shownWords.isEmpty()) {
        QToolTip::showText(toolMessage->mapToGlobal(QPoint()), toolMessage->toolTip(), toolMessage);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void Relaydesk::loadPlugins(QWidget* parent)
{
    QList<pluginfolder::Skipped> skipped;
    QList<QAction*> actions;
    for (QDesignerCustomWidgetInterface* plugin : pluginfolder::load(pluginfolder::path(), &skipped)) {
        QWidget* widget = plugin->createWidget(parent);
        pluginWidgets.append(widget);
        auto* action = new QAction(plugin->icon(), plugin->name(), nullptr);
        action->setToolTip(plugin->toolTip());
        action->setWhatsThis(plugin->whatsThis());
        connect(action, &QAction::triggered, widget, &QWidget::show);
        actions.append(action);
    }
    if (!skipped.isEmpty()) {
        QStringList names;
        QStringList reasons;
        for (const pluginfolder::Skipped& file : qAsConst(skipped)) {
            names << file.file;
            reasons << file.file + QStringLiteral(": ") + file.reason;
        }
        qWarning("plug-ins skipped: %s", qPrintable(reasons.join(QStringLiteral("; "))));
        // The status bar has room for the names; the tool tip tells why.
        showToolMessage(tr("Plug-ins skipped: %1").arg(names.join(QStringLiteral(", "))),
                        reasons.join(QLatin1Char('\n')));
    }
    if (actions.isEmpty())
        return;
    QMenu* menu = ui->menuBar->addMenu(tr("插件"));
    menu->setObjectName(QStringLiteral("menuPlugins"));
    for (QAction* action : actions) {
        // The menu owns its actions; the widgets are deleted with the window.
        action->setParent(menu);
        menu->addAction(action);
    }
}

void Relaydesk::on_actionVersion_toggled()
{
    checkForUpdate();
}

void Relaydesk::checkForUpdate()
{
    if (!updateChecker)
        updateChecker = new Freshcheck;
    if (updateChecker->checkUpdate(QStringLiteral("Relaydesk"), QStringLiteral("1.1.0"), false))
        qDebug("有新版本更新");
    else
        qDebug("没有新版本更新");
}
