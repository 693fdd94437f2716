#pragma once

#include <QDialog>
#include <QFileInfo>

#include "channelchoice.h"

namespace Ui {
class SetFileChDlg;
}

// Asks the channel of one NC program whose path names none; the answer goes
// into the caller's ChannelChoice, for this file or for all that follow.
class SetFileChDlg : public QDialog
{
    Q_OBJECT

public:
    explicit SetFileChDlg(ChannelChoice* answer, QWidget* parent = nullptr);
    ~SetFileChDlg() override;

    void setFile(const QFileInfo& file);

private slots:
    void on_afterApplay_clicked();
    void on_applay_clicked();

private:
    void answer(bool applyAll);

    Ui::SetFileChDlg* ui;
    ChannelChoice* choice;
};
