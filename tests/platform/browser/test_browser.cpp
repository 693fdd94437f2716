// The browser page shows the address it was last given, or that there is none.
#include "browser.h"

#include <QLabel>
#include <QtTest>

class TestBrowser : public QObject
{
    Q_OBJECT
private slots:
    void showsTheLastAddress()
    {
        browser page;
        auto* label = page.findChild<QLabel*>("addressLabel");
        QVERIFY(label);
        QVERIFY(page.address().isEmpty());
        QCOMPARE(label->text(), QString("No controller connected"));
        page.Show_Function("192.168.1.17");
        page.Show_Function("10.0.0.5");
        QCOMPARE(page.address(), QString("10.0.0.5"));
        QVERIFY(label->text().contains("10.0.0.5"));
        page.Show_Function(QString());
        QCOMPARE(label->text(), QString("No controller connected"));
    }
};

QTEST_MAIN(TestBrowser)

#include "test_browser.moc"
