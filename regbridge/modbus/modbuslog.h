#pragma once

#include <QLoggingCategory>

// Frame and polling diagnostics of the Modbus master ("regbridge.modbus").
Q_DECLARE_LOGGING_CATEGORY(modbusLog)
