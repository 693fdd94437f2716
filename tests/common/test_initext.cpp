// Settings text read from memory.

#include "initext.h"

#include <QRandomGenerator>
#include <QSettings>
#include <QtTest>

class TestIniText : public QObject
{
    Q_OBJECT

private slots:
    void eachTextReadsAsItself();
    void sectionsReadAsTheWholeText_data();
    void sectionsReadAsTheWholeText();
    void aKeyAskedReadsAsListed_data();
    void aKeyAskedReadsAsListed();
};

namespace {

// Every key the settings class reads in text, with its value (invalid for
// one it cannot be asked for).
QVariantMap keysOf(const QByteArray& text)
{
    QVariantMap keys;
    QString error;
    if (!initext::parse(
            text,
            [&keys](QSettings& s) {
                for (const QString& key : s.allKeys())
                    keys.insert(key, initext::askable(key) ? s.value(key) : QVariant());
            },
            &error))
        qWarning("%s", qPrintable(error));
    return keys;
}

}  // namespace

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

void TestIniText::sectionsReadAsTheWholeText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("plain") << QByteArray("a=1\n[s]\nb=2\n\n[t]\nc=3\n");
    QTest::newRow("a header in a quoted value") << QByteArray("[s]\nq=\"x\n[t]\ny\"\n[t]\nk=1\n");
    QTest::newRow("a header after a continued line") << QByteArray("[s]\nv=a\\\n[t]\nk=1\n");
    QTest::newRow("CRLF, comments, blanks") << QByteArray("; c\r\n  [s] \r\n k = 1 ; n\r\n\r\n[t]\r\nk=2");
    QTest::newRow("a section twice") << QByteArray("[s]\nk=1\n[t]\nj=1\n[s]\nk=2\n");
    QTest::newRow("no closing bracket") << QByteArray("[s\nk=1\n[t]\nk=2\n");
    QTest::newRow("unnamed parts") << QByteArray("[]\nk=1\n[p\\]\n=x\n\\a=1\n");
    // Texts made of the same pieces in random order.
    const QList<QByteArray> pieces = {"[s]",   "[t]",        "[0]",     "[]",       "[p\\]", "k=1",  "k=2",
                                      "=x",    "q=\"a\n[t]\nb\"", "; [s]", "v=a\\\n[0]", " ",     "\r\n", "\n",
                                      "x;[t]", "\"[t]\"=1",  "w=\"",   "[s]x=1"};
    QRandomGenerator random(89);
    for (int n = 0; n < 200; ++n) {
        QByteArray text;
        const int count = random.bounded(1, 14);
        for (int i = 0; i < count; ++i)
            text += pieces.at(random.bounded(pieces.size())) + (random.bounded(3) ? "\n" : "");
        QTest::addRow("random %d", n) << text;
    }
}

// The text cut at its section headers: each part read alone, later keys
// over earlier ones, gives the keys of the whole text, and the parts
// together are its bytes.
void TestIniText::sectionsReadAsTheWholeText()
{
    QFETCH(QByteArray, text);
    const QList<QByteArray> parts = initext::sectionParts(text);
    QVariantMap keys;
    QByteArray joined;
    for (const QByteArray& part : parts) {
        const QVariantMap own = keysOf(part);
        for (auto k = own.cbegin(); k != own.cend(); ++k)
            keys.insert(k.key(), k.value());
        joined += part;
        if (&part != &parts.first())
            QVERIFY2(part.startsWith('['), part.constData());
    }
    QCOMPARE(joined, text);
    QCOMPARE(keys, keysOf(text));
}

void TestIniText::aKeyAskedReadsAsListed_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("a subsection after") << QByteArray("[s]\nk\\n=1\n[s\\a]\nz=2\n") << "s/k/n" << "1";
    QTest::newRow("a subsection before") << QByteArray("[s\\a]\nz=2\n\n[s]\nk\\n=1\n") << "s/k/n" << "1";
    QTest::newRow("an unclosed one before")
        << QByteArray("\x8a\xa1\n[2\\\x0e=\x08\x0b\x01\x32\n\n[2]\ntask\\note=n\n") << "2/task/note" << "n";
    QTest::newRow("a key without a section") << QByteArray("k=1\n[k\\a]\nz=2\n") << "k" << "1";
}

// A key asked for alone reads as the list of every key gives it.
void TestIniText::aKeyAskedReadsAsListed()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QString read;
    QString error;
    QVERIFY2(initext::parse(text, [&](QSettings& s) { read = s.value(key).toString(); }, &error), qPrintable(error));
    QCOMPARE(read, value);
    QCOMPARE(keysOf(text).value(key).toString(), value);
}

QTEST_GUILESS_MAIN(TestIniText)
#include "test_initext.moc"
