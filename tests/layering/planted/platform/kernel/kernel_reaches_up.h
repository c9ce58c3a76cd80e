#pragma once
#include <openssl/rand.h>
#include <unistd.h>
#include "platform/kernel/nt_types.h"
#include "driver/include/adapter.h"
#include "sim/device/sim_usb_device.h"
#include "tests/support/rig.h"
#include "tools/qxsim/bringup.h"
