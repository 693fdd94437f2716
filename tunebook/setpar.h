#pragma once

// The configuration editor: the modules of the definition file in an
// editable chooser, one page editor per module, and the save back to the
// file.

#include "parxmlfile.h"

#include <QList>
#include <QWidget>

class parInformation;

namespace Ui {
class setPar;
}

class setPar : public QWidget
{
    Q_OBJECT

public:
    explicit setPar(QWidget* parent = nullptr);
    ~setPar() override;

    // Whether a save succeeded since the last call.
    bool takeSavedFlag();

    QList<parInformation*> pageEditors() const { return m_pageEditors; }

private slots:
    void on_addModule_clicked();
    void on_removeModule_clicked();
    void on_save_clicked();
    void moduleFunctionTextChanged(const QString& text);
    void on_moduleFunction_activated(int index);

private:
    void loadParameterFile();
    void addPageEditor(const FunctionRecord& record);
    // Whether the user still saves over what the file holds that the save
    // drops.
    bool lossAccepted(const QString& path) const;

    Ui::setPar* ui;
    int m_version = 0;
    int m_moduleCount = 0;
    QList<FunctionRecord> m_functions;
    QList<parInformation*> m_pageEditors;
    bool m_saved = false;
    // Why the file there could not be read at construction: the empty
    // editor is not its content, so it is not saved over.
    QString m_readFailure;
    // The file's form around its records, as read or last saved.
    FileForm m_form;
};
