/*
 * Checks that the program directory defaults to the executable's own folder and can be overridden.
 */
#include <QCoreApplication>
#include <QtTest>

#include "programdir.h"

class TestProgramDir : public QObject
{
    Q_OBJECT

private slots:
    void ownFolderUnlessSet()
    {
        QCOMPARE(cnc::programDir(), QCoreApplication::applicationDirPath());
        cnc::setProgramDir("/tmp/elsewhere");
        QCOMPARE(cnc::programDir(), QString("/tmp/elsewhere"));
        // A null string drops the override, so the default returns.
        cnc::setProgramDir(QString());
        QCOMPARE(cnc::programDir(), QCoreApplication::applicationDirPath());
    }
};

QTEST_GUILESS_MAIN(TestProgramDir)
#include "test_programdir.moc"
