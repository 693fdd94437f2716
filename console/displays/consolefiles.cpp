/*
 * Builds each settings path from cnc::programDir() anew on every call; nothing is cached, and no
 * function here checks that its file exists.
 */
#include "consolefiles.h"

#include "programdir.h"

namespace consolefiles {

QString displaySettings()
{
    return cnc::programDir() + QStringLiteral("/OptionSettingIni/displaySettings.ini");
}

QString coordinateTypes()
{
    return cnc::programDir() + QStringLiteral("/OptionSettingIni/coordinateType.ini");
}

QString dialogProtocol()
{
    return cnc::programDir() + QStringLiteral("/dialogProtocol.ini");
}

QString sideBar()
{
    return cnc::programDir() + QStringLiteral("/OptionSettingIni/infSideBar.ini");
}

}  // namespace consolefiles
