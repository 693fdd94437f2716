#pragma once

// The console's browser page: shows which controller the page is for.
// Show_Function is called with the controller's address before each showing.

#include <QString>
#include <QWidget>

class QLabel;

class browser : public QWidget
{
    Q_OBJECT
public:
    explicit browser(QWidget* parent = nullptr);

    void Show_Function(const QString& address);
    QString address() const { return m_address; }

private:
    QLabel* m_addressLabel;
    QString m_address;
};
