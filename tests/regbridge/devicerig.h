#pragma once

// Adds devices to a Regbridge window as a user does, answering the name
// dialog each time.

#include <QInputDialog>
#include <QtTest>

#include "modalanswer.h"
#include "regbridge.h"

namespace devicerig {

inline void addDevices(Regbridge& window, int count)
{
    for (int i = 0; i < count; ++i) {
        testenv::answerNextModal([i](QWidget* w) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            QVERIFY(dialog);
            dialog->setTextValue(QStringLiteral("泵%1").arg(i));
            dialog->accept();
        });
        window.addDevice();
    }
}

}  // namespace devicerig
