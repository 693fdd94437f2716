// The variable table's right-click menu: page layout choices and the page
// operations that the main window turns into controller writes.

#include "vardisplaytable.h"
#include "visiblecolumnsettingdialog.h"

#include <QAction>
#include <QCursor>
#include <QHeaderView>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>

#include <climits>

namespace {
// The clock handshake's first variable (120000) and the clear-all target
// (120135) as COM indexes.
constexpr int kClockComIndex = 50000;
constexpr int kClearAllComIndex = 50135;
}  // namespace

void VarDisplayTable::mousePressEvent(QMouseEvent* event)
{
    // Only the word groups USR to COM get the menu; a right click on a bit page takes the normal
    // table path.
    if (event->button() == Qt::RightButton && m_varType >= USR && m_varType <= COM) {
        settingsMenu(event->pos());
        event->accept();
        return;
    }
    QTableWidget::mousePressEvent(event);
}

// The caller owns the returned menu and deletes it after use; the parent is only a fallback that
// frees it with the table.
QMenu* VarDisplayTable::buildSettingsMenu()
{
    auto* menu = new QMenu(this);
    menu->addAction(tr("设置显示行数"), this, &VarDisplayTable::setVarTableRowCnt);
    menu->addAction(tr("设置字体大小"), this, &VarDisplayTable::setPointSize);
    menu->addSeparator();
    menu->addAction(tr("清零当前页变数"), this, &VarDisplayTable::clearVars);
    menu->addAction(tr("设置当前页变数为"), this, &VarDisplayTable::clearVarsWhith);
    menu->addAction(tr("更新系统时间为当前时间"), this, &VarDisplayTable::syncCncDateTime);
    menu->addSeparator();
    menu->addAction(tr("全清"), this, &VarDisplayTable::clearCncAll);
    menu->addSeparator();
    menu->addAction(tr("设置显示列数"), this, &VarDisplayTable::setVisibleColumn);
    QAction* alternate = menu->addAction(tr("交替显示行颜色"));
    alternate->setCheckable(true);
    alternate->setChecked(m_alternatingRowColors);
    connect(alternate, &QAction::toggled, this, &VarDisplayTable::setEnAlternatingRowColors);
    return menu;
}

void VarDisplayTable::settingsMenu(QPoint)
{
    QMenu* menu = buildSettingsMenu();
    // exec() returns when the menu has closed and the chosen action has run, so the menu can be
    // deleted right after it.
    menu->exec(QCursor::pos());
    delete menu;
}

void VarDisplayTable::setVarTableRowCnt()
{
    QInputDialog dialog;
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setWindowTitle(tr("输入变量显示行数"));
    dialog.setLabelText(tr("行数："));
    dialog.setOkButtonText(tr("确定"));
    dialog.setCancelButtonText(tr("取消"));
    dialog.setIntRange(MinRows, MaxRows);
    dialog.setIntValue(m_rowsSetting);
    dialog.move(QCursor::pos());
    // An unchanged number skips the rebuild, which would empty the value cells until the next
    // reply.
    if (dialog.exec() != QDialog::Accepted || dialog.intValue() == m_rowsSetting)
        return;
    m_rowsSetting = dialog.intValue();
    rebuild();
}

void VarDisplayTable::setPointSize()
{
    // On cancel getInt() returns the value passed in, so the size stays and rebuild() merely
    // renews the page. A new size changes the layout key, and the cells are made again.
    m_pointSize = QInputDialog::getInt(this, tr("输入字体大小："), tr("字体大小"), m_pointSize, MinPointSize,
                                       MaxPointSize, 1);
    QFont headerFont = horizontalHeader()->font();
    headerFont.setWeight(75);
    headerFont.setPointSize(m_pointSize);
    horizontalHeader()->setFont(headerFont);
    verticalHeader()->setFont(headerFont);
    setFont(tableFont(typeClass(m_varType) == 2));
    rebuild();
}

void VarDisplayTable::clearVars()
{
    emit clearPageVars(0);
}

void VarDisplayTable::clearVarsWhith()
{
    bool ok = false;
    // The last accepted value is offered again. The range leaves out INT_MIN, and a cancel emits
    // nothing, which the ok flag tells apart from an entered 0.
    const int value = QInputDialog::getInt(this, tr("输入需设置的值"), tr("当前页变数设置为:"), m_varSetValue,
                                           -INT_MAX, INT_MAX, 1, &ok);
    if (!ok)
        return;
    m_varSetValue = value;
    emit clearPageVars(value);
}

void VarDisplayTable::setVisibleColumn()
{
    auto* dialog = new VisibleColumnSettingDialog(m_visibleColumnFlag, this);
    // Each change signalled by the dialog is applied to the table at once, so saveSettings() after
    // exec() stores the flag the last signal left.
    connect(dialog, &VisibleColumnSettingDialog::visiableColumnChanged, this,
            &VarDisplayTable::setVisibleColumnFlag);
    dialog->exec();
    saveSettings();
    delete dialog;
}

void VarDisplayTable::syncCncDateTime()
{
    // The group must change first, because gotoVar() limits the index to the current group: with
    // 20 rows, 50000 would end at 9980 in USR. The signal goes out last, when the page already
    // starts at the clock variables.
    setVarType(COM);
    gotoVar(kClockComIndex);
    emit setDateTime();
}

void VarDisplayTable::clearCncAll()
{
    QMessageBox box(QMessageBox::Warning, tr("警告"), tr("确定全清系统"), QMessageBox::Ok | QMessageBox::Cancel);
    // Cancel is the default button, so a stray Return does not clear the controller.
    box.setDefaultButton(QMessageBox::Cancel);
    if (box.exec() != QMessageBox::Ok)
        return;
    // Reached only after OK; the page moves to the target before the signal, in the same order as
    // in syncCncDateTime().
    setVarType(COM);
    gotoVar(kClearAllComIndex);
    emit clearAll();
}
