#pragma once

#include <QWidget>

#include <functional>

class QMessageBox;

namespace testenv {

// Answers the next modal box or dialog: from a zero-time timer, waits until
// QApplication::activeModalWidget() is set (at most timeoutMs), then calls
// answer with it. Call before the code that opens the box.
void answerNextModal(std::function<void(QWidget*)> answer, int timeoutMs = 5000);

// Runs action, answering every modal box or dialog it opens (polled every
// 10 ms while it runs), however many come one after another.
void answerModalsDuring(std::function<void(QWidget*)> answer, const std::function<void()>& action);

// Clicks the button of the next QMessageBox whose standard button is given,
// and keeps its text for lastModalText() (empty until that box is answered).
// With a screenshot name, the box is shot first (see screenshot()).
void clickNextMessageBox(int standardButton, const QString& screenshotName = QString());
QString lastModalText();

// Clicks the box's standard button; a box without it is rejected.
void clickMessageBoxButton(QMessageBox* box, int standardButton);

// Saves widget->grab() as NAME.png in the build's screenshot folder
// (CNC_SCREENSHOT_DIR) and returns the path.
QString screenshot(QWidget* widget, const QString& name);

}  // namespace testenv
