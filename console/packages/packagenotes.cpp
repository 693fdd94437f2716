/*
 * Dialog that collects the description of a package and writes it as packageInf.json into
 * packagePath. The publisher and Co texts are remembered between runs in an ini file, loaded by
 * the constructor and saved by the destructor.
 */
#include "packagenotes.h"

#include "ui_packagenotes.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMessageBox>
#include <QSettings>

#include "filereplace.h"
#include "packagearchive.h"

namespace {

// A relative name, so the file is looked up in the working directory of the process.
const char* const kNotesFile = "packageNotes.ini";
// Nothing is padded: 09:05:03 comes out as 9:5:3.
const char* const kDateFormat = "yyyy/M/d h:m:s";

}  // namespace

PackageNotes::PackageNotes(QWidget* parent) : QDialog(parent), ui(new Ui::PackageNotes)
{
    ui->setupUi(this);
    loadNotes();
}

PackageNotes::~PackageNotes()
{
    // Runs however the dialog was closed, so edits are remembered after a cancel too. It reads the
    // widgets and so must come before ui is deleted.
    saveNotes();
    delete ui;
}

void PackageNotes::loadNotes()
{
    QSettings settings(QString::fromLatin1(kNotesFile), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    ui->publisher->setText(QString::fromUtf8(settings.value(QStringLiteral("publisher"), "anymous").toByteArray()));
    ui->Co->setText(QString::fromUtf8(settings.value(QStringLiteral("Co"), "ORVA").toByteArray()));
    // The time is that of opening the dialog, not of pressing OK.
    ui->dateTime->setText(QDateTime::currentDateTime().toString(QString::fromLatin1(kDateFormat)));
    ui->notes->setPlainText(QString());
}

void PackageNotes::saveNotes()
{
    QSettings settings(QString::fromLatin1(kNotesFile), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    // Stored as UTF-8 bytes, which loadNotes decodes with fromUtf8; change both together.
    settings.setValue(QStringLiteral("publisher"), ui->publisher->text().toUtf8());
    settings.setValue(QStringLiteral("Co"), ui->Co->text().toUtf8());
}

void PackageNotes::on_OK_clicked()
{
    QJsonObject info;
    info.insert(QStringLiteral("publisher"), ui->publisher->text());
    info.insert(QStringLiteral("Co"), ui->Co->text());
    info.insert(QStringLiteral("datetime"), ui->dateTime->text());
    info.insert(QStringLiteral("notes"), ui->notes->toPlainText());
    // The packing goes on only with the description written whole; else the
    // dialog stays, saying why.
    const QString path = packagePath + QStringLiteral("/packageInf.json");
    QString reason;
    if (filereplace::replace(path, PackageArchive::infoJson(info), &reason) != filereplace::Outcome::Replaced) {
        QMessageBox::warning(this, tr("未保存"), tr("%1 未保存：%2").arg(path, reason));
        return;
    }
    // A replacement that succeeded may still carry a remark; it is shown, and the dialog closes as
    // usual.
    if (!reason.isEmpty())
        QMessageBox::information(this, tr("已保存"), tr("%1 已保存：%2").arg(path, reason));
    accepted = true;
    accept();
}
