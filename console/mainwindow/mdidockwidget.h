#pragma once

// The MDI dock: tabs of editors, the first always on "MDI.cnc", the others on
// files the user added (kept in "dialogProtocol.ini"). GO hands the current
// tab's text to the main window, which takes it in pieces of 300 bytes. Only
// tabs the user edited are written back, in the encoding they were read in.

#include <QByteArray>
#include <QDockWidget>
#include <QList>
#include <QPair>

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

    QByteArray pendingText() const { return m_pending; }
    QTabWidget* tabs() const { return m_tabs; }
    // (name, path) of each extra tab.
    const QList<QPair<QString, QString>>& tabList() const { return m_tabList; }

    void loadTabs(const QString& file, const QString& group);
    void saveTabs(const QString& file, const QString& group) const;

signals:
    void mdiGo();

private slots:
    void on_MDIGo_clicked();
    void on_add_clicked();
    void on_remove_clicked();
    void reNameMdi(int index);

private:
    Textshaper* newEditor();
    Textshaper* editorAt(int index) const;
    void openInTab(int index, const QString& path);
    bool saveIfEdited(Textshaper* editor);
    QString settingsFile() const;

    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_go;
    QTabWidget* m_tabs;
    QByteArray m_pending;
    QList<QPair<QString, QString>> m_tabList;
    QString m_lastFolder;
};
