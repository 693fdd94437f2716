#pragma once

// The version viewer: asks a controller's command server for the versions
// of its software modules and shows them as a tree in four groups, reads and
// changes the controller's name, exports the raw reply to a JSON file and
// shows such a file again. Only a whole reply (a whole JSON document) is
// shown or exported: one the server's close cuts is said and dropped, and
// an export without a whole reply writes nothing.

#include <QByteArray>
#include <QDialog>
#include <QJsonArray>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

class CommandServerLink;
class QTreeWidgetItem;

// Registers the edit and plug-in icons (":/ico/edit.png", ":/versionviewer.png").
void quillnestResources();

namespace Ui {
class VerInfDialog;
}

class VerInfDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr quint16 kPort = 60006;
    static constexpr int kConnectWaitMs = 1000;
    // A version reply is complete after this long without new bytes, once
    // it is whole (a busy controller or computer pauses within one), or
    // when the server closes the connection after it.
    static constexpr int kSilenceMs = 200;
    // A server that sends nothing at all within this long is reported.
    static constexpr int kNoReplyMs = 3000;
    // A reply still arriving this long after its first bytes is given up.
    static constexpr int kReplyDeadlineMs = 10000;
    // A version reply is a few kilobytes; one beyond this is given up.
    static constexpr int kMaxReplyBytes = 1024 * 1024;
    static constexpr int kReadChunk = 64 * 1024;
    static constexpr int kNameColumnWidth = 260;

    explicit VerInfDialog(QWidget* parent = nullptr);
    ~VerInfDialog() override;

    void readCncName();

    // "verInfDialog.ini" in the working folder.
    static QString settingsFile();

private slots:
    void on_refresh_clicked();
    void on_ip_editingFinished();
    void on_name_returnPressed();
    void on_modifyName_clicked();
    void on_export2File_clicked();
    void on_importFromFile_clicked();

protected slots:
    void reciveDatas();
    void processDatas();
    void appendItem(QTreeWidgetItem* topItem, QJsonArray pluginInf);

private:
    void onSilence();
    void onServerClosed();
    void onNoReply();
    // Gives the version exchange up: the connection and the bytes so far go.
    void endExchange(const QString& message);
    // A name exchange's own connection; false (with the reason in the log)
    // when there is no address or no connection.
    bool openNameLink(CommandServerLink& link);

    Ui::VerInfDialog* ui;
    QString lastFile;
    QTcpSocket versionSocket;
    QByteArray replyBuffer;
    QTimer silenceTimer;
    QTimer noReplyTimer;
};
