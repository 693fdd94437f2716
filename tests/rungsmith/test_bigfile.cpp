// A 100,000-line NC program opens, scrolls, repaints its gutter and saves
// unchanged.

#include "editorfixture.h"
#include "mdichild.h"

#include <QScrollBar>
#include <QtTest>

class TestBigFile : public QObject
{
    Q_OBJECT

private slots:
    void openScrollSave();
};

void TestBigFile::openScrollSave()
{
    constexpr int lines = 100000;
    QByteArray content;
    content.reserve(lines * 40);
    for (int i = 0; i < lines; ++i)
        content += QStringLiteral("N%1 G01 X%2.5 Y-%3 F500; pass %4\n").arg(i).arg(i % 997).arg(i % 89).arg(i).toUtf8();
    const QString path = editorfixture::writeFile("big.cnc", content);

    auto* child = new MdiChild;
    child->resize(800, 600);
    child->show();
    QVERIFY(child->loadFile(path));
    QCOMPARE(child->blockCount(), lines + 1);
    const int nine = child->fontMetrics().horizontalAdvance(QLatin1Char('9'));
    QCOMPARE(child->lineNumberAreaWidth(), 3 + 6 * nine);

    QScrollBar* bar = child->verticalScrollBar();
    bar->setValue(bar->maximum());
    QTRY_VERIFY(child->cursorForPosition(QPoint(0, 0)).blockNumber() > lines - 100);
    child->grab();
    bar->setValue(bar->maximum() / 2);
    QVERIFY(qAbs(child->cursorForPosition(QPoint(0, 0)).blockNumber() - lines / 2) < 100);
    child->grab();

    const QString copy = editorfixture::folder() + "/big-copy.cnc";
    QVERIFY(child->saveFile(copy));
    QCOMPARE(editorfixture::readFile(copy), content);
    delete child;
}

QTEST_MAIN(TestBigFile)
#include "test_bigfile.moc"
