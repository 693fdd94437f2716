/*
 * Lays out a bold title over one mouse-selectable address line. Show_Function sets the stored
 * address and the label together, so address() and the shown text agree.
 */
#include "browser.h"

#include <QLabel>
#include <QVBoxLayout>

browser::browser(QWidget* parent) : QWidget(parent), m_addressLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("browser"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr("VNC"), this);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSize(font.pointSize() + 4);
    title->setFont(font);
    layout->addWidget(title);
    m_addressLabel->setObjectName(QStringLiteral("addressLabel"));
    m_addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_addressLabel);
    layout->addStretch(1);
    // An empty address fills the label with its "No controller connected" text until a caller
    // supplies one.
    Show_Function(QString());
}

void browser::Show_Function(const QString& address)
{
    m_address = address;
    m_addressLabel->setText(address.isEmpty() ? tr("No controller connected") : tr("Controller: %1").arg(address));
}
