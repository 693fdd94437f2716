/*
 * Reads and writes the backup list through QSettings. read walks the sorted keys once, files each
 * under its group number or a child entry, then drops nameless items and those on absent channels.
 * saveChecks goes the other way and uses the group text kept in each entry as key prefix, so
 * entries must carry the group that read gave them.
 */
#include "backuplist.h"

#include <QMap>
#include <QRegularExpression>
#include <QSettings>
#include <QTextCodec>

#include <functional>

#include <memory>

namespace backuplist {

namespace {

std::unique_ptr<QSettings> openList(const QString& path)
{
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    // Set before any key is read, as the codec decides how the file's bytes become text.
    settings->setIniCodec(QTextCodec::codecForName("UTF-8"));
    return settings;
}

bool isNumber(const QString& text)
{
    // \z demands the very end of the text, where $ would also accept a final line feed.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]+\\z"));
    return digits.match(text).hasMatch();
}

bool isChildGroup(const QString& text)
{
    static const QRegularExpression child(QStringLiteral("\\Achild\\.[0-9]{2}\\z"));
    return child.match(text).hasMatch();
}

// One key of an entry: ".checked", ".name" or a ".path..." key.
void apply(Entry& entry, const QString& key, const QVariant& value)
{
    if (key == QLatin1String(".checked"))
        entry.check = value.toBool() ? Check::Checked : Check::Unchecked;
    else if (key == QLatin1String(".name"))
        entry.name = value.toString();
    else if (key.startsWith(QLatin1String(".path")))
        entry.paths << value.toString();
}

}  // namespace

bool isChannelExists(const QString& path, int channelCount)
{
    static const QRegularExpression channel(QStringLiteral("\\A(/home/root/orva/usr/sys)([0-9]{4})(.*)\\z"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = channel.match(path);
    if (!match.hasMatch())
        return true;
    // With channelCount 2, sys0002 is present and sys0003 is not.
    return match.captured(2).toInt() <= channelCount;
}

QList<Entry> read(const QString& path, int channelCount)
{
    const auto settings = openList(path);
    // Keys in ascending text order put .path before .path1 and .path10
    // before .path2, as the list has always been shown.
    QStringList keys = settings->allKeys();
    keys.sort();
    QMap<int, Entry> items;
    for (const QString& fullKey : keys) {
        const QStringList parts = fullKey.split(QLatin1Char('/'));
        if (parts.size() < 2 || parts.size() > 3 || !isNumber(parts[0]))
            continue;
        bool ok = false;
        // Digits alone can still overflow an int; the keys of such a group are skipped.
        const int number = parts[0].toInt(&ok);
        if (!ok)
            continue;
        // The map creates the item at its first key and orders by number, so group 10 comes after
        // 9 although its keys sort before.
        Entry& item = items[number];
        item.group = parts[0];
        if (parts.size() == 2) {
            apply(item, parts[1], settings->value(fullKey));
            continue;
        }
        if (!isChildGroup(parts[1]))
            continue;
        const QString childGroup = parts[0] + QLatin1Char('/') + parts[1];
        // Sorting puts the keys of one child side by side, so comparing with the last child is
        // enough to spot a new one.
        if (item.children.isEmpty() || item.children.last().group != childGroup) {
            item.children.append(Entry());
            item.children.last().group = childGroup;
        }
        apply(item.children.last(), parts[2], settings->value(fullKey));
    }
    QList<Entry> shown;
    for (const Entry& item : qAsConst(items)) {
        const QString joined = item.paths.join(QLatin1Char('\n'));
        // The pattern expects the /home/root prefix, which is put before the joined paths and so
        // completes the first one. An item without paths names no channel and stays.
        if (!item.name.isEmpty() && isChannelExists(QStringLiteral("/home/root") + joined, channelCount))
            shown << item;
    }
    return shown;
}

bool saveChecks(const QString& path, const QList<Entry>& entries)
{
    const auto settings = openList(path);
    const std::function<void(const QList<Entry>&)> store = [&](const QList<Entry>& list) {
        for (const Entry& entry : list) {
            // Without a group there is no key to write to; this skips the entry's children as
            // well.
            if (entry.group.isEmpty())
                continue;
            settings->setValue(entry.group + QStringLiteral("/.checked"),
                               entry.check == Check::Checked ? QStringLiteral("true") : QStringLiteral("false"));
            store(entry.children);
        }
    };
    store(entries);
    // Writes now, so that status can report a file error before the function returns.
    settings->sync();
    return settings->status() == QSettings::NoError;
}

}  // namespace backuplist
