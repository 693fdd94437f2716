// The version viewer against the simulator's command server: the tree from
// a reply in pieces, the controller's name read and changed, export and
// import, and the messages of a silent and an absent server.
#include "cncsim.h"
#include "modalanswer.h"
#include "testenv.h"
#include "versionviewer.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <QtTest>

namespace {

const QByteArray kReply = R"({"plugin":[{"fileName":"libhmi.so","Information":"1.2.0","buildTime":"2026-01-05"}],)"
                          R"("systemLib":[{"fileName":"libmotion.so","Information":"3.1.4"},)"
                          R"({"fileName":"libplc.so","Information":"2.0.9"}],)"
                          R"("script":[],"application":[{"fileName":"cnc","Information":"9"}]})";

QTreeWidgetItem* topItem(QTreeWidget* tree, const QString& text)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(0) == text)
            return tree->topLevelItem(i);
    }
    return nullptr;
}

// The reply as latin-1 pieces for the control port, a third each.
QJsonArray inPieces(const QByteArray& reply)
{
    const int third = reply.size() / 3;
    return {QString::fromLatin1(reply.left(third)), QString::fromLatin1(reply.mid(third, third)),
            QString::fromLatin1(reply.mid(2 * third))};
}

void answerFileDialog(const QString& path)
{
    testenv::answerNextModal([path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) {
            qWarning("not a file dialog");
            return;
        }
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

void answerNameDialog(const QString& name, bool ok = true)
{
    testenv::answerNextModal([name, ok](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        if (!dialog) {
            qWarning("not the name dialog");
            return;
        }
        dialog->setTextValue(name);
        ok ? dialog->accept() : dialog->reject();
    });
}

}  // namespace

class TestVersionViewer : public QObject
{
    Q_OBJECT
    CncSim m_sim;
    QJsonObject control(const QJsonObject& request) { return m_sim.control(request); }
    // The server answers "readVer" with kReply in three pieces, gapMs apart.
    bool replyInPieces(int gapMs)
    {
        return control({{"cmd", "command_server"}, {"gap_ms", gapMs}, {"replies", QJsonObject{{"readVer", inPieces(kReply)}}}})
            .value("ok")
            .toBool();
    }

    struct Form
    {
        QLineEdit* ip;
        QLineEdit* name;
        QTreeWidget* tree;
        QLabel* log;
        QPushButton* refresh;
        QPushButton* modifyName;
        QPushButton* exportButton;
        QPushButton* importButton;
    };
    static Form form(QWidget* viewer)
    {
        return {viewer->findChild<QLineEdit*>("ip"),          viewer->findChild<QLineEdit*>("name"),
                viewer->findChild<QTreeWidget*>("treeWidget"), viewer->findChild<QLabel*>("log"),
                viewer->findChild<QPushButton*>("refresh"),   viewer->findChild<QPushButton*>("modifyName"),
                viewer->findChild<QPushButton*>("export2File"), viewer->findChild<QPushButton*>("importFromFile")};
    }

private slots:
    void initTestCase() { QVERIFY(m_sim.start({"--name", "机床一"})); }
    void init()
    {
        QVERIFY(control({{"cmd", "services_reset"}}).value("ok").toBool());
        QVERIFY(m_sim.clearReceived());
    }

    void treeFromAReplyInPieces()
    {
        QVERIFY(replyInPieces(120));
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        f.refresh->click();
        QCOMPARE(f.name->text(), QString("机床一"));
        QTRY_COMPARE_WITH_TIMEOUT(f.tree->topLevelItemCount(), 4, 5000);
        QTest::qWait(2 * VerInfDialog::kSilenceMs);
        QCOMPARE(f.tree->topLevelItemCount(), 4);
        QCOMPARE(f.log->text(), QString());

        QTreeWidgetItem* plugin = topItem(f.tree, "人机库");
        QTreeWidgetItem* systemLib = topItem(f.tree, "系统库");
        QVERIFY(plugin && systemLib && topItem(f.tree, "脚本") && topItem(f.tree, "应用程序"));
        QCOMPARE(topItem(f.tree, "脚本")->childCount(), 0);
        QCOMPARE(systemLib->childCount(), 2);
        QTreeWidgetItem* hmi = plugin->child(0);
        QCOMPARE(hmi->text(0), QString("libhmi.so"));
        QCOMPARE(hmi->text(1), QString("1.2.0"));
        // The tree shows the rows sorted by its header, whatever their order.
        QCOMPARE(hmi->childCount(), 2);
        QMap<QString, QTreeWidgetItem*> rows;
        for (int i = 0; i < hmi->childCount(); ++i)
            rows.insert(hmi->child(i)->text(0), hmi->child(i));
        QCOMPARE(rows.keys(), QStringList({"Information:", "buildTime:"}));
        QCOMPARE(rows["Information:"]->text(1), QString("1.2.0"));
        QCOMPARE(rows["buildTime:"]->text(1), QString("2026-01-05"));
        QCOMPARE(rows["buildTime:"]->toolTip(1), QString("2026-01-05"));
        QCOMPARE(m_sim.received("command"), QList<QByteArray>({"readVer", "rdCncName"}));

        viewer.resize(732, 554);
        viewer.show();
        f.tree->expandAll();
        testenv::screenshot(&viewer, "version_viewer");
    }

    void refreshWhileAReplyArrives()
    {
        QVERIFY(replyInPieces(150));
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        f.refresh->click();
        QTest::qWait(100);
        f.refresh->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.tree->topLevelItemCount(), 4, 5000);
        QTest::qWait(3 * VerInfDialog::kSilenceMs);
        QCOMPARE(f.tree->topLevelItemCount(), 4);
        QCOMPARE(topItem(f.tree, "系统库")->childCount(), 2);
    }

    void nameReadAndChanged()
    {
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        answerNameDialog("新机床");
        f.modifyName->click();
        QCOMPARE(f.name->text(), QString("新机床"));
        f.name->clear();
        f.refresh->click();
        QCOMPARE(f.name->text(), QString("新机床"));

        answerNameDialog("ignored", false);
        f.modifyName->click();
        answerNameDialog("");
        f.modifyName->click();
        // The simulator records a request once it has read it whole.
        QTRY_COMPARE_WITH_TIMEOUT(m_sim.received("command").last(), QByteArray("wrCncName:"), 3000);
        const QList<QByteArray> sent = m_sim.received("command");
        QCOMPARE(sent.count(QByteArray("wrCncName:") + QString("新机床").toUtf8()), 1);
        QVERIFY(!sent.contains("wrCncName:ignored"));
        QCOMPARE(f.name->text(), QString());
    }

    void exportAndImport()
    {
        QVERIFY(replyInPieces(50));
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        f.refresh->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.tree->topLevelItemCount(), 4, 5000);

        const QString path = testenv::scratchDir() + "/versions.json";
        QFile::remove(path);
        answerFileDialog(path);
        f.exportButton->click();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kReply);
        file.close();

        VersionViewer other;
        const Form g = form(&other);
        for (int round = 1; round <= 2; ++round) {
            answerFileDialog(path);
            g.importButton->click();
            QCOMPARE(g.tree->topLevelItemCount(), 4 * round);
        }
        QCOMPARE(g.tree->findItems("libplc.so", Qt::MatchExactly | Qt::MatchRecursive).size(), 2);

        // A file that cannot be written is reported, nothing else changes.
        answerFileDialog(testenv::scratchDir() + "/no/such/folder/v.json");
        g.exportButton->click();
        QVERIFY(g.log->text().contains("no/such/folder"));
    }

    void emptyAddressDoesNothing()
    {
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        f.refresh->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.tree->topLevelItemCount(), 4, 5000);
        f.ip->clear();
        f.refresh->click();
        QCOMPARE(f.tree->topLevelItemCount(), 0);
        f.modifyName->click();  // no name dialog opens
        QCOMPARE(m_sim.received("command").size(), 2);
    }

    void absentServer()
    {
        QVERIFY(control({{"cmd", "command_server"}, {"mode", "refuse"}}).value("ok").toBool());
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        f.refresh->click();
        QCOMPARE(f.log->text(), "Can't connect to " + m_sim.host());
        QCOMPARE(f.tree->topLevelItemCount(), 0);
        f.modifyName->click();
        QVERIFY2(f.log->text().contains("refused"), qPrintable(f.log->text()));
    }

    void silentServer()
    {
        QVERIFY(control({{"cmd", "command_server"}, {"mode", "silent"}}).value("ok").toBool());
        VersionViewer viewer;
        const Form f = form(&viewer);
        f.ip->setText(m_sim.host());
        f.refresh->click();
        QCOMPARE(f.name->text(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(f.log->text(), "No reply from " + m_sim.host(), VerInfDialog::kNoReplyMs + 5000);
        QCOMPARE(f.tree->topLevelItemCount(), 0);
    }

    void addressKept()
    {
        QFile::remove(VerInfDialog::settingsFile());
        {
            VersionViewer viewer;
            const Form f = form(&viewer);
            QCOMPARE(f.ip->text(), QString("192.168.0.168"));
            QVERIFY(!f.name->isEnabled());
            f.ip->setText("10.1.2.3");
            emit f.ip->editingFinished();
        }
        VersionViewer again;
        QCOMPARE(form(&again).ip->text(), QString("10.1.2.3"));
        QCOMPARE(QSettings(VerInfDialog::settingsFile(), QSettings::IniFormat).value("ip").toString(), QString("10.1.2.3"));
    }
};

QTEST_MAIN(TestVersionViewer)

#include "test_version_viewer.moc"
