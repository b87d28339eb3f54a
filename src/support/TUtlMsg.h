#ifndef KRV_TUTLMSG_H
#define KRV_TUTLMSG_H

#include <string>

namespace KRV {

// Message catalogue of the utilities; each text is a printf format for the logger.
class TUtlMsg {
public:
  enum ID {
    UTL_TEXT = 8001,
    UTL_CFG_NOT_SET = 8002,
    UTL_CFG_ERROR = 8003,
    UTL_ARG_COUNT = 8004,
    UTL_FILE_NOT_FOUND = 8005,
    UTL_COLUMN_UNDEFINED = 8006
  };

  // "[id]: text"; the buffer is the calling thread's, overwritten by its next call.
  static const char* getMsg(ID id);

private:
  static thread_local char sMessage[128];
};

}  // namespace KRV

#endif
