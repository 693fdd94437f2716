// Settings text read from memory, cut at its headers, and merged with keys.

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
    void aSkippedLineIsNoFailedRead();
    void settingsTextOrNot_data();
    void settingsTextOrNot();
    void mergeKeepsEveryByteNotChanged_data();
    void mergeKeepsEveryByteNotChanged();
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

// A line the settings class skips leaves its status a format error; the
// text is read all the same, every key there.
void TestIniText::aSkippedLineIsNoFailedRead()
{
    for (const QByteArray& text : {QByteArray("# note\n[s]\nk=1\n"), QByteArray("\xef\xbb\xbf[s]\nk=1\n")}) {
        QString read;
        QString error;
        QVERIFY2(initext::parse(text, [&read](QSettings& s) { read = s.value("s/k").toString(); }, &error),
                 qPrintable(error));
        QCOMPARE(read, QStringLiteral("1"));
    }
}

void TestIniText::settingsTextOrNot_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("why");  // none: a settings text
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("comments, blanks, a byte order mark")
        << QByteArray("\xef\xbb\xbf# a\r\n; b\r\n\r\n  [s]\r\n  k = 1 ; c\r\n#x=1\r\n") << QString();
    QTest::newRow("a header without its bracket, a value over two lines")
        << QByteArray("[s\nk=\"a\nno key\"\nm=a\\\nb\n") << QString();
    QTest::newRow("a word alone, CR line ends") << QByteArray("[s]\rk=1\r\rword\r") << "its line 4 is neither";
    QTest::newRow("a word alone after a byte order mark")
        << QByteArray("\xef\xbb\xbfword\n[s]\n") << "its line 1 is neither";
    QTest::newRow("UTF-16 BE") << QByteArray("\xfe\xff\0[\0s\0]", 8) << "UTF-16";
    QTest::newRow("a NUL byte in a value") << QByteArray("[s]\nk=a\0b\n", 10) << "NUL bytes";
}

// What the settings class reads as lines of settings, and what it reads
// some keys of or none (another program's file, UTF-16, binary data).
void TestIniText::settingsTextOrNot()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, why);
    QString said;
    QCOMPARE(initext::isSettingsText(text, &said), why.isEmpty());
    QVERIFY2(said.contains(why), qPrintable(said));
}

void TestIniText::mergeKeepsEveryByteNotChanged_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QVariantMap>("keys");
    QTest::addColumn<QStringList>("replaced");
    QTest::addColumn<QByteArray>("merged");  // none: refused
    QTest::addColumn<QString>("refusal");
    const QByteArray bom("\xef\xbb\xbf");
    QTest::newRow("comments") << QByteArray("# c\n[s]\nk=1\n# d\n; e\n[t]\nj=2\n") << QVariantMap{{"s/k", 5}}
                              << QStringList() << QByteArray("# c\n[s]\nk=5\n# d\n; e\n[t]\nj=2\n") << QString();
    QTest::newRow("blanks, spaces and a comment around a value")
        << QByteArray("[s]\n\n  k = 1  ; note\n\n") << QVariantMap{{"s/k", "a b"}} << QStringList()
        << QByteArray("[s]\n\n  k = a b  ; note\n\n") << QString();
    QTest::newRow("a continued value") << QByteArray("[s]\nk=a\\\nb\nz=1\n") << QVariantMap{{"s/k", "c"}}
                                       << QStringList() << QByteArray("[s]\nk=c\nz=1\n") << QString();
    QTest::newRow("a byte order mark, UTF-8 in another section")
        << bom + "[s]\nk=1\n[x]\n" + QStringLiteral("名称=数控一号\n").toUtf8() << QVariantMap{{"s/k", 2}}
        << QStringList() << bom + "[s]\nk=2\n[x]\n" + QStringLiteral("名称=数控一号\n").toUtf8() << QString();
    QTest::newRow("a byte order mark, a new section")
        << bom + "# c\n[s]\nk=1\n" << QVariantMap{{"t/k", 2}} << QStringList()
        << bom + "# c\n[s]\nk=1\n\n[t]\nk=2\n" << QString();
    QTest::newRow("new keys among their section's, CR LF")
        << QByteArray("[s]\r\na=1\r\nz=2\r\n") << QVariantMap{{"s/m", 3}, {"s/b\u00e4", "x"}} << QStringList()
        << QByteArray("[s]\r\na=1\r\nb%E4=x\r\nm=3\r\nz=2\r\n") << QString();
    QTest::newRow("a new section where its name sorts, CR LF")
        << QByteArray("[a]\r\nk=1\r\n\r\n[c]\r\nk=1\r\n") << QVariantMap{{"b/k", 2}} << QStringList()
        << QByteArray("[a]\r\nk=1\r\n\r\n[b]\r\nk=2\r\n\r\n[c]\r\nk=1\r\n") << QString();
    QTest::newRow("no line end at the end") << QByteArray("[s]\na=1") << QVariantMap{{"s/b", 2}} << QStringList()
                                            << QByteArray("[s]\na=1\nb=2") << QString();
    QTest::newRow("a subsection's key in its own section")
        << QByteArray("[s]\nk=1\n[s\\a]\nz=2\n") << QVariantMap{{"s/a/y", 1}, {"s/b/x", 1}} << QStringList()
        << QByteArray("[s]\nb\\x=1\nk=1\n[s\\a]\ny=1\nz=2\n") << QString();
    QTest::newRow("a replaced group's key removed")
        << QByteArray("[g]\na=1\nb=2\n\n[h]\nb=2\n") << QVariantMap{{"g/a", 1}} << QStringList{"g"}
        << QByteArray("[g]\na=1\n\n[h]\nb=2\n") << QString();
    QTest::newRow("a replaced group's section removed, the comment after it kept")
        << QByteArray("[g1]\nk=1\n\n[g2]\nk=2\n\n# h next\n[h]\nn=2\n") << QVariantMap{{"h/n", 1}}
        << QStringList{"g1", "g2"} << QByteArray("# h next\n[h]\nn=1\n") << QString();
    QTest::newRow("a continued line at the end takes a new one")
        << QByteArray("[s]\nv=a\\") << QVariantMap{{"s/w", 1}} << QStringList() << QByteArray()
        << QStringLiteral("saving would not keep the key \"s/w\"");
}

// Merged: the keys' values in their own lines, new keys and sections as
// the settings class orders them, every other byte as it was; or refused
// naming what would not be kept.
void TestIniText::mergeKeepsEveryByteNotChanged()
{
    QFETCH(QByteArray, old);
    QFETCH(QVariantMap, keys);
    QFETCH(QStringList, replaced);
    QFETCH(QByteArray, merged);
    QFETCH(QString, refusal);
    QByteArray text;
    QString error;
    const bool done = initext::merge(
        old,
        [&keys](QSettings& s) {
            for (auto key = keys.cbegin(); key != keys.cend(); ++key)
                s.setValue(key.key(), key.value());
        },
        replaced, &text, &error);
    if (merged.isEmpty()) {
        QVERIFY(!done);
        QVERIFY2(error.contains(refusal), qPrintable(error));
        return;
    }
    QVERIFY2(done, qPrintable(error));
    QCOMPARE(text, merged);
}

QTEST_GUILESS_MAIN(TestIniText)
#include "test_initext.moc"
