// Settings text read from memory.

#include "initext.h"

#include <QSettings>
#include <QtTest>

class TestIniText : public QObject
{
    Q_OBJECT

private slots:
    void eachTextReadsAsItself();
};

// Texts of one size parsed one after the other, as a window reads a file and
// then another: each gives its own keys, never those the settings class kept
// of the text before.
void TestIniText::eachTextReadsAsItself()
{
    for (int i = 0; i < 200; ++i) {
        const QByteArray value = QByteArray::number(i % 10);
        QString read;
        QString error;
        QVERIFY2(initext::parse("[t]\nv=" + value + "\n", [&read](QSettings& s) { read = s.value("t/v").toString(); },
                                &error),
                 qPrintable(error));
        QCOMPARE(read, QString::fromLatin1(value));
    }
}

QTEST_GUILESS_MAIN(TestIniText)
#include "test_initext.moc"
