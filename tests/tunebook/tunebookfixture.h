#pragma once

// Shared by the Tunebook widget tests: a definition file in the scratch
// program folder and small helpers to drive panels.

#include "programdir.h"
#include "modalanswer.h"
#include "splitform.h"
#include "testenv.h"
#include "tunebook.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>

namespace tunebookfixture {

// Two modules: "Axes" (pages "Limits" with three rows, "Names" without a
// Value column) and "Spindle" (pages "Speeds" and "Ramps").
inline QByteArray definition()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<TunebookInf>
    <version>0x1001</version>
    <Module Size="0x2">
        <Function Id="0x1" Name="Axes">
            <SubFunction Name="Limits">
                <Display Size="0x4"><SubItem>Name</SubItem><SubItem>Value</SubItem><SubItem>Type</SubItem><SubItem>Access</SubItem></Display>
                <Object><Address>usr12</Address><Name>X max</Name><Value>0</Value><Type>int32</Type><Access>rw</Access></Object>
                <Object><Address>usr13</Address><Name>Y max</Name><Value>0</Value><Type>int32</Type><Access>rw</Access></Object>
                <Object><Address>sys3</Address><Name>Z max</Name><Value>x</Value><Type>int32</Type><Access>rw</Access></Object>
            </SubFunction>
            <SubFunction Name="Names">
                <Display Size="0x1"><SubItem>Name</SubItem></Display>
                <Object><Address>usr12</Address><Name>X max</Name><Value>0</Value><Type>int32</Type><Access>rw</Access></Object>
            </SubFunction>
        </Function>
        <Function Id="0x2" Name="Spindle">
            <SubFunction Name="Speeds">
                <Display Size="0x2"><SubItem>Name</SubItem><SubItem>Value</SubItem></Display>
                <Object><Address>usr20</Address><Name>S max</Name><Value>0</Value><Type>int32</Type><Access>rw</Access></Object>
            </SubFunction>
            <SubFunction Name="Ramps">
                <Display Size="0x2"><SubItem>Name</SubItem><SubItem>Value</SubItem></Display>
                <Object><Address>usr30</Address><Name>Ramp</Name><Value>0</Value><Type>int32</Type><Access>rw</Access></Object>
            </SubFunction>
        </Function>
    </Module>
</TunebookInf>
)";
}

// Points the program folder at the scratch folder and writes the file there.
inline void installDefinition(const QByteArray& bytes = definition())
{
    cnc::setProgramDir(testenv::scratchDir());
    if (!testenv::writeFile(testenv::scratchDir() + "/Tunebook.xml", bytes))
        qFatal("cannot write the definition file");
}

inline QString cell(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table ? table->item(row, column) : nullptr;
    return item ? item->text() : QStringLiteral("<none>");
}

// Answers the next value editor: types `value` (when not empty) into the
// decimal field and presses OK, or Cancel; `shown` receives the text the
// editor opened with.
inline void answerValueEditor(const QString& value, bool ok, QString* shown = nullptr)
{
    testenv::answerNextModal([=](QWidget* dialog) {
        auto* dec = dialog->findChild<QLineEdit*>("lineEditDec");
        if (shown)
            *shown = dec ? dec->text() : QStringLiteral("<no editor>");
        if (dec && !value.isEmpty())
            dec->setText(value);
        dialog->findChild<QDialogButtonBox*>("buttonBox")
            ->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
            ->click();
    });
}

// The window's tool-bar action with that text, or null.
inline QAction* action(Tunebook* window, const QString& text)
{
    for (QAction* a : window->findChild<QToolBar*>("mainToolBar")->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// Gives the keyboard focus to the panel's visible table, as a click would.
inline void focusTable(splitForm* panel)
{
    QTableWidget* table = panel->currentTable();
    // A message box that closed leaves no window active.
    QApplication::setActiveWindow(table->window());
    table->setFocus();
    QTRY_VERIFY(table->hasFocus());
}

// What the panel's label says of its controller.
inline QString deviceLabel(splitForm* panel)
{
    return panel->findChild<QLabel*>("label")->text();
}

}  // namespace tunebookfixture
