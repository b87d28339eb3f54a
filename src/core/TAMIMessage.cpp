#include "TAMIMessage.h"

#include <cstdio>

namespace KRV {

thread_local char TAMIMessage::sMessage[256];

const char* TAMIMessage::getText(int id) {
  switch (id) {
    case MSG_TEXT: return "%s";
    case MSG_START_EXE: return "Starting %s.exe %s ...";
    case MSG_EXIT_STATUS: return "Exit program, status: %s";
    case MSG_STATUS_AFTER: return "Status after %s: %s";
    case MSG_LOAD_LIBRARY: return "Loading AMI library file %s...";
    case MSG_API_FOUND: return "AMI-API function %s identified? %s";
    case MSG_ENTER_STAGE: return "******** Entering AMI-API stage: %s ********";
    case MSG_PTH_CLAMP: return "PTH: Clamp values from (%g, %g) to be (%g, %g)...";
    case MSG_CALL_DLL: return "Calling DLL's AMI API function %s ...";
    case MSG_CALL_COMMAND: return "Calling command %s ...";
    case MSG_SAVE_DATA: return "Saving data to %s...";
    case MSG_LOAD_DATA: return "Loading data from %s...";
    case MSG_REUSE_DATA: return "Re-using data from %s...";
    case MSG_ENCRYPTED: return "File %s has been encrypted to %s? %s";
    case MSG_PRESET_ROW: return "Using parameters from preset/row %d of table %s...";
    case MSG_SET_VALUE: return "%s: set %s to %s ...";
    case MSG_START_SIM: return "Start simulating %s...";
    case MSG_DONE_SIM: return "Done simulating %s...";
    case MSG_NO_CALLS: return "No functions call are specified for AMI_Init and AMI_GetWave";
    case MSG_CFG_DEFAULT: return "Config setting %s not found, set to %s";
    case MSG_CFG_REQUIRED: return "Required Config setting %s is not set or invalid.";
    case MSG_FILE_MISSING: return "File %s does not exist and can't be loaded.";
    case MSG_PROXY_INIT: return "Error initialize proxy class: %s";
    case MSG_EXEC_ERROR: return "Error executing %s of %s";
    case MSG_DECRYPT_FAIL: return "Failed decrypting script %s.";
    case MSG_SCRIPT_MISSING: return "Script %s is not set or not found. please check %s settings.";
    case MSG_ROW_INVALID: return "Row ID for pre-set table entry is invalid or no match";
    case MSG_MULTI_ROWS: return "Multi rows match selected criteria: %s";
    default: return nullptr;
  }
}

const char* TAMIMessage::getMsg(ID id) {
  const char* text = getText(id);
  // An id outside the catalogue is a programming error; "%s" keeps the caller's argument
  // visible in the log instead of formatting garbage.
  if (!text) text = "%s";
  std::snprintf(sMessage, sizeof sMessage, "[%03d]: %s", static_cast<int>(id), text);
  return sMessage;
}

}  // namespace KRV
