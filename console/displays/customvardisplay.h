#pragma once

// Two tables for a fixed set of custom entries: the variables with a value
// cell and their seven description columns from the "CUSTOM_VAR" notes, and
// the bits by name in rows of 16. Built once; takes no values and writes none.

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class ParNoteCatalog;

namespace Ui {
class CustomVarDisplay;
}

class CustomVarDisplay : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kBitsPerRow = 16;

    explicit CustomVarDisplay(QWidget* parent = nullptr);
    ~CustomVarDisplay() override;

private:
    struct Entry
    {
        QString name;
        int number;
    };

    void buildVarTable();
    void buildBitTable();
    void fillDescriptions();

    Ui::CustomVarDisplay* ui;
    QList<Entry> varEntries;
    QList<Entry> bitEntries;
    int rowCount = 0;
    int columnCount = 0;
    std::unique_ptr<ParNoteCatalog> catalog;
};
