#include "driver/pending/usb.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
