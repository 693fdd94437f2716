/*
 * Defines the logging category that the header declares for other files.
 */
#include "modbuslog.h"

Q_LOGGING_CATEGORY(modbusLog, "regbridge.modbus")
