#pragma once

// A register-map page with its link page, driven in test mode as a user
// drives it: rows and link settings written to a configuration file and
// loaded, the test button clicked, a value cell double-clicked and its
// dialog or box answered; what the page shows read back.

#include "commsetform.h"
#include "masterrig.h"
#include "mdregmapsettings.h"
#include "modalanswer.h"
#include "programdir.h"
#include "testenv.h"

#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

namespace testmode {

constexpr int Station = 1;

// An empty scratch folder of the running test function, made the program
// folder.
inline QString freshDir()
{
    const QString dir = testenv::scratchDir() + QStringLiteral("/") + QTest::currentTestFunction();
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    cnc::setProgramDir(dir);
    return dir;
}

struct Page {
    CommSetForm link;
    MdRegMapSettings page;

    // Loads the rows and the link settings `com` (keys after "COM/") as
    // written to a configuration file in `dir`; false when the table does
    // not hold the rows.
    bool open(const QString& dir, const QVariantMap& com, const QList<masterrig::Row>& rows)
    {
        const QString path = dir + QStringLiteral("/testmode.config");
        {
            QSettings file(path, QSettings::IniFormat);
            for (auto it = com.cbegin(); it != com.cend(); ++it)
                file.setValue("Device00/COM/" + it.key(), it.value());
            file.setValue("Device00/RegMap/Gernal/maxRow", rows.size());
            for (int n = 0; n < rows.size(); ++n) {
                const QString r = QStringLiteral("Device00/RegMap/Row%1/").arg(n);
                file.setValue(r + "Channel", QString::number(rows[n].channel));
                file.setValue(r + "VarAddress", QString::number(rows[n].varAddress));
                file.setValue(r + "Length", QString::number(rows[n].length));
                file.setValue(r + "StationNo", QString::number(rows[n].station >= 0 ? rows[n].station : Station));
                file.setValue(r + "MdRegAddress", rows[n].regs);
                file.setValue(r + "AccessFlag", rows[n].access);
            }
        }
        load(path, QStringLiteral("Device00"));
        return table()->rowCount() == rows.size();
    }

    // Loads a device (e.g. "Device01") of a configuration file.
    void load(const QString& path, const QString& device)
    {
        QSettings file(path, QSettings::IniFormat);
        link.loadSettings(&file, device + QStringLiteral("/COM/"));
        page.loadRegMap(file, device + QStringLiteral("/RegMap/"));
        page.setLinkPage(&link);
        page.resize(900, 420);
        page.show();
    }

    void toggleTestMode() { QTest::mouseClick(page.findChild<QPushButton*>("testVar"), Qt::LeftButton); }
    QTableWidget* table() { return page.findChild<QTableWidget*>("tableWidget"); }
    QString cell(int row) { return table()->item(row, 7)->text(); }
    QString state() { return page.findChild<QLabel*>("comState")->text(); }
    // How long the master lets a request wait before it says so.
    int staleMs() const { return page.master().staleMs(); }

    // The refusal texts shown, one line each.
    QString said()
    {
        auto* label = page.findChild<QLabel*>("comRefusal");
        return label->isVisible() ? label->text() : QString();
    }

    // The shown line that names the variable, empty when none does.
    QString lineOf(int address)
    {
        const QString name = QStringLiteral("通道1变量%1").arg(address);
        for (const QString& line : said().split(QLatin1Char('\n'))) {
            // The name ends where a digit does not follow.
            const int at = line.indexOf(name);
            if (at >= 0 && (at + name.size() >= line.size() || !line.at(at + name.size()).isDigit()))
                return line;
        }
        return QString();
    }

    // Double-clicks the row's value in test mode and types `value`, or
    // confirms the value the dialog opens with (kept in `*shown`) when there
    // is none; a box that refuses the edit, before or after the value
    // dialog, is confirmed and its text returned. With `answerWhen`, the
    // value dialog is left open until it holds.
    QString edit(int row, std::optional<int> value, int* shown = nullptr,
                 const std::function<bool()>& answerWhen = nullptr)
    {
        QString box;
        testenv::answerModalsDuring(
            [value, shown, &box, &answerWhen](QWidget* w) {
                if (auto* message = qobject_cast<QMessageBox*>(w)) {
                    box = message->text();
                    testenv::clickMessageBoxButton(message, QMessageBox::Ok);
                } else if (auto* dialog = qobject_cast<QInputDialog*>(w)) {
                    if (answerWhen && !answerWhen())
                        return;
                    if (shown)
                        *shown = dialog->intValue();
                    if (value)
                        dialog->setIntValue(*value);
                    dialog->accept();
                }
            },
            [this, row] { emit table()->cellDoubleClicked(row, 0); });
        return box;
    }
};

}  // namespace testmode
