#pragma once

// The MDI dock: tabs of editors, the first always on "MDI.cnc", the others on
// files the user added (kept in "dialogProtocol.ini"). GO hands the current
// tab's text to the main window, which takes it in pieces of 300 bytes. Only
// tabs the user edited are written back, in the encoding they were read in;
// a save that fails (GO, Ctrl+S) says why, and the edit stays in its tab.

#include <QByteArray>
#include <QDockWidget>
#include <QList>
#include <QPair>

class QLabel;
class QPushButton;
class QTabWidget;
class Textshaper;

class MDIDockWidget : public QDockWidget
{
    Q_OBJECT
public:
    static constexpr int kChunkSize = 300;
    static const char* const kTabGroup;

    explicit MDIDockWidget(QWidget* parent = nullptr);
    ~MDIDockWidget() override;

    QByteArray takeMdiChunk();
    void endMdiTransfer();
    // The transfer starts over: `text` is pending again, whole.
    void restartMdiTransfer(const QByteArray& text) { m_pending = text; }

    QByteArray pendingText() const { return m_pending; }
    QTabWidget* tabs() const { return m_tabs; }
    // (name, path) of each extra tab.
    const QList<QPair<QString, QString>>& tabList() const { return m_tabList; }

    void loadTabs(const QString& file, const QString& group);
    void saveTabs(const QString& file, const QString& group) const;

    // Saves every edited tab before the console closes. For each one that
    // cannot be saved the user chooses: save in UTF-8 (when the file's
    // encoding cannot hold the text), discard the edit, or cancel. False on
    // cancel: every edit not saved stays in its tab.
    bool saveBeforeClose();

signals:
    void mdiGo();

private slots:
    void on_MDIGo_clicked();
    void on_add_clicked();
    void on_remove_clicked();
    void reNameMdi(int index);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    Textshaper* newEditor();
    Textshaper* editorAt(int index) const;
    void openInTab(int index, const QString& path);
    bool saveIfEdited(Textshaper* editor);
    // saveIfEdited, or a save in the given encoding, with the outcome shown
    // beside the editor.
    bool saveTab(Textshaper* editor, const QByteArray& codec = QByteArray());
    void tellSaveFailed(Textshaper* editor);
    // Shows, under the current tab, that its file is read-only or that its
    // last save failed.
    void updateNote();
    QString settingsFile() const;

    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_go;
    QLabel* m_note;
    QTabWidget* m_tabs;
    QByteArray m_pending;
    QList<QPair<QString, QString>> m_tabList;
    QString m_lastFolder;
};
