#pragma once

// The console's settings files in the program folder.

#include <QString>

namespace consolefiles {

// "OptionSettingIni/displaySettings.ini": INI, no text codec.
QString displaySettings();
// "OptionSettingIni/coordinateType.ini": INI, no text codec; read only.
QString coordinateTypes();
// "dialogProtocol.ini": INI, "UTF-8"; shared by several programs.
QString dialogProtocol();
// "OptionSettingIni/infSideBar.ini": INI, no text codec; the goto history.
QString sideBar();

}  // namespace consolefiles
