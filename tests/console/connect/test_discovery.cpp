// Controller discovery and address setting against the simulator on UDP 60007.

#include "cncsim.h"
#include "discoveryrig.h"
#include "udpsearchcncengine.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// The answers less those of other tests' simulators: the console hears
// datagrams sent to any address, and those answer their own consoles on
// loopback, which may be closed by then.
QStringList withoutOthers(const QStringList& answers, const QString& ownHost)
{
    QStringList kept;
    for (const QString& answer : answers) {
        const QString address = answer.section(QLatin1Char(';'), 2, 2);
        if (!address.startsWith(QLatin1String("127.")) || address == ownHost)
            kept << answer;
    }
    return kept;
}

}  // namespace

// Some tests exchange real datagrams with the shared simulator, others hand bytes straight to the
// engine. The network override is static, so a test that changes it puts it back for those that
// follow.
class TestDiscovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void datagrams_data();
    void datagrams();
    void answerTexts_data();
    void answerTexts();
    void findsTheSimulator();
    void collectsEachTextOnceAndIgnoresItsOwnSearch();
    void lateAnswerIsClearedByTheNextSearch();
    void setAddressSendsTheDatagram();
    void hostAddressesWithoutOverride();

private:
    CncSim m_sim;
};

void TestDiscovery::initTestCase()
{
    discoveryrig::keepOnLoopback();
    // The non-ASCII name checks that UTF-8 survives the way from the simulator to the report.
    QVERIFY(m_sim.start({"--name", QString::fromUtf8("车床一号"), "--mac", "02:aa:bb:cc:dd:ee"}));
}

// Both datagrams are two leading bytes and an address as plain text without a terminating NUL: 31
// 39 32 2e is "192.". A search carries the console's own address, a setting the new one for the
// controller.
void TestDiscovery::datagrams_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("search") << UdpSearchCncEngine::searchDatagram("192.168.0.100")
                            << testenv::hex("67 f0 31 39 32 2e 31 36 38 2e 30 2e 31 30 30");
    QTest::newRow("set address") << UdpSearchCncEngine::setAddressDatagram("10.0.0.9")
                                 << testenv::hex("68 01 31 30 2e 30 2e 30 2e 39");
}

void TestDiscovery::datagrams()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, bytes);
    QCOMPARE(testenv::toHex(datagram), testenv::toHex(bytes));
}

void TestDiscovery::answerTexts_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("text");
    // The literal is split because a hex escape takes in every hex digit that follows, and the "A"
    // would become part of \xf1.
    QTest::newRow("plain") << QByteArray("\x67\xf1" "A;1;10.0.0.5;MAC") << "A;1;10.0.0.5;MAC";
    // The explicit length is needed since QByteArray would otherwise stop at the NUL. The text
    // must end there and leave out "junk".
    QTest::newRow("NUL inside") << QByteArray("\x67\xf1" "A;1\0junk", 11) << "A;1";
    // The leading "xx" shows that the first two bytes are skipped whatever they hold.
    QTest::newRow("UTF-8 name") << QByteArray("xx" "\xe8\xbd\xa6;2") << QString::fromUtf8("车;2");
    QTest::newRow("one byte") << QByteArray("x") << "";
    QTest::newRow("two bytes") << QByteArray("xy") << "";
}

void TestDiscovery::answerTexts()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, text);
    QCOMPARE(UdpSearchCncEngine::answerText(datagram), text);
}

void TestDiscovery::findsTheSimulator()
{
    UdpSearchCncEngine engine;
    QCOMPARE(engine.localAddresses(), QStringList({discoveryrig::consoleAddress()}));
    QCOMPARE(engine.localIp(), discoveryrig::consoleAddress().toLatin1());
    QSignalSpy spy(&engine, &UdpSearchCncEngine::onLineCncNameIp);
    engine.search();
    engine.search();  // a restart: one report
    QVERIFY(spy.wait(3000));
    // Gives a second report, left over from the first search, time to show itself before the count
    // is checked.
    QTest::qWait(200);
    QCOMPARE(spy.count(), 1);
    // Other tests' simulators on loopback may answer a console too.
    const QStringList found = spy.first().first().toStringList().filter(QStringLiteral(";%1;").arg(m_sim.host()));
    // The filter above includes both semicolons, so an address that merely begins with the
    // simulator's does not match.
    QCOMPARE(found, QStringList({QString::fromUtf8("车床一号;1;%1;02:aa:bb:cc:dd:ee").arg(m_sim.host())}));
    const QList<QByteArray> received = m_sim.received("discovery");
    QVERIFY(!received.isEmpty());
    QCOMPARE(received.last(), UdpSearchCncEngine::searchDatagram(engine.localIp()));
}

void TestDiscovery::collectsEachTextOnceAndIgnoresItsOwnSearch()
{
    // The engine takes its target when constructed, so this one searches where the simulator
    // doesn't answer. The usual override is restored at once, before a failing check could leave
    // the test early.
    UdpSearchCncEngine::setNetworkOverride("127.255.255.254", {discoveryrig::consoleAddress()});
    UdpSearchCncEngine engine;
    discoveryrig::keepOnLoopback();
    QSignalSpy spy(&engine, &UdpSearchCncEngine::onLineCncNameIp);
    engine.search();
    // Answers are fed in directly, without a socket. The report keeps the order of arrival, drops
    // the repeated "B" text and treats "b" as different. Search and set-address datagrams, its own
    // or another console's, add nothing.
    engine.udpReciveResponse(QByteArray("\x67\xf1") + "B;2;10.0.0.2;M2");
    engine.udpReciveResponse(QByteArray("\x67\xf1") + "A;1;10.0.0.1;M1");
    engine.udpReciveResponse(QByteArray("\x67\xf1") + "B;2;10.0.0.2;M2");
    engine.udpReciveResponse(QByteArray("\x67\xf1") + "b;2;10.0.0.2;M2");
    engine.udpReciveResponse(UdpSearchCncEngine::searchDatagram(engine.localIp()));
    // Heard on every address: another console's search and address setting.
    engine.udpReciveResponse(UdpSearchCncEngine::searchDatagram("10.0.0.77"));
    engine.udpReciveResponse(UdpSearchCncEngine::setAddressDatagram("10.0.0.78"));
    QVERIFY(spy.wait(3000));
    QCOMPARE(withoutOthers(spy.first().first().toStringList(), m_sim.host()),
             QStringList({"B;2;10.0.0.2;M2", "A;1;10.0.0.1;M1", "b;2;10.0.0.2;M2"}));
}

void TestDiscovery::lateAnswerIsClearedByTheNextSearch()
{
    UdpSearchCncEngine::setNetworkOverride("127.255.255.254", {discoveryrig::consoleAddress()});
    UdpSearchCncEngine engine;
    discoveryrig::keepOnLoopback();
    QSignalSpy spy(&engine, &UdpSearchCncEngine::onLineCncNameIp);
    engine.search();
    QVERIFY(spy.wait(3000));
    // A search without answers still reports, with an empty list.
    QVERIFY(withoutOthers(spy.first().first().toStringList(), m_sim.host()).isEmpty());
    // This arrives after the report and before the next search, which must start from an empty
    // list and not carry it over.
    engine.udpReciveResponse("xxLATE");
    engine.search();
    QVERIFY(spy.wait(3000));
    QCOMPARE(withoutOthers(spy.last().first().toStringList(), m_sim.host()), QStringList());
}

void TestDiscovery::setAddressSendsTheDatagram()
{
    // Earlier tests left searches in the log. After clearing, the first entry has to be the
    // address setting, as setCncIp() is called without a search.
    QVERIFY(m_sim.clearReceived());
    UdpSearchCncEngine engine;
    engine.setCncIp("192.168.3.17");
    QTRY_VERIFY_WITH_TIMEOUT(!m_sim.received("discovery").isEmpty(), 3000);
    QCOMPARE(m_sim.received("discovery").first(), testenv::hex("68 01") + "192.168.3.17");
}

// Without an override the engine offers the host's own IPv4 addresses; it
// sends nothing here.
void TestDiscovery::hostAddressesWithoutOverride()
{
    UdpSearchCncEngine::setNetworkOverride(QString(), {});
    UdpSearchCncEngine engine;
    QCOMPARE(engine.target(), QString("255.255.255.255"));
    for (const QString& a : engine.localAddresses())
        QCOMPARE(QHostAddress(a).protocol(), QAbstractSocket::IPv4Protocol);
    // The engine's own address is the last in the list. A host without a network may have none,
    // hence the guard.
    if (!engine.localAddresses().isEmpty())
        QCOMPARE(engine.localIp(), engine.localAddresses().last().toLatin1());
    discoveryrig::keepOnLoopback();
}

QTEST_MAIN(TestDiscovery)
#include "test_discovery.moc"
