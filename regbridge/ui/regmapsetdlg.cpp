/*
 * Shows one register-map row in a form and writes the fields back when OK is clicked. The
 * constructor builds the widgets, connects the slots by object name and then fills the fields, in
 * that order. The row and the flag belong to the caller and must outlive the dialog, since the
 * button slots write through both pointers. Closing the window without a button writes neither.
 */
#include "regmapsetdlg.h"

#include "regmaprow.h"
#include "style.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>

namespace {

// setValue() clamps to this range: a stored value above max shows as max, and OK then writes max
// back.
QSpinBox* spinBox(const char* name, int max)
{
    auto* box = named(new QSpinBox, name);
    box->setRange(0, max);
    return box;
}

QHBoxLayout* row(const char* name, std::initializer_list<QWidget*> widgets)
{
    auto* layout = new QHBoxLayout;
    layout->setObjectName(QLatin1String(name));
    for (QWidget* w : widgets)
        layout->addWidget(w);
    return layout;
}

QLabel* label(const char* name, const QString& text)
{
    return named(new QLabel(text), name);
}

}  // namespace

RegMapSetDlg::RegMapSetDlg(bool* cancelled, RegMapRow* row, QWidget* parent)
    : QDialog(parent), m_row(row), m_cancelled(cancelled)
{
    buildForm();
    // Pairs a slot such as on_OK_clicked with the child named OK, so the named widgets must exist
    // by now.
    QMetaObject::connectSlotsByName(this);
    // A filled list already stands at index 0, and setting 0 again sends no signal, so a 16-bit
    // row needs reg2 hidden here. Index 1 does send one, and the slot shows reg2.
    reg2->hide();
    showRecord();
}

void RegMapSetDlg::buildForm()
{
    setObjectName(QStringLiteral("RegMapSetDlg"));
    setWindowTitle(tr("Dialog"));
    resize(386, 149);
    setStyleSheet(regbridgeStyleSheet());

    channel = named(new QComboBox, "channel");
    for (int c = 1; c <= 7; ++c)
        channel->addItem(tr("通道%1").arg(c));
    address = spinBox("address", 999999999);
    length = named(new QComboBox, "length");
    length->addItems({tr("16位"), tr("32位")});
    accessOption = named(new QComboBox, "accessOption");
    accessOption->addItems({tr("只读"), tr("只写"), tr("读写")});
    stationNo = spinBox("stationNo", 255);
    reg1 = spinBox("reg1", 65536);
    reg2 = spinBox("reg2", 65536);
    auto* ok = named(new QPushButton(tr("确定")), "OK");
    auto* cancel = named(new QPushButton(tr("取消")), "cancel");

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->addLayout(row("horizontalLayout", {label("label", tr("CNC 变量：")), channel, address}), 0, 0, 1, 5);
    grid->addLayout(row("horizontalLayout_3", {label("label_3", tr("位数：")), length}), 1, 0, 1, 2);
    grid->addLayout(row("horizontalLayout_4", {label("label_4", tr("读写属性：")), accessOption}), 1, 2, 1, 3);
    grid->addItem(new QSpacerItem(103, 16, QSizePolicy::Expanding), 1, 5, 1, 2);
    grid->addLayout(row("horizontalLayout_2", {label("label_7", tr("站号：")), stationNo,
                                               label("label_2", tr("设备Reg地址：")), reg1, reg2}),
                    2, 0, 1, 7);
    grid->addItem(new QSpacerItem(91, 16, QSizePolicy::Expanding), 3, 0);
    grid->addWidget(ok, 3, 1, 1, 2);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding), 3, 3);
    grid->addWidget(cancel, 3, 4, 1, 2);
    grid->addItem(new QSpacerItem(63, 16, QSizePolicy::Expanding), 3, 6);
}

void RegMapSetDlg::showRecord()
{
    // Channels count from 1, list entries from 0: channel 3 is index 2, and OK adds the 1 again.
    channel->setCurrentIndex(m_row->channel - 1);
    address->setValue(m_row->varAddress);
    length->setCurrentIndex(m_row->length);
    reg1->setValue(m_row->reg1);
    reg2->setValue(m_row->reg2);
    accessOption->setCurrentIndex(m_row->access);
    stationNo->setValue(m_row->stationNo);
}

void RegMapSetDlg::on_length_currentIndexChanged(int index)
{
    reg2->setVisible(index != 0);
}

void RegMapSetDlg::on_OK_clicked()
{
    *m_cancelled = false;
    m_row->access = accessOption->currentIndex();
    m_row->channel = channel->currentIndex() + 1;
    // From index to bits: 0 gives (0 + 1) * 16 = 16, 1 gives 32. The caller must turn this back
    // into an index before editing the row again.
    m_row->length = (length->currentIndex() + 1) * 16;
    m_row->varAddress = address->value();
    m_row->reg1 = reg1->value();
    m_row->reg2 = reg2->value();
    m_row->stationNo = stationNo->value();
    close();
}

void RegMapSetDlg::on_cancel_clicked()
{
    *m_cancelled = true;
    close();
}
