/*
 * Turns an error's numbers into one line of text by looking up zero-padded keys in up to two INI
 * files. The type decides how the detail is found: from the main file, from the custom file, or
 * from the numbers alone. The name is looked up after the detail, because a custom entry can
 * change the type. A file that was not opened gives empty texts, not an error.
 */
#include "errortextcatalog.h"

#include <QDateTime>
#include <QSettings>

namespace {

constexpr int kTypeCount = 12;
const char* const kBuiltinNames[kTypeCount] = {"S_CODE", "S_PLC", "MOTION", "PARA", "HARD", "TRANS",
                                               "FILE", "BUS", "C_CODE", "C_PLC", "HMI", "OPERATION"};

// Only the types that text() treats separately, plus the one customText() can switch to.
enum ErrorType { SCode = 1, Para = 4, Bus = 8, CCode = 9, CPlc = 10, Hmi = 11 };

// Pads with zeros and never cuts: 7 at width 4 gives "0007", while 12345 stays "12345".
QString digits(qint64 number, int width)
{
    return QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
}

// Returns null for an empty path; every reader tests for that before using the file.
std::unique_ptr<QSettings> open(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings->setIniCodec("UTF-8");
    return settings;
}

// The prefixes end in a space because the parameter number follows directly: main 2, sub 1003
// reads "SYS 1003". Other areas show the bare number.
QString paraArea(int mainNumber)
{
    switch (mainNumber) {
    case 1: return QStringLiteral("MCM ");
    case 2: return QStringLiteral("SYS ");
    case 10: return QStringLiteral("COM MCM ");
    case 11: return QStringLiteral("COM SYS ");
    default: return QString();
    }
}

}  // namespace

ErrorTextCatalog::ErrorTextCatalog(const QString& mainPath, const QString& customPath)
    : m_main(open(mainPath)), m_custom(open(customPath))
{
}

ErrorTextCatalog::~ErrorTextCatalog() = default;

QString ErrorTextCatalog::builtinName(int type)
{
    return type >= 1 && type <= kTypeCount ? QLatin1String(kBuiltinNames[type - 1]) : QString();
}

QString ErrorTextCatalog::key(int mainNumber, int subNumber)
{
    return digits(mainNumber, 4) + QLatin1Char('/') + digits(subNumber, 6);
}

QString ErrorTextCatalog::text(quint16 type, quint16 mainNumber, int subNumber, int line) const
{
    if (type < 1 || type > kTypeCount)
        return QString();
    const QString errorKey = key(mainNumber, subNumber);
    // Type 1, main 12, sub 3 is read from "Type01/0012/000003".
    auto lookup = [this](int t, const QString& k) {
        return m_main ? m_main->value(QStringLiteral("Type") + digits(t, 2) + QLatin1Char('/') + k).toString()
                      : QString();
    };

    QString detail;
    switch (type) {
    case SCode:
        detail = QStringLiteral("L%1  ").arg(line) + lookup(type, errorKey);
        break;
    case Para:
        detail = paraArea(mainNumber) + QString::number(subNumber);
        break;
    case Bus:
        // Main numbers 1000 to 1039 keep one text for all sub numbers, stored under sub 1. Main
        // 1005, sub 7 is looked up as "1005/000001", but the result still shows the real sub
        // number.
        detail = lookup(type, mainNumber >= 1000 && mainNumber <= 1039 ? key(mainNumber, 1) : errorKey);
        break;
    case CCode:
        // Passes type by reference: it may come back as 10, and the name below is then that of
        // type 10.
        detail = customText(mainNumber, subNumber, type);
        break;
    case Hmi:
        detail = lookup(type, key(mainNumber, 1));
        break;
    default:
        detail = lookup(type, errorKey);
        break;
    }

    QString name = m_main ? m_main->value(QStringLiteral("Type") + digits(type, 2) + QStringLiteral("/Name")).toString()
                          : QString();
    if (name.isEmpty())
        name = builtinName(type);
    // The time of this call, not of the error. Its format has no slash, as that separates the
    // fields.
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd-hh:mm:ss"));
    return name + QLatin1Char('/') + errorKey + QLatin1Char('/') + time + QLatin1Char('/') + detail;
}

QString ErrorTextCatalog::customText(quint16 mainNumber, int subNumber, quint16& type) const
{
    if (!m_custom)
        return QString();
    // Main 100, sub 5 is read from "Custom/R0100.05"; the sub number has two digits here, not six
    // as in key().
    const QString k = QStringLiteral("Custom/R") + digits(mainNumber, 4) + QLatin1Char('.') + digits(subNumber, 2);
    const QString s = m_custom->value(k).toString();
    const QStringList parts = s.split(QLatin1Char('/'));
    // An entry without a slash is all text and leaves the type alone. "2/Door open" has kind 2, so
    // the type becomes 10 and "Door open" is returned.
    if (parts.size() < 2)
        return s;
    if (parts.first().toInt() == 2)
        type = CPlc;
    return parts.at(1);
}
