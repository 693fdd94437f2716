#pragma once
// Shared by the explorer window tests: the window with its transfer slots in
// reach, a wait on a condition, and a controller record for the test's sshd.
#include <QPlainTextEdit>
#include <QProgressBar>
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

}  // namespace windowprobe

using namespace windowprobe;
