// The "readVer" reply's reading: the module rows each group shows.
#include "versionreply.h"

#include <QJsonDocument>
#include <QtTest>

using versionreply::Module;

// Feeds small JSON texts to versionreply::modules and versionreply::parse and compares what comes
// back. The table rows each hold an array of one element, whose module is checked by file name,
// information and key rows. The last test covers parse alone, which must give an empty object for
// input that is not one whole JSON object.
class TestVersionReply : public QObject
{
    Q_OBJECT
private slots:
    void modules_data()
    {
        QTest::addColumn<QByteArray>("array");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("information");
        QTest::addColumn<QStringList>("rows");  // "key:=value"
        QTest::newRow("name, information and one more key")
            << QByteArray(R"([{"fileName":"libhmi.so","Information":"1.2","buildTime":"today"}])") << "libhmi.so"
            << "1.2" << QStringList{"Information:=1.2", "buildTime:=today"};
        QTest::newRow("no file name") << QByteArray(R"([{"Information":"7"}])") << "" << "7"
                                      << QStringList{"Information:=7"};
        // A value that is no string keeps its key but shows empty text; fileName never becomes a
        // row, whatever its type.
        QTest::newRow("numbers, booleans and objects show empty")
            << QByteArray(R"([{"fileName":3,"Information":true,"a":{"x":1},"b":null,"c":"t"}])") << "" << ""
            << QStringList{"Information:=", "a:=", "b:=", "c:=t"};
        QTest::newRow("element that is no object") << QByteArray(R"([17])") << "" << "" << QStringList{};
        // The order is by character code, so the capital in "Information" puts it before "alpha".
        QTest::newRow("keys in ascending order")
            << QByteArray(R"([{"zeta":"z","Information":"i","alpha":"a","fileName":"f"}])") << "f" << "i"
            << QStringList{"Information:=i", "alpha:=a", "zeta:=z"};
    }

    void modules()
    {
        QFETCH(QByteArray, array);
        QFETCH(QString, fileName);
        QFETCH(QString, information);
        QFETCH(QStringList, rows);
        const QList<Module> got = versionreply::modules(QJsonDocument::fromJson(array).array());
        // The size is checked first because first() needs a list that is not empty.
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().fileName, fileName);
        QCOMPARE(got.first().information, information);
        QStringList gotRows;
        for (const auto& row : got.first().rows)
            gotRows << row.first + '=' + row.second;
        QCOMPARE(gotRows, rows);
    }

    void notAnObjectGivesAnEmptyOne()
    {
        // The last input is a complete object followed by one stray byte, which must void the
        // whole reply.
        for (const QByteArray& reply : {QByteArray(), QByteArray("[1,2]"), QByteArray("{\"plugin\":[{"),
                                        QByteArray("\"text\""), QByteArray("{\"plugin\":[]}\xff")}) {
            QVERIFY2(versionreply::parse(reply).isEmpty(), reply.constData());
        }
        QCOMPARE(versionreply::parse(R"({"plugin":[{"fileName":"a"}]})").value("plugin").toArray().size(), 1);
    }
};

QTEST_MAIN(TestVersionReply)

#include "test_version_reply.moc"
