// The update checker against a local description of the latest versions.
#include "freshcheck.h"
#include "programdir.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

class TestFreshcheck : public QObject
{
    Q_OBJECT
private slots:
    // Rows hold the described version, the running version and whether the first counts as an
    // update; equal or lower ones do not.
    void newer_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");
        QTest::newRow("minor") << "1.2.0" << "1.1.0" << true;
        QTest::newRow("same") << "1.1.0" << "1.1.0" << false;
        QTest::newRow("older") << "1.0.9" << "1.1.0" << false;
        // As text "1.10.0" sorts before "1.9.0" because '1' is less than '9'; by number 10 is
        // above 9, so this row fails if versions are compared as strings.
        QTest::newRow("numbers, not text") << "1.10.0" << "1.9.0" << true;
        QTest::newRow("longer") << "1.1.0.1" << "1.1.0" << true;
        QTest::newRow("no description") << "" << "1.1.0" << false;
        QTest::newRow("not a version") << "latest" << "1.1.0" << false;
    }

    void newer()
    {
        QFETCH(QString, latest);
        QFETCH(QString, current);
        QFETCH(bool, newer);
        const QString dir = testenv::scratchDir() + "/freshcheck";
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        cnc::setProgramDir(dir);
        // With an empty version no file is written, so that row tests a missing description rather
        // than an empty entry.
        if (!latest.isEmpty())
            QSettings(Freshcheck::descriptionFile(), QSettings::IniFormat).setValue("Relaydesk/version", latest);
        // The temporary QSettings above is destroyed at the end of its statement, which writes the
        // value to disk before the checker looks.
        Freshcheck checker;
        QCOMPARE(checker.checkUpdate("Relaydesk", current, false), newer);
        // No row describes "Other", so it has no update even where Relaydesk has one.
        QCOMPARE(checker.checkUpdate("Other", current, true), false);
    }
};

QTEST_MAIN(TestFreshcheck)

#include "test_freshcheck.moc"
