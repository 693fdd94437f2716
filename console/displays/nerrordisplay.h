#pragma once

// The controller error banner: a red strip that stays hidden while the
// controller reports no error and otherwise scrolls a line about each of the
// two error records from right to left.

#include "errortextcatalog.h"

#include <QLabel>
#include <QList>
#include <QTimer>

struct ErrorRecord
{
    int type = 0;
    int mainNumber = 0;
    int subNumber = 0;
    int line = 0;
};

class NErrorDisplay : public QLabel
{
    Q_OBJECT
public:
    static constexpr int kValueCount = 6;
    static constexpr int kStepMs = 200;
    // Character widths the text moves past its own length before it restarts.
    static constexpr int kTrailingSteps = 49;

    explicit NErrorDisplay(QWidget* parent = nullptr);
    ~NErrorDisplay() override;

    QList<int> addressList() const;
    void updateValues(QList<int>& values);

    QString bannerText() const { return m_text; }
    int step() const { return m_step; }
    bool isScrolling() const { return m_timer.isActive(); }

    // One error's line of the banner, from its catalogue text.
    static QString recordLine(const QString& catalogueText);

public slots:
    void updateIndex();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString lineFor(const ErrorRecord& record) const;

    QTimer m_timer;
    int m_charWidth = 0;
    int m_step = 0;
    QString m_text;
    ErrorRecord m_a;
    ErrorRecord m_b;
    ErrorRecord m_previousA;
    ErrorRecord m_previousB;
    ErrorTextCatalog* m_catalog = nullptr;
};
