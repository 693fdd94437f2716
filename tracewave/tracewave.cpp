#include "tracewave.h"

#include <QLabel>
#include <QVBoxLayout>

Tracewave::Tracewave(QWidget* parent) : QWidget(parent), m_label(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setText(tr("The oscilloscope is not built yet."));
}

bool Tracewave::isOnline()
{
    return false;
}

bool Tracewave::connectToCnc(QByteArray address, int port)
{
    m_address = address;
    if (port >= 1)
        m_port = port;
    m_label->setText(tr("The oscilloscope is not built yet.") + QLatin1Char('\n') + QString::fromLatin1(address));
    return isOnline();
}

bool Tracewave::getContinueTracing()
{
    return false;
}

void Tracewave::stopReplotTimer()
{
}

bool Tracewave::disConnectCnc()
{
    return true;
}
