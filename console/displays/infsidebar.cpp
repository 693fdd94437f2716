/*
 * Translates clicks and typed numbers into signals and keeps the goto history between runs. A
 * clicked item is recognised by its text, first among the pages and then among the groups, so the
 * texts in the form must match the tables here. The history list is the master copy: it is loaded
 * before the completer's model is filled, copied into the model after each entry, and written back
 * in the destructor.
 */
#include "infsidebar.h"

#include "consolefiles.h"
#include "ui_infsidebar.h"

#include <QCompleter>
#include <QSettings>
#include <QStringListModel>

namespace {

// Pairs an item's text with the page number sent in the signal; the number does not depend on the
// position in the table.
struct PageItem
{
    const char* text;
    int pageType;
};

// Matched in this order against the clicked item's text. "3D" has no item.
const PageItem pageItems[] = {{"FTP", 1},  {"Package Files", 2}, {"DNC", 3},      {"3D", 4},         {"VNC", 7},
                              {"Scope", 6}, {"RTCP", 8},         {"Tunebook", 9}, {"Backup CNC", 10}};

const QString historyKey = QStringLiteral("/gotoRecord/");

}  // namespace

InfSideBar::InfSideBar(QWidget* parent) : QDockWidget(parent), ui(new Ui::InfSideBar)
{
    // The group travels in the signal, also through queued connections.
    qRegisterMetaType<VarDisplayTable::VarType>();
    // Also connects the on_... slots by object name, so renaming a widget in the form or a slot
    // here breaks the connection without a compile error.
    ui->setupUi(this);
    // The bar is narrow: a long controller name wraps onto more lines.
    ui->cncName->setWordWrap(true);
    // A name on many lines leaves the tree short enough to scroll: a smaller
    // indentation lets its widest item fit beside the scroll bar.
    ui->treeWidget->setIndentation(kTreeIndentation);
    // The two lists run in parallel: the index of a name here is the index of its type below, so
    // an addition must go to the same place in both.
    m_groupNames = QStringList{"USR",  "MCM",  "REG",  "SYS",  "SYSINF", "COM",   "BUS",
                               "IBIT", "OBIT", "CBIT", "SBIT", "ABIT",   "CNBIT", "TMBIT"};
    m_groupTypes = {VarDisplayTable::USR,   VarDisplayTable::MCM,  VarDisplayTable::REG,    VarDisplayTable::SYS,
                    VarDisplayTable::SYSINF, VarDisplayTable::COM,  VarDisplayTable::BUS,    VarDisplayTable::IBIT,
                    VarDisplayTable::OBIT,  VarDisplayTable::CBIT, VarDisplayTable::SBIT,   VarDisplayTable::ABIT,
                    VarDisplayTable::CNBIT, VarDisplayTable::TMBIT};
    ui->treeWidget->expandAll();
    // The form's tree must have a first top-level item with a child. Marking it here emits no
    // signal.
    QTreeWidgetItem* usr = ui->treeWidget->topLevelItem(0)->child(0);
    setItemMarked(usr, true);
    m_marked = usr;

    loadHistory();
    m_historyModel = new QStringListModel(this);
    // The model holds its own copy of the list, so a later change to m_history shows only after
    // another setStringList().
    m_historyModel->setStringList(m_history);
    m_completer = new QCompleter(this);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setModel(m_historyModel);
    // The popup offers the whole history, whatever has been typed so far.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setMaxVisibleItems(8);
    ui->Goto->setCompleter(m_completer);

    ui->tabWidget->setTabText(ui->tabWidget->indexOf(ui->tab), tr("基本信息"));
    setWindowTitle(tr("侧栏"));
}

InfSideBar::~InfSideBar()
{
    saveHistory();
    delete ui;
}

QString InfSideBar::settingsPath()
{
    return consolefiles::sideBar();
}

void InfSideBar::loadHistory()
{
    const QSettings settings(settingsPath(), QSettings::IniFormat);
    // With nothing saved yet the history starts with the single entry "1".
    m_history = settings.value(historyKey, QStringList{QStringLiteral("1")}).toStringList();
}

void InfSideBar::saveHistory()
{
    // The newest entries come first, so trimming the end drops the oldest: of 103 entries the last
    // three go. The cap is applied only here, so the list can grow longer during a run.
    while (m_history.size() > HistoryCap)
        m_history.removeLast();
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.setValue(historyKey, m_history);
}

void InfSideBar::setIpText(const QString& text)
{
    ui->cncName->setText(text);
    ui->cncName->setToolTip(text);
}

void InfSideBar::setChannel(int channel)
{
    ui->Channel->setText(QString::number(channel));
}

void InfSideBar::setItemMarked(QTreeWidgetItem* item, bool marked)
{
    if (!item)
        return;
    if (marked)
        item->setBackground(0, QBrush(QColor(255, 170, 127, 255), Qt::Dense4Pattern));
    else
        item->setBackground(0, QBrush(QColor(170, 170, 167, 0)));
    item->setForeground(0, QBrush(Qt::black));
}

void InfSideBar::on_treeWidget_itemClicked(QTreeWidgetItem* item, int column)
{
    if (!item)
        return;
    const QString text = item->text(column);
    // The mark moves to whatever item is clicked, even one that matches no page or group and emits
    // nothing. A second click on the marked item skips this step but still emits its signal.
    if (item != m_marked) {
        setItemMarked(m_marked, false);
        setItemMarked(item, true);
        m_marked = item;
    }
    for (const PageItem& page : pageItems) {
        if (text == QLatin1String(page.text)) {
            // A page has no group of its own, so the first one fills the argument: "VNC" emits 7
            // with USR.
            emit onTypeChannged(page.pageType, m_groupTypes.first());
            return;
        }
    }
    const int group = m_groupNames.indexOf(text);
    // Page type 0 stands for the variable groups: "REG" is at index 2 and emits 0 with REG.
    if (group >= 0)
        emit onTypeChannged(0, m_groupTypes.at(group));
}

void InfSideBar::on_Channel_returnPressed()
{
    const QString text = ui->Channel->text();
    // An empty field is ignored, as toInt() would turn it into channel 0.
    if (text.isEmpty())
        return;
    emit onChannelChanged(text.toInt());
}

void InfSideBar::on_Goto_returnPressed()
{
    const QString text = ui->Goto->text().trimmed();
    // The newest entry first, each entry once, so the completer offers it.
    if (!text.isEmpty()) {
        // Removing the entry before putting it in front keeps it unique: entering "1" with the
        // history "5", "1" gives "1", "5".
        m_history.removeAll(text);
        m_history.prepend(text);
        m_historyModel->setStringList(m_history);
    }
    // Emitted for an empty field too, with the value 0, though nothing is then added to the
    // history.
    emit onGotoReturn(ui->Goto->text().toInt());
}
