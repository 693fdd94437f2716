#include "packagenotes.h"

#include "ui_packagenotes.h"

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QSettings>

#include "packagearchive.h"

namespace {

const char* const kNotesFile = "packageNotes.ini";
const char* const kDateFormat = "yyyy/M/d h:m:s";

}  // namespace

PackageNotes::PackageNotes(QWidget* parent) : QDialog(parent), ui(new Ui::PackageNotes)
{
    ui->setupUi(this);
    loadNotes();
}

PackageNotes::~PackageNotes()
{
    saveNotes();
    delete ui;
}

void PackageNotes::loadNotes()
{
    QSettings settings(QString::fromLatin1(kNotesFile), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    ui->publisher->setText(QString::fromUtf8(settings.value(QStringLiteral("publisher"), "anymous").toByteArray()));
    ui->Co->setText(QString::fromUtf8(settings.value(QStringLiteral("Co"), "ORVA").toByteArray()));
    ui->dateTime->setText(QDateTime::currentDateTime().toString(QString::fromLatin1(kDateFormat)));
    ui->notes->setPlainText(QString());
}

void PackageNotes::saveNotes()
{
    QSettings settings(QString::fromLatin1(kNotesFile), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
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
    QFile file(packagePath + QStringLiteral("/packageInf.json"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(PackageArchive::infoJson(info));
    accepted = true;
    accept();
}
