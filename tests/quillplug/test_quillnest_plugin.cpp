// The built plug-in file, loaded as its two hosts load it: the plug-in
// loader with the Designer custom-widget interface, and the form loader.
#include <QDialog>
#include <QLineEdit>
#include <QPluginLoader>
#include <QSettings>
#include <QUiLoader>
#include <QtTest>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

// Loads the built library through QPluginLoader, checks its metadata, its Designer interface and
// the widgets it makes, then asks QUiLoader for the same widget from the same folder. Both tests
// build the path from CNC_PROGRAM_DIR, so that variable must be set and the library must be in its
// plugin folder. QVERIFY and QCOMPARE leave the test at the first failure, so later steps can rely
// on the pointers checked before them.
class TestQuillnestPlugin : public QObject
{
    Q_OBJECT
    QString pluginFolder() const { return qEnvironmentVariable("CNC_PROGRAM_DIR") + "/plugin"; }
    QString pluginFile() const { return pluginFolder() + "/libquillnest.so"; }

private slots:
    void interfaceAndWidgets()
    {
        QPluginLoader loader(pluginFile());
        QVERIFY2(loader.load(), qPrintable(loader.errorString()));
        QCOMPARE(loader.metaData().value("IID").toString(), QString("org.qt-project.Qt.QDesignerCustomWidgetInterface"));
        QCOMPARE(loader.metaData().value("className").toString(), QString("Quillnest"));
        QObject* instance = loader.instance();
        QVERIFY(instance);
        // Qt keeps one root object per loaded library, so a second loader on the same file must
        // hand back the same pointer.
        QCOMPARE(QPluginLoader(pluginFile()).instance(), instance);
        // This id lacks the "Qt." part of the metadata IID above. The two are separate strings,
        // and the qobject_cast below finds the interface through this one.
        QVERIFY(instance->qt_metacast("org.qt-project.QDesignerCustomWidgetInterface"));
        QVERIFY(instance->qt_metacast("QDesignerCustomWidgetInterface"));
        auto* plugin = qobject_cast<QDesignerCustomWidgetInterface*>(instance);
        QVERIFY(plugin);

        QCOMPARE(plugin->name(), QString("VersionViewer"));
        QCOMPARE(plugin->group(), QString("工具"));
        QCOMPARE(plugin->toolTip(), QString("版本查看"));
        QCOMPARE(plugin->whatsThis(), QString("查看CNC各个软件模块详细版本信息"));
        QCOMPARE(plugin->includeFile(), QString("versionviewer.h"));
        QCOMPARE(plugin->domXml(), QString("<widget class=\"VersionViewer\" name=\"versionViewer\">\n</widget>\n"));
        QVERIFY(!plugin->isContainer());
        QCOMPARE(plugin->icon().availableSizes(), QList<QSize>({QSize(32, 32)}));

        QVERIFY(!plugin->isInitialized());
        plugin->initialize(nullptr);
        QVERIFY(plugin->isInitialized());
        // Repeating the call must leave the flag set.
        plugin->initialize(nullptr);
        QVERIFY(plugin->isInitialized());

        // Each widget reads the address setting when it is made.
        QSettings("verInfDialog.ini", QSettings::IniFormat).setValue("ip", "10.9.8.7");
        QWidget parent;
        // Without a parent the widget belongs to the caller, hence the scoped pointer; the second
        // one is deleted by its parent.
        QScopedPointer<QWidget> first(plugin->createWidget(nullptr));
        QWidget* second = plugin->createWidget(&parent);
        QVERIFY(first && second && first.data() != second);
        QCOMPARE(second->parentWidget(), &parent);
        QVERIFY(first->inherits("VerInfDialog") && first->inherits("QDialog"));
        QCOMPARE(first->metaObject()->className(), "VersionViewer");
        QCOMPARE(first->objectName(), QString("VerInfDialog"));
        QCOMPARE(first->findChild<QLineEdit*>("ip")->text(), QString("10.9.8.7"));
        QCOMPARE(second->findChild<QLineEdit*>("ip")->text(), QString("10.9.8.7"));
    }

    void formLoaderListsTheWidget()
    {
        QUiLoader uiLoader;
        // The path must be added before the widgets are listed, or the plug-in's class is not
        // among them.
        uiLoader.addPluginPath(pluginFolder());
        QVERIFY2(uiLoader.availableWidgets().contains("VersionViewer"), qPrintable(uiLoader.availableWidgets().join(' ')));
        QScopedPointer<QWidget> widget(uiLoader.createWidget("VersionViewer", nullptr, "viewer"));
        QVERIFY(widget);
        QVERIFY(widget->inherits("VerInfDialog"));
    }
};

QTEST_MAIN(TestQuillnestPlugin)

#include "test_quillnest_plugin.moc"
