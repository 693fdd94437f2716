#pragma once

// Texts of controller errors from the error text file ("error.ini") and an
// optional custom file. No widgets.

#include <QString>
#include <QStringList>

#include <memory>

class QSettings;

class ErrorTextCatalog
{
public:
    // An empty path opens no file: that catalogue has no texts.
    ErrorTextCatalog(const QString& mainPath, const QString& customPath);
    ~ErrorTextCatalog();
    ErrorTextCatalog(const ErrorTextCatalog&) = delete;
    ErrorTextCatalog& operator=(const ErrorTextCatalog&) = delete;

    // "name/main/sub/time/detail" for a type from 1 to 12, else empty.
    QString text(quint16 type, quint16 mainNumber, int subNumber, int line) const;
    // The custom text of an error; a custom entry of kind 2 turns type into 10.
    QString customText(quint16 mainNumber, int subNumber, quint16& type) const;

    static QString builtinName(int type);
    // The lookup key "MMMM/SSSSSS" of an error.
    static QString key(int mainNumber, int subNumber);

private:
    std::unique_ptr<QSettings> m_main;
    std::unique_ptr<QSettings> m_custom;
};
