// Discovery on a subnet of its own, inside a private network namespace: the
// console searches from its address on 10.K.N.0/24 and hears the simulator's
// answer whether it comes back to that address or to the subnet's broadcast
// address (a socket bound to one address never hears the latter).

#include "cncsim.h"
#include "testenv.h"
#include "udpsearchcncengine.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QStringList>
#include <QtTest>

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// 10.K.N.host for this test's loopback address 127.0.K.N.
QString subnetAddress(int host)
{
    const QStringList octets = testenv::host().split('.');
    return QStringLiteral("10.%1.%2.%3").arg(octets.value(2), octets.value(3)).arg(host);
}

bool enterSubnet()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "unshare: %s\n", std::strerror(errno));
        return false;
    }
    const QByteArray command = "ip link set lo up && ip addr add " + subnetAddress(1).toLatin1()
                               + "/24 dev lo && ip addr add " + subnetAddress(2).toLatin1() + "/24 dev lo";
    if (std::system(command.constData()) != 0) {
        std::fprintf(stderr, "'%s' failed\n", command.constData());
        return false;
    }
    return true;
}

}  // namespace

class TestDiscoverySubnet : public QObject
{
    Q_OBJECT
private slots:
    void answersHeard_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::newRow("unicast answer") << QStringList();
        QTest::newRow("broadcast answer") << QStringList({"--discovery-answer-to", subnetAddress(255)});
    }

    void answersHeard()
    {
        QFETCH(QStringList, simArgs);
        CncSim sim(subnetAddress(2));
        QVERIFY(sim.start(simArgs + QStringList({"--name", "lathe"})));
        UdpSearchCncEngine::setNetworkOverride(subnetAddress(2), {subnetAddress(1)});
        UdpSearchCncEngine engine;
        QSignalSpy spy(&engine, &UdpSearchCncEngine::onLineCncNameIp);
        engine.search();
        QVERIFY(spy.wait(3000));
        QCOMPARE(spy.first().first().toStringList(),
                 QStringList({QString("lathe;1;%1;02:00:00:00:00:01").arg(subnetAddress(2))}));
        QCOMPARE(sim.received("discovery").value(0), UdpSearchCncEngine::searchDatagram(subnetAddress(1).toLatin1()));
    }
};

int main(int argc, char* argv[])
{
    if (!enterSubnet())
        return 1;
    QCoreApplication app(argc, argv);
    TestDiscoverySubnet test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_discovery_subnet.moc"
