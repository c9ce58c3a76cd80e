#pragma once
#include "driver/include/adapter.h"
#include "platform/kernel/nt_types.h"
#include "tests/support/rig.h"
#include "tools/qxsim/bringup.h"
