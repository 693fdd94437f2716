#pragma once

#include <QDialog>
#include <QStringList>

namespace Ui {
class UnknownFileDialog;
}

// Lists the source files that no rule could place when packing is abandoned.
class UnknownFileDialog : public QDialog
{
    Q_OBJECT

public:
    explicit UnknownFileDialog(QWidget* parent = nullptr);
    ~UnknownFileDialog() override;

    void setFiles(const QStringList& names);

private:
    Ui::UnknownFileDialog* ui;
};
