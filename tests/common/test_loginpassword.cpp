/*
 * Checks that the login password comes from a settings file, created on first use without group or
 * other access, unless an environment variable supplies one.
 */
#include <QFile>
#include <QSettings>
#include <QtTest>

#include "loginpassword.h"
#include "testenv.h"

class TestLoginPassword : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The environment outlives a test, so a value left by fileThenEnvironment() would override
        // the file in whatever runs next.
        qunsetenv("CNC_LOGIN_PASSWORD");
        qputenv("CNC_LOGIN_CONFIG_DIR", (testenv::scratchDir() + "/cfg").toLocal8Bit());
        QFile::remove(cnc::loginPasswordFile());
    }

    void missingFileIsCreatedOwnerOnly()
    {
        QCOMPARE(cnc::loginPassword(), QString());
        QFile f(cnc::loginPasswordFile());
        QVERIFY(f.exists());
        QCOMPARE(f.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

    void fileThenEnvironment()
    {
        cnc::loginPassword();
        {
            // The inner scope matters: the QSettings destructor writes the value to disk before
            // loginPassword() reads it.
            QSettings s(cnc::loginPasswordFile(), QSettings::IniFormat);
            s.setValue("Controller/loginPassword", "fromfile");
        }
        QCOMPARE(cnc::loginPassword(), QString("fromfile"));
        qputenv("CNC_LOGIN_PASSWORD", "fromenv");
        QCOMPARE(cnc::loginPassword(), QString("fromenv"));
    }
};

QTEST_GUILESS_MAIN(TestLoginPassword)
#include "test_loginpassword.moc"
