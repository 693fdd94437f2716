/*
 * Declares the interface Qt Designer queries for a single custom widget: the constant texts
 * identify it, createWidget makes it, and initialize sets the flag that isInitialized reports.
 */
#pragma once

// The Designer plug-in whose one widget is the version viewer.

#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

class Quillnest : public QObject, public QDesignerCustomWidgetInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface")
    Q_INTERFACES(QDesignerCustomWidgetInterface)
public:
    explicit Quillnest(QObject* parent = nullptr);

    QString name() const override;
    QString group() const override;
    QString toolTip() const override;
    QString whatsThis() const override;
    QString includeFile() const override;
    QIcon icon() const override;
    bool isContainer() const override;
    // The new widget belongs to `parent`, by Qt's parent rule; the plug-in keeps no pointer to it.
    QWidget* createWidget(QWidget* parent) override;
    bool isInitialized() const override;
    void initialize(QDesignerFormEditorInterface* core) override;
    QString domXml() const override;

private:
    bool initialized = false;
};
