// The explorer window against a private sshd and the simulator's command
// server on a controller address: connecting and browsing, uploads and
// downloads through the panes with their rows in the transfer list, the
// measurement of a running job, the question before disconnecting, and a
// remote file opened, edited and saved back, ending with "sync".
#include <QAction>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

#include "nfilewidgettitle.h"
#include "windowprobe.h"

class TestFernwalkWindow : public WindowTestBase
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void connectAndBrowse();
    void uploadAndDownloadThroughThePanes();
    void transferListMeasuresRunningJobs();
    void disconnectAsksWhileJobsRun();
    void remoteFileEditedAndSavedBack();

private:
    ConnectionParDlg::Parameters controller() const;
    void goOnline() { WindowTestBase::goOnline(m_sshd->port(), "prog.cnc"); }
};

void TestFernwalkWindow::initTestCase()
{
    startPeersAndProgramFolder();
    writeFile(remote(orva + "prog.cnc"), "G00 X0\n");
    writeFile(remote(orva + "system/readme.txt"), "hello");
    for (const QString& path : {orva + "prog.cnc", orva + "system", orva + "system/readme.txt"})
        m_sshd->chownToUser(remote(path));
}

void TestFernwalkWindow::cleanupTestCase()
{
    stopPeers();
}

void TestFernwalkWindow::init()
{
    openWindow();
}

void TestFernwalkWindow::cleanup()
{
    w.reset();
}

ConnectionParDlg::Parameters TestFernwalkWindow::controller() const
{
    return controllerRecord(m_sshd->host(), m_sshd->port(), m_sshd->user());
}

void TestFernwalkWindow::connectAndBrowse()
{
    auto* connectAction = w->child<QAction>("actionConnect");
    auto* disconnectAction = w->child<QAction>("actionDisconnect");
    QVERIFY(connectAction->isEnabled() && !disconnectAction->isEnabled());
    QVERIFY(!w->isOnline());
    QVERIFY(!w->remote()->isEnabled());

    // A cancelled record changes nothing.
    w->child<QPlainTextEdit>("plainTextEdit")->setPlainText("kept");
    ConnectionParDlg::Parameters cancelled = controller();
    cancelled.cancelled = true;
    w->connect2Host(cancelled);
    QCOMPARE(w->log(), QString("kept"));
    QVERIFY(!w->isOnline());

    w->connect2Host(controller());
    QVERIFY(w->isOnline());  // at once, before the client reports
    QVERIFY(!w->log().contains("kept"));
    QCOMPARE(w->child<QTabWidget>("remotoDevTab")->tabText(0), "控制器:" + m_sshd->host());
    QCOMPARE(w->child<QTabWidget>("infTabWidget")->currentIndex(), 1);
    QVERIFY2(waitUntil([&] { return w->remote()->isEnabled() && w->remoteRows().contains("prog.cnc"); }),
             qPrintable(w->log()));
    QCOMPARE(w->remote()->fileModel()->currentFolder(), orva);
    QCOMPARE(w->child<QTabWidget>("infTabWidget")->currentIndex(), 0);
    QVERIFY(!connectAction->isEnabled() && disconnectAction->isEnabled());

    // Into a folder and back by double clicks.
    const auto rowPoint = [&](const QString& name) {
        const int row = w->remoteRows().indexOf(name);
        return w->remote()->visualRect(w->remote()->fileModel()->index(row, 0)).center();
    };
    QTest::mouseDClick(w->remote()->viewport(), Qt::LeftButton, {}, rowPoint("system"));
    QVERIFY2(waitUntil([&] { return w->remoteRows().contains("readme.txt"); }),
             qPrintable(w->remoteRows().join(',') + " in " + w->remote()->fileModel()->currentFolder() + "\n" + w->log()));
    QTest::mouseDClick(w->remote()->viewport(), Qt::LeftButton, {}, rowPoint(".."));
    QVERIFY(waitUntil([&] { return w->remoteRows().contains("prog.cnc"); }));
    testenv::screenshot(w.get(), "fernwalk_window_connected");

    // Going offline: the actions show it, the remote pane is disabled.
    w->child<QAction>("actionDisconnect")->trigger();
    QVERIFY(waitUntil([&] { return !w->isOnline(); }));
    QVERIFY(!w->remote()->isEnabled());
    QVERIFY(connectAction->isEnabled());
}

void TestFernwalkWindow::uploadAndDownloadThroughThePanes()
{
    goOnline();
    const QByteArray data(300 * 1024, 'u');
    writeFile(m_local + "/up.cnc", data);
    w->local()->setPath(m_local);

    // Upload: a local file pasted into the remote pane.
    int most = 0;
    QStringList seen;
    QObject::connect(w->list()->model(), &QAbstractItemModel::rowsInserted, w.get(), [&] {
        most = qMax(most, w->list()->topLevelItemCount());
        QTreeWidgetItem* row = w->list()->topLevelItem(0);
        seen = QStringList{row->text(0), row->text(2), row->text(3), row->text(5), row->text(7), row->text(8)};
    });
    paste(w->remote(), QUrl::fromLocalFile(m_local + "/up.cnc"));
    QVERIFY2(waitUntil([&] { return readFile(remote(orva + "up.cnc")) == data && w->list()->topLevelItemCount() == 0; }),
             qPrintable(w->log()));
    QCOMPARE(most, 1);
    QCOMPARE(seen, (QStringList{"up.cnc", "0/" + QString::number(data.size()), m_local + "/up.cnc", orva + "up.cnc",
                                "00:00:00", "00:00:00"}));
    QVERIFY(waitUntil([&] { return w->remoteRows().contains("up.cnc"); }));
    QVERIFY(waitUntil([&] { return w->log().contains("sync ok"); }));

    // Download: the remote file copied and pasted into a local folder.
    QDir().mkpath(m_local + "/down");
    w->local()->setPath(m_local + "/down");
    most = 0;
    paste(w->local(), remoteUrl(orva + "prog.cnc"));
    QVERIFY2(waitUntil([&] { return readFile(m_local + "/down/prog.cnc") == "G00 X0\n" && w->list()->topLevelItemCount() == 0; }),
             qPrintable(w->log()));
    QCOMPARE(most, 1);
    QCOMPARE(seen.mid(0, 4), (QStringList{"prog.cnc", "0/7", m_local + "/down/prog.cnc", orva + "prog.cnc"}));
    QVERIFY(waitUntil([&] { return w->local()->fileModel()->rowCount() == 2; }));  // "..", prog.cnc

    // Pasted again while the remote pane reads its folder anew (Refresh): the
    // download goes by the rows the pane shows meanwhile.
    QFile::remove(m_local + "/down/prog.cnc");
    QTest::mouseClick(w->remote()->title->findChild<QPushButton*>("refresh"), Qt::LeftButton);
    paste(w->local(), remoteUrl(orva + "prog.cnc"));
    QVERIFY2(waitUntil([&] { return readFile(m_local + "/down/prog.cnc") == "G00 X0\n" && w->list()->topLevelItemCount() == 0; }),
             qPrintable(w->log()));
    QVERIFY2(!w->log().contains("Refused"), qPrintable(w->log()));
}

void TestFernwalkWindow::transferListMeasuresRunningJobs()
{
    goOnline();
    // An upload whose remote file holds half of its bytes, and a download
    // whose local file holds a quarter; ids beyond any the channel gives.
    writeFile(remote(orva + "half.bin"), QByteArray(5000, 'h'));
    m_sshd->chownToUser(remote(orva + "half.bin"));
    writeFile(m_local + "/quarter.bin", QByteArray(2500, 'q'));
    NSftp::JobInf up;
    up.jobId = 900001;
    up.isUpload = true;
    up.source = m_local + "/half.bin";
    up.target = orva + "half.bin";
    up.size = 10000;
    NSftp::JobInf down;
    down.jobId = 900002;
    down.source = orva + "quarter.bin";
    down.target = m_local + "/quarter.bin";
    down.size = 10000;
    w->onCreatJobs({up, down});
    QCOMPARE(w->list()->topLevelItemCount(), 2);
    QCOMPARE(w->bar(0)->value(), 0);
    QCOMPARE(w->list()->topLevelItem(0)->text(2), QString("0/10000"));

    // A download counts the bytes its job received, none for a job the
    // channel does not run, whatever a local file of its name holds.
    w->onCheckProgressTmrout();
    QCOMPARE(w->bar(1)->value(), 0);
    QCOMPARE(w->list()->topLevelItem(1)->text(2), QString("0/10000"));
    QVERIFY(waitUntil([&] { return w->bar(0)->value() == 50; }));
    QCOMPARE(w->list()->topLevelItem(0)->text(2), QString("5000/10000"));

    // The remote file grows; the timer's next ticks follow it.
    writeFile(remote(orva + "half.bin"), QByteArray(9000, 'h'));
    QVERIFY(waitUntil([&] { return w->bar(0)->value() == 90; }));
    QVERIFY(!w->list()->topLevelItem(0)->text(8).isEmpty());
    testenv::screenshot(w.get(), "fernwalk_window_transfers");

    w->onSingleJobFinished(900001);
    QCOMPARE(w->list()->topLevelItemCount(), 1);
    w->onSingleJobFinished(12345);  // a job the list does not show
    QCOMPARE(w->list()->topLevelItemCount(), 1);
    w->onSingleJobFinished(900002);
    QCOMPARE(w->list()->topLevelItemCount(), 0);
}

void TestFernwalkWindow::disconnectAsksWhileJobsRun()
{
    goOnline();
    NSftp::JobInf job;
    job.jobId = 900010;
    job.source = orva + "prog.cnc";
    job.target = m_local + "/never.cnc";
    job.size = 7;
    w->onCreatJobs({job});

    testenv::clickNextMessageBox(QMessageBox::Cancel);
    w->child<QAction>("actionDisconnect")->trigger();
    QCOMPARE(testenv::lastModalText(), QString("有尚未完成的任务，确定要断开连接吗？"));
    QTest::qWait(200);
    QVERIFY(w->isOnline());
    QVERIFY(w->remote()->isEnabled());

    testenv::clickNextMessageBox(QMessageBox::Ok);
    w->child<QAction>("actionDisconnect")->trigger();
    QVERIFY(waitUntil([&] { return !w->isOnline(); }));
    QCOMPARE(w->list()->topLevelItemCount(), 1);  // kept until the next online report

    goOnline();
    QCOMPARE(w->list()->topLevelItemCount(), 0);
}

void TestFernwalkWindow::remoteFileEditedAndSavedBack()
{
    goOnline();
    const int row = w->remoteRows().indexOf("prog.cnc");
    const QPoint at = w->remote()->visualRect(w->remote()->fileModel()->index(row, 0)).center();
    QTest::mouseDClick(w->remote()->viewport(), Qt::LeftButton, {}, at);
    Textshaper* editor = w->editor();
    QVERIFY2(waitUntil([&] { return editor->toPlainText() == "G00 X0\n"; }), qPrintable(w->log()));
    const QString copy = w->remote()->fileModel()->tempFolder() + "prog.cnc";
    QVERIFY(w->log().contains("open:" + orva + "prog.cnc -> " + copy));
    QCOMPARE(w->child<QTabWidget>("localDevTab")->currentWidget(), static_cast<QWidget*>(editor));
    QCOMPARE(editor->teleFilePath, orva + "prog.cnc");
    testenv::screenshot(w.get(), "fernwalk_window_editor");

    resetServices();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, "M30");
    answerBoxes({"替换"});  // the remote file exists
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    QVERIFY2(waitUntil([&] { return readFile(remote(orva + "prog.cnc")) == "G00 X0\nM30"; }), qPrintable(w->log()));
    QVERIFY(waitUntil([&] { return commands().contains("sync"); }));

    // A file the editor saves without a far side goes nowhere.
    const int uploadsBefore = commands().size();
    editor->teleFilePath.clear();
    QVERIFY(editor->saveFile(m_local + "/elsewhere.cnc"));
    QTest::qWait(300);
    QCOMPARE(commands().size(), uploadsBefore);
    QVERIFY(!QFile::exists(remote(orva + "elsewhere.cnc")));
}

NSFTP_TEST_MAIN(TestFernwalkWindow)
#include "test_fernwalk_window.moc"
