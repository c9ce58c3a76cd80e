#pragma once
#include "driver/include/byte_order.h"
#include "driver/lifecycle/miniport.h"
#include "driver/lifecycle/adapter_report.h"
#include "driver/include/oid_codes.h"
#include "driver/mlme/mlme_pool.h"
#include "sim/device/sim_usb_device.h"
