#pragma once

#include <QString>

namespace cnc {

// The password of the controller's built-in accounts: one setting for every
// program. Environment CNC_LOGIN_PASSWORD first, else "Controller/loginPassword"
// of "controllerLogin.ini" in the user's configuration folder. The file is
// created readable by its owner only when it does not exist. Never log or
// show the result.
QString loginPassword();

// Where the settings file lives (the configuration folder, or
// CNC_LOGIN_CONFIG_DIR when set, which tests use).
QString loginPasswordFile();

}  // namespace cnc
