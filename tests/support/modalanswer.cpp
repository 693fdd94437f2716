/*
 * Answers modal dialogs from timers, because the code that opens one blocks in its own event loop
 * until it closes. A test arms the answer first and then triggers the dialog; the timer fires
 * inside that loop and finds the active modal widget.
 */
#include "modalanswer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <memory>

#include "testenv.h"

namespace testenv {

namespace {
QString g_lastText;

// Looks every 10 ms until a modal widget shows up or time runs out, and answers once at most.
void poll(std::shared_ptr<std::function<void(QWidget*)>> answer, QDeadlineTimer deadline)
{
    QWidget* w = QApplication::activeModalWidget();
    if (w) {
        (*answer)(w);
        return;
    }
    if (deadline.hasExpired()) {
        qWarning("answerNextModal: no modal widget appeared");
        return;
    }
    QTimer::singleShot(10, [answer, deadline] { poll(answer, deadline); });
}
}  // namespace

void answerNextModal(std::function<void(QWidget*)> answer, int timeoutMs)
{
    auto shared = std::make_shared<std::function<void(QWidget*)>>(std::move(answer));
    const QDeadlineTimer deadline(timeoutMs);
    QTimer::singleShot(0, [shared, deadline] { poll(shared, deadline); });
}

void answerModalsDuring(std::function<void(QWidget*)> answer, const std::function<void()>& action)
{
    // The timer dies with this function, so answers end when action returns. A dialog that stays
    // open is answered again at each tick.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&answer] {
        if (QWidget* w = QApplication::activeModalWidget())
            answer(w);
    });
    poll.start(10);
    action();
}

void clickNextMessageBox(int standardButton, const QString& screenshotName)
{
    // Cleared when armed, so an old text cannot pass for the new box's.
    g_lastText.clear();
    answerNextModal([standardButton, screenshotName](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) {
            qWarning("clickNextMessageBox: modal widget is not a message box");
            return;
        }
        if (!screenshotName.isEmpty())
            screenshot(box, screenshotName);
        // Read before the click, which may end the box.
        g_lastText = box->text();
        clickMessageBoxButton(box, standardButton);
    });
}

void clickMessageBoxButton(QMessageBox* box, int standardButton)
{
    QAbstractButton* b = box->button(QMessageBox::StandardButton(standardButton));
    if (b)
        b->click();
    else
        box->reject();
}

QString lastModalText()
{
    return g_lastText;
}

QString screenshot(QWidget* widget, const QString& name)
{
    QString dir = qEnvironmentVariable("CNC_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = scratchDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    widget->grab().save(path);
    return path;
}

}  // namespace testenv
