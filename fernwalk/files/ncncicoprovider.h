#pragma once

#include <QIcon>
#include <QString>

// Loads the icons' resources (the library is static); called before their
// first use.
void initFileIcoResources();

// The icon of a controller file or folder from its path alone: folders by
// where they lie in the controller's tree, files by suffix or program name.
class NCncIcoProvider
{
public:
    NCncIcoProvider() = default;

    QIcon icon(QString path) const;
    QIcon getDirIco(QString path) const;
    QIcon getFileIco(QString path) const;

    // The resource file behind each icon (":/fileIco/...").
    static QString dirIcoName(const QString& path);
    static QString fileIcoName(const QString& path);
};
