#pragma once

#include <QStringList>
#include <QtGlobal>

// Collects Qt's debug output while it lives, so a test can read the
// diagnostics a step wrote (or that it wrote none).
class MessageLog
{
public:
    MessageLog() : m_previous(qInstallMessageHandler(&MessageLog::handle)) { s_lines.clear(); }
    ~MessageLog() { qInstallMessageHandler(m_previous); }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    QStringList lines() const { return s_lines; }
    bool contains(const QString& text) const { return s_lines.contains(text); }
    bool anyStartsWith(const QString& prefix) const
    {
        for (const QString& line : s_lines)
            if (line.startsWith(prefix))
                return true;
        return false;
    }
    void clear() { s_lines.clear(); }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text) { s_lines.append(text); }

    QtMessageHandler m_previous;
    static inline QStringList s_lines;
};
