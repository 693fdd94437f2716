#pragma once

// The parameter editor's main window: parameter table panels side by side,
// each a view of one controller, copy and paste between them, and the
// configuration mode in which the definition file is edited. The layout of
// the panels is kept in "dialogProtocol.ini" in the working folder.

#include <QList>
#include <QMainWindow>
#include <QStringList>

#define TUNEBOOK_EXPORT __attribute__((visibility("default")))

class QAction;
class QLabel;
class setPar;
class splitForm;

namespace Ui {
class Tunebook;
}

class TUNEBOOK_EXPORT Tunebook : public QMainWindow
{
    Q_OBJECT

public:
    // Width one panel needs.
    static constexpr int PanelWidth = 218;
    // More panels than this are never restored from the settings.
    static constexpr int MaxRestoredPanels = 16;
    // How long the status bar tells of pasted cells that were skipped.
    static constexpr int kPasteMessageMs = 10000;
    // The controller new panels are connected to.
    static const char* const DefaultCncIp;

    explicit Tunebook(QWidget* parent = nullptr);
    // Panels, the restored ones too, connect to `cncIp` instead of the
    // built-in address.
    Tunebook(QWidget* parent, const QString& cncIp);
    ~Tunebook() override;

    // Starts or stops the poll of every panel.
    void setUpdataStart(bool on);
    // Panels added later connect to this address; others keep theirs.
    void setCncIp(const QString& address);

    QList<splitForm*> panels() const { return _splitForm; }
    setPar* configEditor() const { return m_setPar; }
    bool isConfigMode() const { return m_configMode; }

private slots:
    void addSplitForm_clicked();
    void removeSplitForm_clicked();
    void mytestFunction();
    void setParFunction();
    void splitFormCopyFunction(const QStringList& texts);
    void splitFormPasteFunction();

private:
    splitForm* newPanel(int column);
    splitForm* focusedPanel() const;
    void showWarning(const QString& text);
    // The definition file's read error in the status bar, if any.
    void showLoadError(const splitForm* panel);
    void leaveConfigMode(bool reload);
    // One panel found its controller not answering: the other panels on
    // that controller pause too, so the window waits out one reply wait per
    // pause, not one per panel.
    void pauseOtherPanels(const splitForm* panel, const QByteArray& address);
    // A panel's write ended: a failure is said until a later write is taken.
    void showWriteResult(const QString& failure);

    Ui::Tunebook* ui;
    QList<splitForm*> _splitForm;
    QStringList m_copied;
    QString m_cncIp;
    setPar* m_setPar = nullptr;
    QAction* m_configAction = nullptr;
    // Wraps a long read error over lines instead of cutting it at the edge.
    QLabel* m_loadErrorLabel = nullptr;
    bool m_configMode = false;
    // The write failure the status bar says, if any.
    QString m_writeFailure;
};
