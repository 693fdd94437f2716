#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

#include "usrcommtask.h"

namespace Ui {
class NUsrCommParSetting;
}

// Edits the four communication tasks of one task file: one task shown at a
// time, the others kept in memory, all written on save.
class NUsrCommParSetting : public QWidget
{
    Q_OBJECT
public:
    explicit NUsrCommParSetting(QWidget* parent = nullptr);
    ~NUsrCommParSetting() override;

    // Reads every task of the file (defaults for what it lacks) and shows task 0.
    void loadFromFile(const QString& fileName);
    // Shows the defaults of every task for a file not yet written.
    void loadDefaults(const QString& fileName);
    // Stores the shown task and writes all tasks to the file (the page's own
    // when the name is empty); false when the file was not replaced. The
    // page's own file is not written when it could not be read: the
    // defaults shown would take the place of its tasks.
    bool saveToFile(const QString& fileName = QString());
    // Why the last save failed; after one that succeeded, what the user
    // should still know of it (else empty).
    QString saveErrorString() const { return refusal.isEmpty() ? taskFile.errorString() : refusal; }

    QString currentFileName() const { return fileName; }
    // How the last loadFromFile read its file.
    UsrCommTaskFile::ReadState lastReadState() const { return taskFile.lastReadState(); }
    QString lastReadError() const { return taskFile.lastReadError(); }

private slots:
    void on_taskID_currentIndexChanged(int index);
    void on_transMode_currentIndexChanged(int index);
    void on_payLoadDataType_currentIndexChanged(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showTasks(const QList<UsrCommTask>& list);
    void showTask(const UsrCommTask& task);
    UsrCommTask collectTask() const;
    static QString asciiName(int code);
    void initAsciiTable();
    void fitAsciiColumns();

    Ui::NUsrCommParSetting* ui;
    QString fileName;
    bool fileUnread = false;  // the page's file could not be read: defaults shown
    QString refusal;
    UsrCommTaskFile taskFile;
    bool taskShown = false;
    int curTaskId = 0;
    QMap<int, UsrCommTask> tasks;
};
