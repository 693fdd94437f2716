// The console as launcher of its sibling programs, host of the Designer
// plug-ins of its "plugin/" folder and caller of the update checker.

#include "relaydesk.h"

#include "freshcheck.h"
#include "labelholder.h"
#include "pluginfolder.h"
#include "relaydeskform.h"
#include "toollauncher.h"

#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSizeGrip>
#include <QStatusBar>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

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
    // A long message must not widen the window.
    toolMessage->setMinimumWidth(1);
    ui->statusBar->addPermanentWidget(toolMessage, kMessageStretch);
    // The labels' shares follow the window's width. What the status bar
    // needs beside its widgets (spacing, size grip) is measured once here.
    int widgetsWidth = toolMessage->minimumWidth();
    for (QLabel* label : statusLabels)
        widgetsWidth += statusSlot(label)->minimumSizeHint().width();
    statusBarMargins = ui->statusBar->minimumSizeHint().width() - widgetsWidth;
    // The size grip is shown only with the window, and is left out above.
    if (auto* grip = ui->statusBar->findChild<QSizeGrip*>())
        statusBarMargins += grip->sizeHint().width() + kSizeGripSpacing;
    ui->statusBar->installEventFilter(this);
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
    // One line each: joined on one line, the message ran past its room and
    // the status bar cut the later ones.
    const QString text = lines.join(QLatin1Char('\n'));
    // A message cut by the window's edge is whole in the tool tip.
    toolMessage->setText(text);
    toolMessage->setToolTip(detail.isEmpty() ? text : detail);
    // The message keeps the room its widest line needs, up to a limit.
    toolMessage->setMinimumWidth(qBound(1, toolMessage->sizeHint().width(), kMessageMaxWidth));
    fitStatusLabels();
}

void Relaydesk::fitStatusLabels()
{
    // Each label needs its text's width; in a window too narrow for them and
    // a message, each gives up room in proportion to its width.
    int labelsWidth = 0;
    for (QLabel* label : statusLabels) {
        label->setMinimumWidth(0);
        statusSlot(label)->setMinimumWidth(0);
        labelsWidth += statusSlot(label)->sizeHint().width();
    }
    const int missing = labelsWidth + toolMessage->minimumWidth() + statusBarMargins - ui->statusBar->width();
    if (toolMessage->text().isEmpty() || missing <= 0 || labelsWidth <= 0)
        return;
    for (QLabel* label : statusLabels) {
        const int width = statusSlot(label)->sizeHint().width();
        const int minimum = qMax(1, width - (missing * width + labelsWidth - 1) / labelsWidth);
        label->setMinimumWidth(minimum);
        statusSlot(label)->setMinimumWidth(minimum);
    }
}

bool Relaydesk::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->statusBar && event->type() == QEvent::Resize && !toolMessage->text().isEmpty())
        fitStatusLabels();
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
