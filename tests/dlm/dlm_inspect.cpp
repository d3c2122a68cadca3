// Added to the inspection build of the host library only: lets a test host
// read the library's own pending messages, which the library never writes out.
#include "report/tav_msg.h"

extern "C" {
int dlmtest_pending_count() { return TAVmsg_count(); }
const char* dlmtest_pending_top() { return TAVmsg_top(); }
}
