#pragma once

// The console's central page of controller variables: one page of one
// variable group at a time, word groups as rows with the value and its
// description texts, bit groups as 16 x 16 grids. It holds no connection:
// the main window asks it for the page's addresses (they come last in the
// poll) and hands it what is left of each reply.

#include <QList>
#include <QMap>
#include <QPoint>
#include <QTableWidget>
#include <QVector>

#include <memory>

class HoldableHeader;
class ParNoteCatalog;
class QMenu;
class QMouseEvent;

class VarDisplayTable : public QTableWidget
{
    Q_OBJECT

public:
    enum VarType {
        USR = 0, MCM = 1, SYS = 2, REG = 3, SYSINF = 4, BUS = 5, COM = 6,
        IBIT = 7, OBIT = 8, CBIT = 9, SBIT = 10, ABIT = 11, CNBIT = 12, TMBIT = 13
    };
    Q_ENUM(VarType)
    static constexpr int GroupCount = 14;

    explicit VarDisplayTable(QWidget* parent);
    ~VarDisplayTable() override;

    // Reads the settings and lays out the first page; called once, after
    // the main window is up.
    void applySettings();
    // Reads the value layout and switches of the display settings again and
    // lays out the current page with them.
    void reloadDisplaySettings();

    void setVarType(VarType type);
    VarType varType() const { return m_varType; }
    // 1 word group, 2 bit group, 0 otherwise.
    static int typeClass(int type);
    // Last index and area base of a group (-1 and 0 outside the groups).
    static int lastIndex(int type);
    static int areaBase(int type);

    void pageUp();
    void pageDown();
    void firstPage();
    void lastPage();
    void gotoVar(int index);

    // The numbers this page needs polled, in the order updateValues takes
    // their values; empty while the table is hidden.
    QList<int> pageAddresses() const;
    // Shows values taken from the front of the list; the list is unchanged.
    void updateValues(QList<int>& values);

    int rowValue(int row) const;
    int varAddress(int row) const;
    QString addressText(int row) const;
    QString rowName(int row) const;
    bool splitColumns() const { return m_splitColumns; }
    int valueColumnCount() const { return m_valueColumnCount; }
    int firstIndex() const { return m_firstIndex; }
    int rowsPerPage() const { return m_rowsPerPage; }
    int rowsSetting() const { return m_rowsSetting; }
    int pointSize() const { return m_pointSize; }
    int varSetValue() const { return m_varSetValue; }
    void setWriteResult(int address, int value);

    // The split layout's hexadecimal text: eight digits, "-" after the third.
    static QString hexCellText(int value);

    // Writes the table's own five keys of "dialogProtocol.ini".
    void saveSettings();

    // A stored row count is kept within what the row-count dialog allows.
    static constexpr int MinRows = 1;
    static constexpr int MaxRows = 60;
    // The font sizes the font-size menu offers.
    static constexpr int MinPointSize = 5;
    static constexpr int MaxPointSize = 20;

    // The right-click menu of a word page; the caller owns it.
    QMenu* buildSettingsMenu();

signals:
    void clearPageVars(int value);
    void setDateTime();
    void clearAll();

public slots:
    void setVisibleColumnFlag(int flag);
    void setEnAlternatingRowColors(bool enabled);

private slots:
    void settingsMenu(QPoint point);
    void setVarTableRowCnt();
    void setPointSize();
    void clearVars();
    void clearVarsWhith();
    void setVisibleColumn();
    void syncCncDateTime();
    void clearCncAll();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void loadSettings();
    bool readSplitSetting() const;
    void readValueColumns();
    void initAsciiMap();
    void reloadNoteCatalog();
    void rebuild();
    void buildWordPage();
    void buildBitPage();
    void renewPage();
    void updateRowLabels();
    void refreshNotes();
    void refreshWordNotes();
    void refreshBitNotes();
    void movePage(int first);
    int pageSize() const;
    int groupEnd() const;
    bool groupInRange() const;
    void updateWordValues(const QList<int>& values);
    void updateBitValues(const QList<int>& values);
    void setDecCell(int row, int value);
    void setHexCell(int row, int value);
    void setAsciiCell(int row, int value);
    void setValueText(int row, int column, const QString& text);
    QVector<qreal> widestValueTexts();
    void setBitCell(int row, int column, bool set);
    int cellValue(int row) const;
    QFont tableFont(bool underline) const;

    int m_firstIndex = 0;
    int m_groupFirstIndex[GroupCount] = {};
    int m_groupBase[GroupCount] = {};
    int m_indexesPerRow = 1;
    int m_rowsPerPage = 0;
    VarType m_varType = USR;
    int m_rowsSetting = 20;
    int m_columnCount = 8;
    std::unique_ptr<ParNoteCatalog> m_noteCatalog;
    bool m_splitColumns = false;
    int m_decColumn = 0;
    int m_hexColumn = 1;
    int m_asciiColumn = -1;
    int m_valueColumnCount = 2;
    int m_pointSize = 10;
    QMap<QString, int> m_asciiCodes;
    int m_varSetValue = 0;
    int m_visibleColumnFlag = 255;
    bool m_alternatingRowColors = true;
    HoldableHeader* m_header = nullptr;
    // What the page's rows and columns were built for: see rebuild().
    QVector<int> m_builtFor;
    // The width of each value text of the split layout, row by row; -1 for
    // a text not measured since it changed.
    QVector<qreal> m_valueTextWidths;
};
