#pragma once

// The forms a user's copy of a text file takes in the field, made from the
// file as shipped (UTF-8, LF line ends): each reads as the plain file does,
// and a save keeps the form.

#include <QByteArray>
#include <QList>
#include <QVector>

namespace textforms {

struct Form
{
    const char* name;
    QByteArray bytes;
};

inline QVector<Form> formsOf(const QByteArray& lf)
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
