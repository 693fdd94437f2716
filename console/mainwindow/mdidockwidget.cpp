/*
 * Keeps editor tabs in step with a list of names and paths, and hands the current tab's text out
 * in pieces. Tab 0 is the fixed MDI.cnc and has no list entry, so tab i goes with m_tabList[i -
 * 1], and an insert, removal or rename has to touch both. GO fills m_pending and emits mdiGo;
 * takeMdiChunk then serves the pieces and endMdiTransfer frees the button. Saves the user asks for
 * go through saveTab, which leaves the outcome as properties on the editor, where updateNote finds
 * it for the line under the tabs.
 */
#include "mdidockwidget.h"

#include "programdir.h"
#include "textshaper.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>

const char* const MDIDockWidget::kTabGroup = "/mdiInformation/";

namespace {

// Why an editor's last save failed, kept on the editor; empty once a save
// succeeds or the file is opened again.
const char* const kSaveError = "mdiSaveError";
// What the last write of an editor's file that succeeded still has to say,
// naming the file; kept until the file is written or opened again.
const char* const kSaveNote = "mdiSaveNote";

// Holds any text: offered when a file's own encoding cannot.
const QByteArray kUtf8("UTF-8");

QString baseName(const QString& path)
{
    return QFileInfo(path).baseName();
}

QString shownPath(const Textshaper* editor)
{
    return QDir::toNativeSeparators(editor->filePath());
}

}  // namespace

MDIDockWidget::MDIDockWidget(QWidget* parent) : QDockWidget(parent)
{
    setObjectName(QStringLiteral("MDIDockWidget"));
    setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    setMinimumSize(265, 300);
    m_lastFolder = cnc::programDir();

    auto* box = new QGroupBox(this);
    box->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(box);
    m_add = new QPushButton(tr("添加页"), box);
    m_add->setObjectName(QStringLiteral("add"));
    m_add->setMaximumHeight(30);
    m_remove = new QPushButton(tr("删除当前页"), box);
    m_remove->setObjectName(QStringLiteral("remove"));
    m_remove->setMaximumHeight(30);
    m_tabs = new QTabWidget(box);
    m_tabs->setObjectName(QStringLiteral("tabWidget"));
    m_tabs->setStyleSheet(QStringLiteral("QTabBar::scroller {width:30}"));
    connect(m_tabs, &QTabWidget::tabBarDoubleClicked, this, &MDIDockWidget::reNameMdi);
    m_go = new QPushButton(QStringLiteral("GO"), box);
    m_go->setObjectName(QStringLiteral("MDIGo"));
    QFont goFont = m_go->font();
    goFont.setBold(true);
    goFont.setPointSize(17);
    m_go->setFont(goFont);
    m_go->setMinimumSize(71, 27);
    m_note = new QLabel(box);
    m_note->setObjectName(QStringLiteral("saveNote"));
    m_note->setWordWrap(true);
    m_note->setStyleSheet(QStringLiteral("color:rgb(200, 0, 0)"));
    m_note->hide();
    // m_note must exist by now: inserting the first tab below already changes the current tab and
    // runs updateNote.
    connect(m_tabs, &QTabWidget::currentChanged, this, &MDIDockWidget::updateNote);
    grid->addWidget(m_add, 0, 0, 1, 20);
    grid->addWidget(m_remove, 1, 0, 1, 20);
    grid->addWidget(m_tabs, 2, 0, 20, 20);
    grid->addWidget(m_note, 22, 0, 1, 20);
    grid->addWidget(m_go, 23, 0, 1, 20);
    grid->setColumnStretch(0, 1);
    setWidget(box);
    setWindowTitle(tr("控制输入"));
    // Binds on_add_clicked, on_remove_clicked and on_MDIGo_clicked through the object names set
    // above. It must run after the buttons exist, and changing an object name cuts its button off
    // from its slot.
    QMetaObject::connectSlotsByName(this);

    Textshaper* mdi = newEditor();
    m_tabs->insertTab(0, mdi, QStringLiteral("MDI"));
    openInTab(0, cnc::programDir() + QStringLiteral("/MDI.cnc"));
    loadTabs(settingsFile(), QLatin1String(kTabGroup));
}

MDIDockWidget::~MDIDockWidget()
{
    saveTabs(settingsFile(), QLatin1String(kTabGroup));
    while (m_tabs->count() > 0) {
        Textshaper* editor = editorAt(0);
        saveIfEdited(editor);
        // removeTab takes the page out of the widget without deleting it, hence the separate
        // delete.
        m_tabs->removeTab(0);
        delete editor;
    }
}

QString MDIDockWidget::settingsFile() const
{
    return cnc::programDir() + QStringLiteral("/dialogProtocol.ini");
}

Textshaper* MDIDockWidget::newEditor()
{
    auto* editor = new Textshaper(this);
    editor->setStyleSheet(QStringLiteral("selection-color:rgb(241, 70, 62)"));
    editor->installEventFilter(this);
    return editor;
}

// Gives null for an index without a tab, such as the current index of -1 once the last tab is
// gone; updateNote and GO check for that.
Textshaper* MDIDockWidget::editorAt(int index) const
{
    return qobject_cast<Textshaper*>(m_tabs->widget(index));
}

void MDIDockWidget::openInTab(int index, const QString& path)
{
    Textshaper* editor = editorAt(index);
    editor->openFile(path);
    // The editor now shows the file afresh, so what earlier saves had to say no longer applies.
    editor->setProperty(kSaveError, QString());
    editor->setProperty(kSaveNote, QString());
    // A file the editor would not give back unchanged is shown read-only.
    m_tabs->setTabToolTip(index, editor->isReadOnly() ? tr("只读：%1").arg(editor->errorString()) : path);
    updateNote();
}

bool MDIDockWidget::saveIfEdited(Textshaper* editor)
{
    // A file keeps its bytes unless the user changed its text.
    if (!editor->isEdited())
        return true;
    return editor->saveFile(QString());
}

bool MDIDockWidget::saveTab(Textshaper* editor, const QByteArray& codec)
{
    // Asked before the save, because afterwards isEdited may no longer tell whether this call had
    // anything to write.
    const bool writes = !codec.isEmpty() || editor->isEdited();
    const bool saved = codec.isEmpty() ? saveIfEdited(editor) : editor->saveFileIn(codec);
    // A saved tab can still have an error string: that is a remark on a successful write and goes
    // into kSaveNote below. An unedited tab counts as saved but writes nothing, so the note of its
    // last real write stays.
    editor->setProperty(kSaveError, saved ? QString() : editor->errorString());
    if (saved && writes)
        editor->setProperty(kSaveNote, editor->errorString().isEmpty()
                                           ? QString()
                                           : tr("已保存 %1：%2").arg(shownPath(editor), editor->errorString()));
    updateNote();
    return saved;
}

// Reads the editor's current error string, so call it right after the failed saveTab, before
// anything else is done with that editor.
void MDIDockWidget::tellSaveFailed(Textshaper* editor)
{
    QMessageBox box(QMessageBox::Warning, tr("保存失败"), tr("%1 未保存：%2").arg(shownPath(editor), editor->errorString()),
                    QMessageBox::Ok, this);
    box.setInformativeText(tr("修改仍保留在页中。"));
    box.exec();
}

// One line has to serve three messages, so the first that applies wins: the read-only reason, then
// the last save error, then the remark on the last write. Without a current tab the text is empty
// and the label hides.
void MDIDockWidget::updateNote()
{
    const int index = m_tabs->currentIndex();
    const Textshaper* editor = editorAt(index);
    QString text;
    if (editor && editor->isReadOnly())
        text = m_tabs->tabToolTip(index);  // the reason, as openInTab put it
    else if (editor && !editor->property(kSaveError).toString().isEmpty())
        text = tr("未保存：%1").arg(editor->property(kSaveError).toString());
    else if (editor)
        text = editor->property(kSaveNote).toString();
    m_note->setText(text);
    m_note->setVisible(!text.isEmpty());
}

bool MDIDockWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Ctrl+S in a tab saves it as GO does and says when it could not; the
    // editor's own save shortcut is overridden.
    const bool key = event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress;
    // Other event types leave this null, which also guards the cast to QKeyEvent in the next test.
    auto* editor = key ? qobject_cast<Textshaper*>(watched) : nullptr;
    if (!editor || !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Save))
        return QDockWidget::eventFilter(watched, event);
    // Accepting the ShortcutOverride makes Qt deliver the keys as an ordinary KeyPress instead of
    // triggering a shortcut. Only that KeyPress saves, so one Ctrl+S writes once.
    event->accept();
    if (event->type() == QEvent::KeyPress && !saveTab(editor))
        tellSaveFailed(editor);
    return true;
}

bool MDIDockWidget::saveBeforeClose()
{
    // Discarded edits are dropped only once no question was cancelled.
    QList<Textshaper*> discarded;
    for (int i = 0; i < m_tabs->count(); ++i) {
        Textshaper* editor = editorAt(i);
        bool settled = saveTab(editor);
        // Asks again until the tab is settled: a UTF-8 save that fails too brings the question
        // back with its new error text.
        while (!settled) {
            m_tabs->setCurrentIndex(i);
            QMessageBox box(QMessageBox::Warning, tr("未保存的修改"),
                            tr("%1 的修改未能保存：%2").arg(shownPath(editor), editor->errorString()),
                            QMessageBox::Discard | QMessageBox::Cancel, this);
            // Another encoding helps only when the present one cannot hold the text; after other
            // failures the choice is to discard or cancel.
            if (!editor->encodingHoldsText()) {
                box.addButton(QMessageBox::Save)->setText(tr("以 UTF-8 保存"));
                box.setInformativeText(tr("以 UTF-8 保存会改变文件的编码（现为 %1）。")
                                           .arg(QString::fromLatin1(editor->codecName())));
            }
            box.button(QMessageBox::Discard)->setText(tr("放弃修改"));
            box.button(QMessageBox::Cancel)->setText(tr("取消"));
            box.setDefaultButton(QMessageBox::Cancel);
            const int answer = box.exec();
            if (answer == QMessageBox::Save) {
                settled = saveTab(editor, kUtf8);
            } else if (answer == QMessageBox::Discard) {
                // Only noted for now. If tab 1 is discarded and tab 2 then cancelled, the return
                // below skips the reopening and tab 1 still has its edit.
                discarded << editor;
                settled = true;
            } else {
                return false;
            }
        }
    }
    // The tab shows its file again, and nothing of the edit is written.
    for (Textshaper* editor : qAsConst(discarded))
        openInTab(m_tabs->indexOf(editor), editor->filePath());
    return true;
}

void MDIDockWidget::loadTabs(const QString& file, const QString& group)
{
    while (m_tabs->count() > 1) {
        // Always index 1: each removal moves the later tabs down by one, and tab 0 stays.
        Textshaper* editor = editorAt(1);
        saveIfEdited(editor);
        m_tabs->removeTab(1);
        delete editor;
    }
    QSettings s(file, QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    s.beginGroup(group);
    const QStringList keys = s.childKeys();
    for (int i = 0; i < keys.size(); ++i) {
        // An entry is "path;name" or just a path: "D:/a.cnc;Part" opens D:/a.cnc in a tab called
        // Part, while "D:/a.cnc" alone gets the tab name a.
        const QStringList parts = s.value(keys.at(i)).toString().split(QLatin1Char(';'));
        const QString path = parts.at(0);
        const QString name = parts.size() >= 2 ? parts.at(1) : baseName(path);
        m_tabList.append({name, path});
        Textshaper* editor = newEditor();
        // Entry i goes to tab i + 1, behind the fixed MDI tab.
        m_tabs->insertTab(i + 1, editor, name);
        openInTab(i + 1, path);
        m_lastFolder = path;
    }
}

void MDIDockWidget::saveTabs(const QString& file, const QString& group) const
{
    QSettings s(file, QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    // Clears the old entries first; otherwise going from three tabs to two would leave display2 in
    // the file, and the removed tab would return at the next load.
    s.remove(group);
    s.beginGroup(group);
    for (int i = 0; i < m_tabList.size(); ++i) {
        const QString& name = m_tabList.at(i).first;
        QString value = m_tabList.at(i).second;
        // A name containing the separator would be cut apart on loading, so it is left out and the
        // tab comes back under its file's base name.
        if (!name.isEmpty() && !name.contains(QLatin1Char(';')))
            value += QLatin1Char(';') + name;
        s.setValue(QStringLiteral("display%1").arg(i), value);
    }
    s.endGroup();
    s.sync();
}

// Cuts by bytes, not characters: 700 pending bytes come out as 300, 300 and 100, then as an empty
// array. A UTF-8 character of several bytes may be split between two pieces.
QByteArray MDIDockWidget::takeMdiChunk()
{
    const QByteArray piece = m_pending.left(kChunkSize);
    m_pending.remove(0, piece.size());
    return piece;
}

// Also drops what was not yet taken, so a transfer can be ended at any point.
void MDIDockWidget::endMdiTransfer()
{
    m_pending.clear();
    m_go->setEnabled(true);
}

void MDIDockWidget::on_MDIGo_clicked()
{
    // Text still pending belongs to a running transfer and must not be replaced. After the last
    // piece is taken m_pending is empty, and until endMdiTransfer it is the disabled button that
    // holds off another GO.
    if (!m_pending.isEmpty())
        return;
    Textshaper* editor = editorAt(m_tabs->currentIndex());
    bool saved = true;
    if (editor) {
        m_pending = editor->document()->toPlainText().toUtf8();
        saved = saveTab(editor);
    }
    if (!m_pending.isEmpty()) {
        // Disabled before the signal, so that a slot ending the transfer at once has the last word
        // on the button.
        m_go->setEnabled(false);
        emit mdiGo();
    }
    // The text goes as the editor shows it; the user learns that its file
    // is still the old one.
    if (!saved)
        tellSaveFailed(editor);
}

void MDIDockWidget::on_add_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open File"), m_lastFolder,
                                                      tr("Images (*.cnc *.mdi *.dnc)"));
    m_lastFolder = path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
    if (path.isEmpty())
        return;
    const int idx = qMax(0, m_tabs->currentIndex());
    const QString name = baseName(path);
    // The new tab goes to the right of the current one: with tab 2 current, the entry goes to list
    // index 2 and the editor to tab 3.
    m_tabList.insert(idx, {name, path});
    Textshaper* editor = newEditor();
    m_tabs->insertTab(idx + 1, editor, name);
    openInTab(idx + 1, path);
    m_tabs->setCurrentIndex(idx + 1);
    saveTabs(settingsFile(), QLatin1String(kTabGroup));
}

void MDIDockWidget::on_remove_clicked()
{
    QMessageBox box(QMessageBox::Question, tr("提示"), tr("确实要删除吗?"), QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton(tr("是"), QMessageBox::YesRole);
    box.addButton(tr("取消"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() != yes)
        return;
    const int idx = m_tabs->currentIndex();
    // The MDI tab has no list entry and cannot be removed; -1 means there is no tab.
    if (idx <= 0)
        return;
    // Deleting the page also takes its tab out of the tab widget.
    delete editorAt(idx);
    m_tabList.removeAt(idx - 1);
    setMinimumWidth(178);
    saveTabs(settingsFile(), QLatin1String(kTabGroup));
}

void MDIDockWidget::reNameMdi(int index)
{
    // Covers the fixed MDI tab and a double click beside the tabs, which Qt reports as -1.
    if (index < 1)
        return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, tr("重命名"), tr("请输入名称："), QLineEdit::Normal,
                                               m_tabs->tabText(index), &ok);
    if (!ok)
        return;
    // Starts at 0, so the fixed tab's name is taken as well.
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (m_tabs->tabText(i) == name) {
            QMessageBox::information(this, tr("警告"), tr("重命名失败，设定重名！"), QMessageBox::Ok);
            return;
        }
    }
    m_tabs->setTabText(index, name);
    m_tabList[index - 1].first = name;
    saveTabs(settingsFile(), QLatin1String(kTabGroup));
}
