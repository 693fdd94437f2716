#pragma once

// The link page of one device: serial and TCP/IP settings, timing, byte
// order and the controller variables of the client's state.

#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSettings;
class QSpinBox;
struct DeviceCommPar;

class CommSetForm : public QWidget
{
    Q_OBJECT
public:
    explicit CommSetForm(QWidget* parent = nullptr);

    // The 19 link keys after `prefix`, from and to the caller's open file.
    void loadSettings(QSettings* settings, const QString& prefix);
    void saveSettings(QSettings* settings, const QString& prefix);
    // The settings as the page shows them now.
    DeviceCommPar shownSettings() const;

private slots:
    void on_serialType_currentIndexChanged(int index);

private:
    void buildForm();
    void initComboBoxes();
    void showSettings(const DeviceCommPar& par);

    QCheckBox* serialPortEnable;
    QComboBox* serialType;
    QLineEdit* port_rs;
    QComboBox* baudRateBox;
    QComboBox* dataBitsBox;
    QComboBox* parityBox;
    QComboBox* stopBitsBox;
    QComboBox* flowControlBox;
    QCheckBox* tcptEnable;
    QLineEdit* ipAddress;
    QSpinBox* portBox_tcp;
    QSpinBox* waitTime;
    QComboBox* decodeOrder;
    QComboBox* comState_channel;
    QSpinBox* comState_address;
    QComboBox* fps_channel;
    QSpinBox* fps_address;
    QComboBox* restart_channel;
    QSpinBox* restart_address;
    QButtonGroup* buttonGroup;
};
