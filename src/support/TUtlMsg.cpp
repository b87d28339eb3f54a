/*
 * Turns a message ID into a printf format, prefixed with its number, for the logger.
 */
#include "TUtlMsg.h"

#include <cstdio>

namespace KRV {

// One buffer per thread, so concurrent calls never overwrite each other's text.
thread_local char TUtlMsg::sMessage[128];

const char* TUtlMsg::getMsg(ID id) {
  const char* text;
  switch (id) {
    case UTL_TEXT: text = "%s"; break;
    case UTL_CFG_NOT_SET: text = "Config. settings %s not set. Use %s for default value"; break;
    case UTL_CFG_ERROR: text = "error in processing config settings %s"; break;
    case UTL_ARG_COUNT: text = "number of arguments is incorrect. Please check usage"; break;
    case UTL_FILE_NOT_FOUND: text = "can not find specified file %s"; break;
    case UTL_COLUMN_UNDEFINED: text = "column %s is not defined in %s"; break;
    default: text = "%s"; break;  // not in the catalogue: keep the caller's argument visible
  }
  // For example UTL_FILE_NOT_FOUND gives "[8005]: can not find specified file %s", with the %s
  // left for the caller.
  std::snprintf(sMessage, sizeof sMessage, "[%d]: %s", static_cast<int>(id), text);
  return sMessage;
}

}  // namespace KRV
