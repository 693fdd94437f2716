// The packing tool's questions and dialogs, offscreen: package notes, the
// channel and unknown-file dialogs, replace and empty-folder boxes, and the
// learned path map's rebuild, which leaves the map as it was when it fails.
#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "bytetree.h"
#include "modalanswer.h"
#include "packagenotes.h"
#include "packagetool.h"
#include "setfilechdlg.h"
#include "testenv.h"
#include "unknownfiledialog.h"
#include "writerrig.h"
#include "ziptools.h"

using namespace ziptools;

namespace {

template <typename T>
T* child(QWidget* w, const char* name)
{
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    if (!c)
        qFatal("no child %s", name);
    return c;
}

}  // namespace

class TestPackageDialogs : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        tmp.reset(new QTemporaryDir);
        QVERIFY(tmp->isValid());
        QFile::remove("packageNotes.ini");
    }

    void notesFirstUse()
    {
        PackageNotes notes;
        QCOMPARE(child<QLineEdit>(&notes, "publisher")->text(), QString("anymous"));
        QCOMPARE(child<QLineEdit>(&notes, "Co")->text(), QString("ORVA"));
        QVERIFY(child<QPlainTextEdit>(&notes, "notes")->toPlainText().isEmpty());
        const QDateTime shown = QDateTime::fromString(child<QLineEdit>(&notes, "dateTime")->text(), "yyyy/M/d h:m:s");
        QVERIFY(shown.isValid());
        QVERIFY(qAbs(shown.secsTo(QDateTime::currentDateTime())) < 5);
        QVERIFY(!notes.isAccepted());
    }

    void notesRoundTripWithNonAsciiPublisher()
    {
        const QString publisher = QString::fromUtf8("张工 Müller");
        const QString company = QString::fromUtf8("奥尔瓦机床");
        {
            PackageNotes notes;
            notes.setPackagePath(tmp->path());
            notes.show();
            child<QLineEdit>(&notes, "publisher")->setText(publisher);
            child<QLineEdit>(&notes, "Co")->setText(company);
            child<QLineEdit>(&notes, "dateTime")->setText("not a date");
            child<QPlainTextEdit>(&notes, "notes")->setPlainText("first line\nsecond line");
            testenv::screenshot(&notes, "package_notes");
            QTest::mouseClick(child<QPushButton>(&notes, "OK"), Qt::LeftButton);
            QVERIFY(notes.isAccepted());
            QVERIFY(!notes.isVisible());
        }
        const QJsonObject expected{{"publisher", publisher}, {"Co", company}, {"datetime", "not a date"},
                                   {"notes", "first line\nsecond line"}};
        QCOMPARE(readFile(tmp->filePath("packageInf.json")), PackageArchive::infoJson(expected));
        QVERIFY(readFile(tmp->filePath("packageInf.json")).contains("\"notes\": \"first line\\nsecond line\""));

        PackageNotes again;
        QCOMPARE(child<QLineEdit>(&again, "publisher")->text(), publisher);
        QCOMPARE(child<QLineEdit>(&again, "Co")->text(), company);
        QVERIFY(child<QPlainTextEdit>(&again, "notes")->toPlainText().isEmpty());
    }

    void notesClosedWithoutOkStillSaves()
    {
        {
            PackageNotes notes;
            notes.setPackagePath(tmp->path());
            child<QLineEdit>(&notes, "publisher")->setText("Ann");
            testenv::answerNextModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
            notes.exec();
            QVERIFY(!notes.isAccepted());
        }
        QVERIFY(!QFile::exists(tmp->filePath("packageInf.json")));
        PackageNotes again;
        QCOMPARE(child<QLineEdit>(&again, "publisher")->text(), QString("Ann"));
    }

    void channelDialogAnswers_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("spin");
        QTest::addColumn<bool>("applyAll");
        QTest::addColumn<int>("channel");
        QTest::newRow("apply") << "applay" << 3 << false << 3;
        QTest::newRow("apply all") << "afterApplay" << 7 << true << 7;
        QTest::newRow("spin floor") << "applay" << 0 << false << 1;
        QTest::newRow("closed") << "" << 9 << true << -5;
    }
    void channelDialogAnswers()
    {
        QFETCH(QString, button);
        QFETCH(int, spin);
        QFETCH(bool, applyAll);
        QFETCH(int, channel);
        writeFile(tmp->filePath("O0001.cnc"), "G0\n");
        // The closed case shows that nothing is written into the answer.
        ChannelChoice choice{true, -5};
        SetFileChDlg dialog(&choice);
        dialog.setFile(QFileInfo(tmp->filePath("O0001.cnc")));
        auto* tree = child<QTreeWidget>(&dialog, "treeWidget");
        QCOMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(tree->topLevelItem(0)->text(0), QString("O0001.cnc"));
        QCOMPARE(tree->topLevelItem(0)->text(1), QString("3"));
        QVERIFY(!tree->topLevelItem(0)->icon(0).isNull());
        testenv::answerNextModal([&](QWidget* w) {
            child<QSpinBox>(w, "channel")->setValue(spin);
            if (button.isEmpty()) {
                if (QTest::currentDataTag() == QByteArray("closed"))
                    testenv::screenshot(w, "package_channel_dialog");
                w->close();
            } else {
                QTest::mouseClick(child<QPushButton>(w, qPrintable(button)), Qt::LeftButton);
            }
        });
        dialog.exec();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(choice.applyAll, applyAll);
        QCOMPARE(choice.channel, channel);
    }

    void stageFilesAsksThroughTheDialog()
    {
        const QString source = tmp->filePath("src");
        writeFile(source + "/a/O1.cnc", "1");
        writeFile(source + "/b/O2.cnc", "2");
        writeFile(source + "/c/O3.cnc", "3");
        PackageTool tool;
        tool.setPath(tmp->filePath("fileUpdata.ini"));
        int shown = 0;
        testenv::answerNextModal([&](QWidget* w) {
            ++shown;
            child<QSpinBox>(w, "channel")->setValue(7);
            QTest::mouseClick(child<QPushButton>(w, "afterApplay"), Qt::LeftButton);
        });
        QVERIFY(tool.stageFiles(source, source + "/orva").isEmpty());
        QCOMPARE(shown, 1);
        for (const char* n : {"O1.cnc", "O2.cnc", "O3.cnc"})
            QVERIFY(QFile::exists(source + "/orva/orva/sys0007/program/" + n));

        // Closed without an answer: the program is unknown, the others go on.
        int remaining = 3;
        std::function<void(QWidget*)> closeEach = [&](QWidget* w) {
            w->close();
            if (--remaining > 0)
                testenv::answerNextModal(closeEach);
        };
        testenv::answerNextModal(closeEach);
        QCOMPARE(tool.stageFiles(source, source + "/orva"), QStringList({"O1.cnc", "O2.cnc", "O3.cnc"}));
        QCOMPARE(remaining, 0);
    }

    void unknownFileDialog()
    {
        UnknownFileDialog dialog;
        dialog.setFiles({"mystery.dat", "名字.bin", "mystery.dat"});
        auto* list = child<QListWidget>(&dialog, "fileList");
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(2)->text(), QString("mystery.dat"));
        for (QDialogButtonBox::StandardButton b : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel}) {
            testenv::answerNextModal([b](QWidget* w) {
                if (b == QDialogButtonBox::Ok)
                    testenv::screenshot(w, "package_unknown_files");
                QTest::mouseClick(child<QDialogButtonBox>(w, "buttonBox")->button(b), Qt::LeftButton);
            });
            const int result = dialog.exec();
            QCOMPARE(result, b == QDialogButtonBox::Ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
        }
        dialog.setFiles({});
        QCOMPARE(list->count(), 0);
    }

    void zipFolderQuestions()
    {
        const QString empty = tmp->filePath("empty");
        QDir().mkpath(empty);
        PackageTool tool;
        testenv::clickNextMessageBox(QMessageBox::Ok);
        QVERIFY(!tool.zipFolder(empty, tmp->filePath("e.kxBin")));
        QCOMPARE(testenv::lastModalText(), empty + " is empty!.");
        QVERIFY(!QFile::exists(tmp->filePath("e.kxBin")));

        const QString folder = tmp->filePath("stage");
        writeFile(folder + "/orva/a.ini", "a");
        const QString zipPath = tmp->filePath("p.kxBin");
        writeFile(zipPath, "old");
        testenv::clickNextMessageBox(QMessageBox::Cancel);
        QVERIFY(!tool.zipFolder(folder, zipPath));
        QCOMPARE(testenv::lastModalText(), zipPath + QString::fromUtf8("已经存在,你想替换吗？"));
        QCOMPARE(readFile(zipPath), QByteArray("old"));

        testenv::clickNextMessageBox(QMessageBox::Ok);
        QVERIFY(tool.zipFolder(folder, zipPath));
        QCOMPARE(entryNames(zipPath), QStringList({"orva/", "orva/a.ini"}));

        writeFile(folder + "/orva/b.ini", "b");
        tool.autoSend = true;
        QVERIFY(tool.zipFolder(folder, zipPath));  // no box: a box would hang here
        QCOMPARE(entryNames(zipPath), QStringList({"orva/", "orva/a.ini", "orva/b.ini"}));
    }

    // The listings handed back as lists give what packing lists; where an
    // ordinary user meets a folder only root may read, none, with packing's
    // refusal in the error, or in the log where none is given.
    void listingsAsLists()
    {
        const QString source = testenv::scratchDir() + "/lists";
        testenv::removeRawTree(source);
        const QString stage = source + "/orva";
        writeFile(stage + "/orva/system/config/gCode.ini", "g");
        writeFile(stage + "/orva/Sys0001/program/O1.cnc", "o");
        writeFile(stage + "/home/root/orva/system/app/orvaCnc/translations/a.qm", "q");
        writeFile(stage + "/mine.txt", "the user's, not staged");
        QStringList entries;
        QStringList staged;
        QFileInfoList files;
        QString error;
        QVERIFY(PackageArchive::listEntries(stage, "p/", &entries, &error));
        QVERIFY(ControllerPaths::stagedEntries(stage, &staged, &error));
        QVERIFY(ControllerPaths::listFiles(source, &files, &error));
        QVERIFY(entries.contains("p/mine.txt") && !staged.contains("mine.txt") && staged.contains("orva/Sys0001"));
        QCOMPARE(PackageTool::listEntries(stage, "p/"), entries);
        QCOMPARE(ControllerPaths::stagedEntries(stage), staged);
        QCOMPARE(PackageTool::listFiles(source), files);
        error = "stale";
        QCOMPARE(PackageTool::listEntries(tmp->filePath("missing"), QString(), &error), QStringList());
        QCOMPARE(error, QString());

        for (const QString& open : {source, stage})
            QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
        const QString shut = stage + "/orva/system";
        QCOMPARE(::chmod(QFile::encodeName(shut).constData(), 0700), 0);
        const QString refusal = shut + ": " + QString::fromLocal8Bit(std::strerror(EACCES));
        QString said[4];
        QStringList listed[3];
        QFileInfoList filesListed;
        bool packingListed = true;
        {
            testenv::AsOtherUser user;
            QVERIFY(user.ok());
            QStringList names;
            packingListed = PackageArchive::listEntries(stage, QString(), &names, &said[0]);
            listed[0] = PackageTool::listEntries(stage, QString(), &said[1]);
            listed[1] = ControllerPaths::stagedEntries(stage, &said[2]);
            filesListed = PackageTool::listFiles(source, &said[3]);
            QTest::ignoreMessage(QtWarningMsg, qPrintable(refusal));
            listed[2] = ControllerPaths::stagedEntries(stage);
        }
        QVERIFY(!packingListed);
        for (const QString& words : said)
            QCOMPARE(words, refusal);
        for (const QStringList& names : listed)
            QCOMPARE(names, QStringList());
        QVERIFY(filesListed.isEmpty());
    }

    void rebuildLearnedMap()
    {
        const QString copy = tmp->filePath("copy");
        writeFile(copy + "/orva/system/config/gCode.ini", "");
        writeFile(copy + "/orva/a/x.ini", "");
        writeFile(copy + "/orva/b/x.ini", "");
        writeFile(copy + "/orva/top.ini", "");
        const QString map = tmp->filePath("noteIni/fileUpdata.ini");
        PackageTool tool;
        tool.setPath(map);
        writeFile(map, "[General]\nold.ini=/orva/old/\n");
        writeFile(map + ".bak", "stale backup");
        QVERIFY(tool.rebuildLearnedMap(copy, QString()));
        // A file of that name is not the rebuild's: it stays.
        QCOMPARE(readFile(map + ".bak"), QByteArray("stale backup"));
        {
            QSettings s(map, QSettings::IniFormat);
            QCOMPARE(s.allKeys().size(), 3);
            QCOMPARE(s.value("gCode.ini").toString(), QString("/orva/system/config/"));
            QCOMPARE(s.value("x.ini").toString(), QString("/orva/b/"));
            QCOMPARE(s.value("top.ini").toString(), QString("/orva/"));
        }
        const QByteArray learned = readFile(map);

        // A file outside any orva folder stops the rebuild; the map comes back.
        const QString bad = tmp->filePath("bad");
        writeFile(bad + "/orva/system/new.ini", "");
        writeFile(bad + "/zz.txt", "");
        testenv::clickNextMessageBox(QMessageBox::Ok);
        QVERIFY(!tool.rebuildLearnedMap(bad, QString()));
        QCOMPARE(testenv::lastModalText(), QString::fromUtf8("路径中没有包含 \"/orva\" .终止!"));
        QCOMPARE(readFile(map), learned);

        testenv::clickNextMessageBox(QMessageBox::Ok);
        tool.rebuildLearnedMap(tmp->filePath("missing"), QString());
        QCOMPARE(testenv::lastModalText(), QString::fromUtf8("路径不存在，终止！"));
        QCOMPARE(readFile(map), learned);

        // Without an earlier map a failed rebuild makes none.
        const QString other = tmp->filePath("other.ini");
        testenv::clickNextMessageBox(QMessageBox::Ok);
        QVERIFY(!tool.rebuildLearnedMap(bad, other));
        QVERIFY(!QFile::exists(other));
    }

    void rebuildNeedsNoTemporaryFolder()
    {
        // The map is made in memory: a temporary folder that takes nothing
        // (full, or here a file) does not stop a rebuild whose map has room.
        const QString copy = tmp->filePath("copy");
        writeFile(copy + "/orva/system/config/gCode.ini", "");
        const QString map = tmp->filePath("noteIni/fileUpdata.ini");
        writeFile(map, "[General]\nold.ini=/orva/old/\n");
        const bool tempSet = qEnvironmentVariableIsSet("TMPDIR");
        const QByteArray temp = qgetenv("TMPDIR");
        qputenv("TMPDIR", "/dev/null");
        PackageTool tool;
        tool.setPath(map);
        bool rebuilt = false;
        const QString said = writerrig::boxTextsDuring([&] { rebuilt = tool.rebuildLearnedMap(copy, QString()); });
        if (tempSet)
            qputenv("TMPDIR", temp);
        else
            qunsetenv("TMPDIR");
        QVERIFY2(rebuilt, qPrintable(said));
        QVERIFY2(said.isEmpty(), qPrintable(said));
        QCOMPARE(readFile(map), QByteArray("[General]\ngCode.ini=/orva/system/config/\n"));
    }

private:
    QScopedPointer<QTemporaryDir> tmp;
};

QTEST_MAIN(TestPackageDialogs)
#include "test_package_dialogs.moc"
