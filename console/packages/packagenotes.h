#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class PackageNotes;
}

// Describes an update package before it is built; OK writes
// "packageInf.json" into the package's source folder. Publisher and company
// are remembered in "packageNotes.ini" in the working folder.
class PackageNotes : public QDialog
{
    Q_OBJECT

public:
    explicit PackageNotes(QWidget* parent = nullptr);
    ~PackageNotes() override;

    void setPackagePath(const QString& folder) { packagePath = folder; }
    bool isAccepted() const { return accepted; }

    void loadNotes();
    void saveNotes();

private slots:
    void on_OK_clicked();

private:
    Ui::PackageNotes* ui;
    QString packagePath;
    bool accepted = false;
};
