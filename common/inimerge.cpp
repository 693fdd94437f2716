// Keys written into the sections of an INI text that hold them, every other
// section kept as its bytes are.

#include "initext.h"

#include <QSettings>
#include <QStringList>
#include <QVariantMap>

namespace initext {

namespace {

// One section of a text as the settings class reads it.
struct Section
{
    QByteArray bytes;
    QStringList keys;   // every key read, those that cannot be asked for too
    QVariantMap values; // those that can, with their values
    QString name;       // the section its first key is written under; null with no key
};

bool read(const QByteArray& bytes, Section* section, QString* error)
{
    section->bytes = bytes;
    return parse(
        bytes,
        [section](QSettings& settings) {
            section->keys = settings.allKeys();
            for (const QString& key : section->keys)
                if (askable(key))
                    section->values.insert(key, settings.value(key));
            if (!section->keys.isEmpty()) {
                const QString& first = section->keys.first();
                const int slash = first.indexOf(QLatin1Char('/'));
                section->name = slash < 0 ? QStringLiteral("") : first.left(slash);
            }
        },
        error);
}

bool readSections(const QByteArray& text, QList<Section>* sections, QString* error)
{
    for (const QByteArray& bytes : sectionParts(text)) {
        Section section;
        if (!read(bytes, &section, error))
            return false;
        sections->append(section);
    }
    return true;
}

bool inGroups(const QString& key, const QStringList& groups)
{
    for (const QString& group : groups)
        if (key.startsWith(group + QLatin1Char('/')))
            return true;
    return false;
}

// The key as the file spells it: the line of the section that gives it,
// with the section's header; else its name.
QString spelling(const QList<Section>& sections, const QString& key)
{
    for (const Section& section : sections) {
        if (!section.keys.contains(key))
            continue;
        const QList<QByteArray> lines = iniLines(section.bytes);
        const bool headed = !lines.isEmpty() && lines.first().startsWith('[');
        const QByteArray header = headed ? lines.first() : QByteArray();
        for (const QByteArray& line : lines) {
            if (line.startsWith('['))
                continue;
            Section alone;
            QString ignored;
            if (!read(header + '\n' + line + '\n', &alone, &ignored) || !alone.keys.contains(key))
                continue;
            const QString spelt = QStringLiteral("the line \"%1\"").arg(QString::fromUtf8(line));
            return headed ? spelt + QStringLiteral(" in ") + QString::fromUtf8(header) : spelt;
        }
    }
    return QStringLiteral("the key \"%1\"").arg(key);
}

bool endsWithBlankLine(const QByteArray& text)
{
    QByteArray rest = text;
    if (rest.endsWith("\r\n"))
        rest.chop(2);
    else if (rest.endsWith('\n') || rest.endsWith('\r'))
        rest.chop(1);
    else
        return false;
    return rest.isEmpty() || rest.endsWith('\n') || rest.endsWith('\r');
}

// Sections joined as the settings class writes them: a blank line before
// each header that follows one, none added between sections kept whole.
class Joiner
{
public:
    void add(const QByteArray& bytes, bool made)
    {
        if (bytes.isEmpty())
            return;
        if (!m_text.isEmpty() && (m_lastMade || made)) {
            if (!m_text.endsWith('\n') && !m_text.endsWith('\r'))
                m_text += '\n';
            if (!endsWithBlankLine(m_text))
                m_text += '\n';
        }
        m_text += bytes;
        m_lastMade = made;
    }
    QByteArray text() const { return m_text; }

private:
    QByteArray m_text;
    bool m_lastMade = false;
};

}  // namespace

bool askable(const QString& key)
{
    return !key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/')) && !key.contains(QLatin1String("//"));
}

bool merge(const QByteArray& old, const QStringList& groups, const std::function<void(QSettings&)>& fill,
           QByteArray* text, QString* error)
{
    QList<Section> sections;
    if (!readSections(old, &sections, error))
        return false;
    // The sections that hold a key of the groups are written anew, with
    // every key they hold.
    QVariantMap rewritten;
    QList<bool> anew;
    for (const Section& section : sections) {
        bool holds = false;
        for (const QString& key : section.keys)
            holds = holds || inGroups(key, groups);
        anew.append(holds);
        if (!holds)
            continue;
        for (const QString& key : section.keys) {
            if (!section.values.contains(key)) {
                *error = QStringLiteral("%1 holds a key with a part without a name, which saving would lose: "
                                        "name it, or remove it, in the file first")
                             .arg(spelling(sections, key));
                return false;
            }
            rewritten.insert(key, section.values.value(key));
        }
    }
    QByteArray made;
    if (!draft(
            [&](QSettings& settings) {
                for (auto key = rewritten.cbegin(); key != rewritten.cend(); ++key)
                    settings.setValue(key.key(), key.value());
                fill(settings);
            },
            &made, error))
        return false;
    QList<Section> madeSections;
    if (!readSections(made, &madeSections, error))
        return false;

    // Each new section goes before the first kept one whose name sorts
    // after its own, as the settings class orders a file it writes. The
    // part before the first header stays first whatever its keys are
    // named: a header put before it would take its keys.
    Joiner joiner;
    int next = 0;
    for (int i = 0; i < sections.size(); ++i) {
        if (anew.at(i))
            continue;
        const Section& kept = sections.at(i);
        while (i != 0 && !kept.name.isNull() && next < madeSections.size() && madeSections.at(next).name < kept.name)
            joiner.add(madeSections.at(next++).bytes, true);
        joiner.add(kept.bytes, false);
    }
    while (next < madeSections.size())
        joiner.add(madeSections.at(next++).bytes, true);

    // Read back: every key written reads as written, every other key of the
    // old text as it read there.
    Section before, after, wanted;
    if (!read(old, &before, error) || !read(made, &wanted, error) || !read(joiner.text(), &after, error))
        return false;
    QStringList lost;
    for (auto key = wanted.values.cbegin(); key != wanted.values.cend(); ++key)
        if (after.values.value(key.key()) != key.value())
            lost << QStringLiteral("the key \"%1\"").arg(key.key());
    for (const QString& key : before.keys) {
        if (wanted.keys.contains(key))
            continue;
        if (!after.keys.contains(key) || after.values.value(key) != before.values.value(key))
            lost << spelling(sections, key);
    }
    if (!lost.isEmpty()) {
        *error = QStringLiteral("saving would not keep %1 as it is: change it in the file first")
                     .arg(lost.first());
        return false;
    }
    *text = joiner.text();
    return true;
}

}  // namespace initext
