#pragma once

// One row of the coordinate dock: an axis label and three values, each the
// value of the controller variable found from the axis and a coordinate type,
// or a header row showing the names of the three coordinate types.

#include <QFont>
#include <QFrame>
#include <QList>
#include <QStringList>

class QLabel;
class QSettings;

namespace Ui {
class CoordinateDisplayItem;
}

class CoordinateDisplayItem : public QFrame
{
    Q_OBJECT
public:
    enum Kind { ValueRow = 0, HeaderRow = 1 };
    static constexpr int kPositions = 3;
    // Decimals are kept between 0 and this; 10^9 still fits the divisor.
    static constexpr int kMaxDecimals = 9;
    // A larger count of coordinate types in their file is read as this many.
    static constexpr int kMaxCoordinateTypes = 99;

    explicit CoordinateDisplayItem(QWidget* parent = nullptr);
    ~CoordinateDisplayItem() override;

    QList<int> addressList() const;
    // Appends the addresses of addressList() to `list`.
    void appendAddresses(QList<int>& list) const;
    bool updateValues(QList<int>& values);

    void load(const QString& prefix, QSettings& settings);
    void save(const QString& prefix, QSettings& settings) const;

    void setType(int kind);
    void setAxisID(int index);
    void setCoorType(int index, int position);
    void setPointNum(int decimals, int position);

    int type() const { return m_kind; }
    int axisID() const { return m_axis; }
    int coorID(int position) const;
    int pointNum(int position) const;

    QStringList axisNames() const { return m_axisNames; }
    QStringList coorTypeNames() const { return m_coorTypeNames; }

    void refresh();
    // Back to a new item's state before it loads again: shown, not
    // highlighted, the coordinate types read anew from their file.
    void renew(const QSettings& types);
    void showSelected();
    void showUnselected();

    // The text a value shows with the given decimals: exact, no rounding.
    static QString valueText(int value, int decimals);
    // A header position: the name in Latin-1, right-aligned to 15 characters.
    static QString headerText(const QString& name);
    static QString axisName(int index);

    // Texts shown, for tests and the editor's preview.
    QString axisText() const;
    QString positionText(int position) const;

signals:
    void onDisplayItemDbCLicked(CoordinateDisplayItem* item);

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void readCoordinateTypes(const QSettings& types);
    bool polled() const;
    void showHeader();
    void showAxis();
    void showValues(const int* values);
    void fitValueFont();
    // The widest text a position's format can show.
    QString widestText(int position) const;
    int columnWidth(int position) const;

    Ui::CoordinateDisplayItem* ui;
    int m_kind = ValueRow;
    int m_axis = 0;
    int m_coor[kPositions] = {0, 1, 2};
    int m_decimals[kPositions] = {3, 3, 3};
    QLabel* m_labels[kPositions];
    // The values the labels show, once a value row has shown any.
    int m_shown[kPositions] = {};
    bool m_shownValid = false;
    QFont m_valueFont;
    // What the last fit was made for: see fitValueFont().
    QString m_fitKey;
    QStringList m_axisNames;
    QStringList m_coorTypeNames;
    QList<int> m_startAddresses;
};
