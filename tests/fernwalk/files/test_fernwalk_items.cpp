// File items (size texts, sort keys, sorting) and the controller icon rules.
#include <QtTest>

#include "ncncicoprovider.h"
#include "nfileitem.h"

namespace {

// A root with children "name" (files) or "name/" (folders), each with a size.
NFileItem* makeRoot(const QList<QPair<QString, int>>& entries)
{
    // The caller owns the returned root and holds it in a QScopedPointer. Children are appended in
    // the order of the list, so the tests can tell arrival order from sorted order.
    auto* root = new NFileItem;
    for (const auto& e : entries) {
        auto* item = new NFileItem(root);
        // The flag comes before the append, because appendPutsFoldersFirst expects folders in
        // front without any sort being called.
        item->isDir = e.first.endsWith('/');
        // A folder loses its trailing slash here: "D1/" becomes "D1" and "../" becomes "..".
        item->setFileName(item->isDir ? e.first.chopped(1) : e.first);
        item->setFileSize(e.second);
        item->setFileType(QString::number(e.second % 3));
        root->appendChild(item);
    }
    return root;
}

// Reads the names in child order, so one list compare checks both the order and the number of
// children.
QStringList namesOf(const NFileItem* root)
{
    QStringList names;
    for (int i = 0; i < root->childCount(); ++i)
        names << root->child(i)->fileName();
    return names;
}

}  // namespace

// Each slot ending in _data fills the table for the slot it is named after, and Qt Test runs that
// slot once per row with the values QFETCH reads.
class TestFernwalkItems : public QObject
{
    Q_OBJECT

private slots:
    void sizeTexts_data()
    {
        // Rows sit on both sides of each unit step. The number is cut, not rounded: 1535 / 1024 is
        // about 1.5 and gives "1 KB", 1048575 is one byte short of 1 MB and gives "1023 KB", and
        // the largest int, almost 2 GB, gives "1 GB". A negative size stays in bytes.
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "0 Bytes";
        QTest::newRow("1023") << 1023 << "1023 Bytes";
        QTest::newRow("1024") << 1024 << "1 KB";
        QTest::newRow("1535") << 1535 << "1 KB";
        QTest::newRow("1048575") << 1048575 << "1023 KB";
        QTest::newRow("1048576") << 1048576 << "1 MB";
        QTest::newRow("1073741823") << 1073741823 << "1023 MB";
        QTest::newRow("1 GB") << 1073741824 << "1 GB";
        QTest::newRow("max") << 2147483647 << "1 GB";
        QTest::newRow("-1") << -1 << "-1 Bytes";
    }
    void sizeTexts()
    {
        QFETCH(int, bytes);
        QFETCH(QString, text);
        // The static function and the text an item returns after setFileSize must agree for the
        // same number.
        QCOMPARE(NFileItem::makeFileSize(bytes), text);
        NFileItem item;
        item.setFileSize(bytes);
        QCOMPARE(item.fileSize(), text);
    }

    // Sizes are compared as text, so a file's key is padded with spaces to ten characters: 1234
    // becomes six spaces and four digits. A space sorts below a digit, which makes text order
    // equal number order, and the largest int has just ten digits. A folder gets ten nines
    // whatever its size, above any int.
    void sizeSortKeys()
    {
        NFileItem file;
        file.setFileSize(1234);
        QCOMPARE(file.fileBytes(), QString("      1234"));
        NFileItem folder;
        folder.isDir = true;
        folder.setFileSize(5);
        QCOMPARE(folder.fileBytes(), QString("9999999999"));
    }

    void appendPutsFoldersFirst()
    {
        QScopedPointer<NFileItem> root(makeRoot({{"a", 1}, {"D1/", 0}, {"b", 2}, {"D2/", 0}}));
        // Files go to the end and each folder goes to the very front, so D2, which arrives after
        // D1, stands before it.
        QCOMPARE(namesOf(root.data()), QStringList({"D2", "D1", "a", "b"}));
        // An index on either side of the valid range gives null, and an item without a parent
        // reports row 0.
        QVERIFY(!root->child(-1));
        QVERIFY(!root->child(root->childCount()));
        QCOMPARE(root->row(), 0);
        QCOMPARE(root->child(3)->row(), 3);
        QCOMPARE(root->child(0)->parent(), root.data());
    }

    void sorting_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        // Names compare by character code within the folders and within the files: "B" before "a",
        // and "file10" before "file9" because '1' is below '9'. Descending is the exact reverse,
        // so the folders end up last.
        QTest::newRow("name ascending") << 0 << int(Qt::AscendingOrder)
                                        << QStringList{"..", "B", "a", "Zeta", "alpha", "file10", "file9"};
        QTest::newRow("name descending") << 0 << int(Qt::DescendingOrder)
                                         << QStringList{"file9", "file10", "alpha", "Zeta", "a", "B", ".."};
        // The files run 5, 20, 40, 300. The folders share one key above them all and keep the
        // order the appends left: "B" came first, then "a" and ".." were each put in front of it.
        QTest::newRow("size ascending") << 1 << int(Qt::AscendingOrder)
                                        << QStringList{"alpha", "Zeta", "file9", "file10", "..", "a", "B"};
        QTest::newRow("size descending") << 1 << int(Qt::DescendingOrder)
                                         << QStringList{"B", "a", "..", "file10", "file9", "Zeta", "alpha"};
    }
    void sorting()
    {
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        QScopedPointer<NFileItem> root(
            makeRoot({{"Zeta", 20}, {"alpha", 5}, {"B/", 0}, {"file10", 300}, {"file9", 40}, {"a/", 0}, {"../", 0}}));
        root->sort(column, Qt::SortOrder(order));
        QCOMPARE(namesOf(root.data()), expected);
    }

    // The expected order is the one that results when each folder name is compared with a dot put
    // before it. '-' is 0x2D and '.' is 0x2E, so the file "-dash" precedes even the folders, and
    // '!' at 0x21 puts "!bang" ahead of "..".
    void charactersBelowDotSortFirst()
    {
        QScopedPointer<NFileItem> root(makeRoot({{"b", 0}, {"../", 0}, {"-dash", 0}, {"!bang/", 0}, {"dir/", 0}}));
        root->sort(0, Qt::AscendingOrder);
        QCOMPARE(namesOf(root.data()), QStringList({"-dash", "!bang", "..", "dir", "b"}));
    }

    // With equal keys, ascending keeps arrival order while descending turns it round. A descending
    // sort that was stable would give x, y, z and fail here.
    void equalKeysKeepArrival()
    {
        QScopedPointer<NFileItem> root(makeRoot({{"x", 7}, {"y", 7}, {"z", 7}}));
        root->sort(1, Qt::AscendingOrder);
        QCOMPARE(namesOf(root.data()), QStringList({"x", "y", "z"}));
        root->sort(1, Qt::DescendingOrder);
        QCOMPARE(namesOf(root.data()), QStringList({"z", "y", "x"}));
    }

    // A column without a sort rule must leave the children as they came. Eleven of them reach
    // position 10, which would land before position 2 if positions were compared as plain text.
    void otherColumnKeepsArrivalForElevenChildren()
    {
        QList<QPair<QString, int>> entries;
        QStringList arrival;
        for (int i = 0; i < 11; ++i) {
            // The names run from "fk" down to "fa", so a sort by name would show up as a reversed
            // list.
            entries.append({QString("f%1").arg(QChar('k' - i)), i});
            arrival << entries.last().first;
        }
        QScopedPointer<NFileItem> root(makeRoot(entries));
        root->sort(7, Qt::AscendingOrder);
        QCOMPARE(namesOf(root.data()), arrival);
        NFileItem empty;
        empty.sort(0, Qt::AscendingOrder);
        QCOMPARE(empty.childCount(), 0);
    }

    // The more specific folder wins: the program folder also lies below the channel folder, yet
    // has its own icon. Case counts, and so does the final slash: the home and update folders
    // without it get the plain folder icon.
    void dirIcons_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("icon");
        QTest::newRow("program") << "/home/root/orva/usr/sys0000/program" << "folder-cnc.png";
        QTest::newRow("below program") << "/home/root/orva/usr/sys0000/program/sub/" << "folder-cnc.png";
        QTest::newRow("channel") << "/home/root/orva/usr/sys0000/" << "folder-user.png";
        QTest::newRow("system") << "/home/root/orva/system/config" << "folder-settings.png";
        QTest::newRow("home") << "/home/root/orva/" << "home.png";
        QTest::newRow("home without slash") << "/home/root/orva" << "folder.png";
        QTest::newRow("case") << "/home/root/ORVA/usr" << "folder.png";
        QTest::newRow("update") << "/home/ftp/updata/" << "folder-update.png";
        QTest::newRow("below update") << "/home/ftp/updata/x" << "folder-update.png";
        QTest::newRow("update entry") << "/home/ftp/updata" << "folder.png";
        QTest::newRow("other") << "/tmp/" << "folder.png";
    }
    void dirIcons()
    {
        QFETCH(QString, path);
        QFETCH(QString, icon);
        QCOMPARE(NCncIcoProvider::dirIcoName(path), ":/fileIco/" + icon);
    }

    // Suffixes match in any case, and ".so." inside a name beats the last suffix, so "a.so.json"
    // is a library. Program names match the whole last part of the path: a dot in a folder name
    // does not matter, while "orva-cnc.bak" falls back to the plain file icon.
    void fileIcons_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("icon");
        const QList<QPair<QString, QString>> rows{
            {"/x/O0001.CNC", "file-cnc.png"},      {"/x/prog.Nc", "file-cnc.png"},
            {"/x/libqt.so.5.6", "file-so.png"},    {"/x/a.so.json", "file-so.png"},
            {"/x/run.sh", "file-batch.png"},       {"/x/a.bus", "file-bus.png"},
            {"/x/a.config", "file-conf.png"},      {"/x/a.dll", "file-dll.png"},
            {"/x/a.error", "file-err.png"},        {"/x/a.INI", "file-ini.png"},
            {"/x/a.ko", "file-ko.png"},            {"/x/a.json", "file-json.png"},
            {"/x/a.log", "file-log.png"},          {"/x/a.macro", "file-macr.png"},
            {"/x/a.plc", "file-PLC.png"},          {"/x/a.qm", "file-qm.png"},
            {"/x/a.txt", "file-txt.png"},          {"/x/a.var", "file-var.png"},
            {"/x/a.zip", "file-zip.png"},          {"/home/ftp/updata/pack.KXBIN", "file-zip.png"},
            {"/home/root/orva/bin/orva-cnc", "file-executable.png"},
            {"/bin/Vsftpd", "file-executable.png"}, {"/opt/app.d/orva-cnc", "file-executable.png"},
            {"tide-mill", "file-executable.png"},  {"/bin/mend-well", "file-executable.png"},
            {"/bin/orva-server", "file-executable.png"},
            {"/bin/orva-cnc.bak", "file.png"},     {"/x/readme", "file.png"},
            {"/x/.profile", "file.png"},           {"", "file.png"}};
        // The empty path gets the tag "empty", so that its row can be named in the test output.
        for (const auto& r : rows)
            QTest::newRow(qPrintable(r.first.isEmpty() ? QString("empty") : r.first)) << r.first << r.second;
    }
    void fileIcons()
    {
        QFETCH(QString, path);
        QFETCH(QString, icon);
        QCOMPARE(NCncIcoProvider::fileIcoName(path), ":/fileIco/" + icon);
    }

    void iconDispatchAndImages()
    {
        const NCncIcoProvider provider;
        // A path ending in a slash takes the folder rules and an empty one the file rules. The
        // expected image is converted to the pixmap's format first, since the two may store their
        // pixels differently.
        const QImage home = provider.icon("/home/root/orva/").pixmap(32, 32).toImage();
        QCOMPARE(home, QImage(":/fileIco/home.png").convertToFormat(home.format()));
        const QImage plain = provider.icon("").pixmap(32, 32).toImage();
        QCOMPARE(plain, QImage(":/fileIco/file.png").convertToFormat(plain.format()));
        // Every name the rules give is an image of the set.
        for (const QString& name : {NCncIcoProvider::dirIcoName("/home/ftp/updata/"),
                                    NCncIcoProvider::fileIcoName("/x/a.plc"),
                                    NCncIcoProvider::fileIcoName("/bin/orva-cnc")})
            QVERIFY2(!QImage(name).isNull(), qPrintable(name));
    }
};

// The macro creates the Qt application before any slot runs; the icon test needs it, as QPixmap
// works only with a GUI application.
QTEST_MAIN(TestFernwalkItems)
#include "test_fernwalk_items.moc"
