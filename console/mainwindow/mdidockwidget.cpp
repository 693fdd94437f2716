#include "mdidockwidget.h"

#include "programdir.h"
#include "textshaper.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>

const char* const MDIDockWidget::kTabGroup = "/mdiInformation/";

namespace {

QString baseName(const QString& path)
{
    return QFileInfo(path).baseName();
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
    grid->addWidget(m_add, 0, 0, 1, 20);
    grid->addWidget(m_remove, 1, 0, 1, 20);
    grid->addWidget(m_tabs, 2, 0, 20, 20);
    grid->addWidget(m_go, 22, 0, 1, 20);
    grid->setColumnStretch(0, 1);
    setWidget(box);
    setWindowTitle(tr("控制输入"));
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
    return editor;
}

Textshaper* MDIDockWidget::editorAt(int index) const
{
    return qobject_cast<Textshaper*>(m_tabs->widget(index));
}

void MDIDockWidget::openInTab(int index, const QString& path)
{
    Textshaper* editor = editorAt(index);
    editor->openFile(path);
    // A file the editor would not give back unchanged is shown read-only.
    m_tabs->setTabToolTip(index, editor->isReadOnly() ? tr("只读：%1").arg(editor->errorString()) : path);
}

bool MDIDockWidget::saveIfEdited(Textshaper* editor)
{
    // A file keeps its bytes unless the user changed its text.
    if (!editor->isEdited())
        return true;
    return editor->saveFile(QString());
}

void MDIDockWidget::loadTabs(const QString& file, const QString& group)
{
    while (m_tabs->count() > 1) {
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
        const QStringList parts = s.value(keys.at(i)).toString().split(QLatin1Char(';'));
        const QString path = parts.at(0);
        const QString name = parts.size() >= 2 ? parts.at(1) : baseName(path);
        m_tabList.append({name, path});
        Textshaper* editor = newEditor();
        m_tabs->insertTab(i + 1, editor, name);
        openInTab(i + 1, path);
        m_lastFolder = path;
    }
}

void MDIDockWidget::saveTabs(const QString& file, const QString& group) const
{
    QSettings s(file, QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    s.remove(group);
    s.beginGroup(group);
    for (int i = 0; i < m_tabList.size(); ++i) {
        const QString& name = m_tabList.at(i).first;
        QString value = m_tabList.at(i).second;
        if (!name.isEmpty() && !name.contains(QLatin1Char(';')))
            value += QLatin1Char(';') + name;
        s.setValue(QStringLiteral("display%1").arg(i), value);
    }
    s.endGroup();
    s.sync();
}

QByteArray MDIDockWidget::takeMdiChunk()
{
    const QByteArray piece = m_pending.left(kChunkSize);
    m_pending.remove(0, piece.size());
    return piece;
}

void MDIDockWidget::endMdiTransfer()
{
    m_pending.clear();
    m_go->setEnabled(true);
}

void MDIDockWidget::on_MDIGo_clicked()
{
    if (!m_pending.isEmpty())
        return;
    if (Textshaper* editor = editorAt(m_tabs->currentIndex())) {
        m_pending = editor->document()->toPlainText().toUtf8();
        saveIfEdited(editor);
    }
    if (!m_pending.isEmpty()) {
        m_go->setEnabled(false);
        emit mdiGo();
    }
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
    if (idx <= 0)
        return;
    delete editorAt(idx);
    m_tabList.removeAt(idx - 1);
    setMinimumWidth(178);
    saveTabs(settingsFile(), QLatin1String(kTabGroup));
}

void MDIDockWidget::reNameMdi(int index)
{
    if (index < 1)
        return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, tr("重命名"), tr("请输入名称："), QLineEdit::Normal,
                                               m_tabs->tabText(index), &ok);
    if (!ok)
        return;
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
