#pragma once
// Shared by the explorer window tests: the window with its transfer slots in
// reach, a wait on a condition, a controller record for the test's sshd, and
// the set-up of a test: peers and program folder, a fresh window per function.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSettings>
#include <QTabWidget>
#include <QTreeWidget>

#include "../sftp/nsftptestkit.h"
#include "loginpassword.h"
#include "nfilemodel.h"
#include "nfilewidget.h"
#include "programdir.h"
#include "sftpexpolorwindow.h"
#include "textshaper.h"

namespace windowprobe {

inline bool waitUntil(const std::function<bool()>& done, int ms = waitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QTest::qWait(10);
    return done();
}

// The window with its transfer slots in reach.
class Window : public SftpExpolorWindow
{
public:
    using SftpExpolorWindow::onCheckProgressTmrout;
    using SftpExpolorWindow::onCreatJobs;
    using SftpExpolorWindow::onSingleJobFinished;

    template <typename T> T* child(const char* name) const { return findChild<T*>(name); }
    QTreeWidget* list() const { return child<QTreeWidget>("treeWidget"); }
    QString log() const { return child<QPlainTextEdit>("plainTextEdit")->toPlainText(); }
    NFileWidget* remote() const { return child<QTabWidget>("remotoDevTab")->findChild<NFileWidget*>(); }
    NFileWidget* local() const { return child<QTabWidget>("localDevTab")->findChild<NFileWidget*>(); }
    Textshaper* editor() const { return findChild<Textshaper*>(); }
    QStringList remoteRows() const
    {
        QStringList names;
        for (int r = 0; r < remote()->fileModel()->rowCount(); ++r)
            names << remote()->fileModel()->index(r, 0).data().toString();
        return names;
    }
    QProgressBar* bar(int row) const
    {
        return qobject_cast<QProgressBar*>(list()->itemWidget(list()->topLevelItem(row), 1));
    }
};


inline ConnectionParDlg::Parameters controllerRecord(const QString& host, quint16 port, const QString& user)
{
    ConnectionParDlg::Parameters p;
    p.host = host;
    p.port = port;
    p.userName = user;
    p.password = cnc::loginPassword();
    p.timeout = 5;
    p.knownHostsFile = testenv::scratchDir() + "/known_hosts";
    p.cancelled = false;
    p.mode = 0;
    return p;
}

// A controller path as the remote pane copies it.
inline QUrl remoteUrl(const QString& path)
{
    QUrl u;
    u.setScheme("ftp");
    u.setPath(path, QUrl::DecodedMode);
    return u;
}

// A copied file pasted into a pane.
inline void paste(NFileWidget* pane, const QUrl& url)
{
    auto* mime = new QMimeData;
    mime->setUrls({url});
    QApplication::clipboard()->setMimeData(mime);
    pane->onPasteFilorDir(false);
}

class WindowTestBase : public NSftpTestBase
{
protected:
    // The controller's folder that the remote pane opens.
    const QString orva = "/home/root/orva/";
    std::unique_ptr<Window> w;

    // From initTestCase: the sshd and the simulator, and a program folder in
    // the scratch folder.
    void startPeersAndProgramFolder()
    {
        startPeers();
        cnc::setProgramDir(testenv::scratchDir() + "/program");
        QDir().mkpath(cnc::programDir());
    }

    // From init: a new window whose local pane opens the local folder.
    void openWindow()
    {
        resetServices();
        QSettings(cnc::programDir() + "/sftpConfig.ini", QSettings::IniFormat).setValue("LocalExpolor/firstPath", m_local);
        w.reset(new Window);
        w->resize(1105, 865);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    // Connects to the sshd, or to a port in front of it, and waits until the
    // remote pane lists `row`.
    void goOnline(quint16 port, const QString& row, int ms = waitMs)
    {
        w->connect2Host(controllerRecord(m_sshd->host(), port, m_sshd->user()));
        QVERIFY2(waitUntil([&] { return w->remote()->isEnabled() && w->remoteRows().contains(row); }, ms),
                 qPrintable(w->log()));
    }
};

}  // namespace windowprobe

using namespace windowprobe;
