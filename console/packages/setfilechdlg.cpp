/*
 * Shows one file as a single table row and writes the channel picked for it into the caller's
 * ChannelChoice. Both buttons end in answer, which fills the choice before closing the dialog;
 * closing it otherwise leaves the choice as it was. The caller owns that object and must keep it
 * alive as long as the dialog.
 */
#include "setfilechdlg.h"

#include "ui_setfilechdlg.h"

#include <QDateTime>
#include <QHeaderView>
#include <QIcon>
#include <QLocale>

// A free function because Q_INIT_RESOURCE cannot be used inside a namespace.
static void initPackageResources()
{
    Q_INIT_RESOURCE(packages);
}

SetFileChDlg::SetFileChDlg(ChannelChoice* answer, QWidget* parent)
    : QDialog(parent), ui(new Ui::SetFileChDlg), choice(answer)
{
    initPackageResources();
    ui->setupUi(this);
}

SetFileChDlg::~SetFileChDlg()
{
    delete ui;
}

void SetFileChDlg::setFile(const QFileInfo& file)
{
    ui->treeWidget->clear();
    auto* item = new QTreeWidgetItem(ui->treeWidget);
    item->setText(0, file.fileName());
    item->setIcon(0, QIcon(QStringLiteral(":/FTP/file.png")));
    item->setText(1, QString::number(file.size()));
    item->setText(2, file.owner());
    item->setText(3, file.group());
    // The C locale keeps month names English whatever the system language.
    item->setText(4, QLocale::c().toString(file.lastModified().date(), QStringLiteral("MMM dd yyyy")));
    ui->treeWidget->header()->resizeSections(QHeaderView::ResizeToContents);
}

void SetFileChDlg::on_afterApplay_clicked()
{
    answer(true);
}

void SetFileChDlg::on_applay_clicked()
{
    answer(false);
}

void SetFileChDlg::answer(bool applyAll)
{
    choice->applyAll = applyAll;
    choice->channel = ui->channel->value();
    accept();
}
