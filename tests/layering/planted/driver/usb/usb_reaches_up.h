#pragma once
#include <vector>
#include "driver/chip/chip_block.h"
#include "sim/device/sim_usb_device.h"
#include "tests/support/rig.h"
#include "tools/qxsim/bringup.h"
#include "driver/include/adapter.h"
#include "platform/kernel/nt_types.h"
#include <openssl/aes.h>
#include <openssl/rand.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include "usb_local.h"
  #  include <cstring>
