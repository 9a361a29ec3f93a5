// The build's choice of debug lines: CMake defines MAILPINGD_DEBUG_BUILD
// (0 unless configured with -DMAILPINGD_DEBUG=ON).
#include "mailpingd.h"

const int mailpingd_debug_build = MAILPINGD_DEBUG_BUILD;
