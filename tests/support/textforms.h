#pragma once

// The forms a user's copy of a text file (a program, a definition or point
// file) takes in the field: a byte order mark, CR LF, LF and CR LF mixed, CR
// alone, no final line end, tabs and a form feed. Each reads as the plain
// file does, and a save keeps the form. (Settings files: settingsforms.h.)

#include <QByteArray>
#include <QList>
#include <QString>

namespace textforms {

struct Form
{
    QString name;
    QByteArray bytes;
};

// Every form of `lf` (UTF-8 with LF line ends), the plain one first.
inline QList<Form> formsOf(const QByteArray& lf)
{
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    QByteArray cr = lf;
    cr.replace('\n', '\r');
    // LF and CR LF line by line, as a file edited on two systems has them.
    QByteArray mixed;
    const QList<QByteArray> lines = lf.split('\n');
    for (int i = 0; i < lines.size(); ++i)
        mixed += lines.at(i) + (i + 1 == lines.size() ? "" : i % 2 ? "\r\n" : "\n");
    QByteArray noFinal = lf;
    while (noFinal.endsWith('\n'))
        noFinal.chop(1);
    QByteArray tabs = lf;
    for (int n = 0, at = 0; n < 2 && (at = tabs.indexOf(' ', at)) >= 0; ++n)
        tabs[at] = '\t';
    tabs += "\f\n";
    return {{"plain", lf},
            {"byte order mark", "\xEF\xBB\xBF" + lf},
            {"CR LF", crlf},
            {"LF and CR LF mixed", mixed},
            {"CR alone", cr},
            {"no final line end", noFinal},
            {"tabs and a form feed", tabs}};
}

}  // namespace textforms
