#ifndef KRV_TAMIMESSAGE_H
#define KRV_TAMIMESSAGE_H

#include <string>

namespace KRV {

// The model's numbered message catalogue. Each text is a printf format for the logger's text
// variant; the id appears in every logged line, so the numbers are part of what users see.
class TAMIMessage {
public:
  enum ID {
    MSG_TEXT = 0,
    MSG_START_EXE = 1,
    MSG_EXIT_STATUS = 2,
    MSG_STATUS_AFTER = 3,
    MSG_LOAD_LIBRARY = 4,
    MSG_API_FOUND = 5,
    MSG_ENTER_STAGE = 7,
    MSG_PTH_CLAMP = 8,
    MSG_CALL_DLL = 9,
    MSG_CALL_COMMAND = 10,
    MSG_SAVE_DATA = 11,
    MSG_LOAD_DATA = 12,
    MSG_REUSE_DATA = 13,
    MSG_ENCRYPTED = 14,
    MSG_PRESET_ROW = 15,
    MSG_SET_VALUE = 16,
    MSG_START_SIM = 17,
    MSG_DONE_SIM = 18,
    MSG_NO_CALLS = 19,
    MSG_CFG_DEFAULT = 20,
    MSG_CFG_REQUIRED = 21,
    MSG_FILE_MISSING = 22,
    MSG_PROXY_INIT = 23,
    MSG_EXEC_ERROR = 24,
    MSG_DECRYPT_FAIL = 25,
    MSG_SCRIPT_MISSING = 26,
    MSG_ROW_INVALID = 27,
    MSG_MULTI_ROWS = 29
  };

  // "[%03d]: text" in a buffer of the calling thread that its next call overwrites.
  static const char* getMsg(ID id);
  // The bare catalogue text of an id, null for an id the catalogue does not hold.
  static const char* getText(int id);

private:
  static thread_local char sMessage[256];
};

}  // namespace KRV

#endif
