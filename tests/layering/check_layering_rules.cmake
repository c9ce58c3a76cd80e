# Runs the layering check over the planted tree and fails unless it reports exactly the
# planted offending includes (and the waiver that matches nothing).
#
#   cmake -P check_layering_rules.cmake

cmake_minimum_required(VERSION 3.20)

set(here "${CMAKE_CURRENT_LIST_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" "-DQX_ROOT=${here}/planted" "-DQX_WAIVERS=${here}/planted/waivers.txt"
          -P "${here}/check_layering.cmake"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

set(expected
  "driver/usb/usb_reaches_up.h:3: #include \"driver/chip/chip_block.h\": driver/usb/ must not include driver/chip/"
  "driver/usb/usb_reaches_up.h:4: #include \"sim/device/sim_usb_device.h\": driver/ must not include sim/"
  "driver/usb/usb_reaches_up.h:5: #include \"tests/support/rig.h\": driver/ must not include tests/"
  "driver/usb/usb_reaches_up.h:6: #include \"tools/qxsim/bringup.h\": driver/ must not include tools/"
  "driver/usb/usb_reaches_up.h:10: #include <openssl/rand.h>: driver/ takes from outside the tree only"
  "driver/usb/usb_reaches_up.h:11: #include <gtest/gtest.h>: driver/ takes from outside the tree only"
  "driver/usb/usb_reaches_up.h:12: #include <unistd.h>: driver/ takes from outside the tree only"
  "driver/usb/usb_reaches_up.h:13: #include \"usb_local.h\": driver/ takes from outside the tree only"
  "driver/include/shared_fact.h:3: #include \"driver/chip/radio.h\": driver/include/ headers other than adapter.h"
  "driver/chip/chip_block.h:5: #include \"driver/rate/rate_block.h\": driver/chip/chip_block.h reaches another subsystem's folder"
  "driver/chip/chip_state.h:3: #include \"driver/mlme/mlme_settings.h\": driver/chip/chip_block.h reaches another subsystem's folder"
  "driver/chip/chip_state_detail.h:3: #include \"driver/usb/usb_reaches_up.h\": driver/chip/chip_block.h reaches another subsystem's folder"
  "driver/core/core_reaches_up.h:5: #include \"driver/mlme/mlme_settings.h\": driver/core/ includes only"
  "driver/core/core_reaches_up.h:6: #include \"driver/peer/peer_table.h\": driver/core/ includes only"
  "driver/peer/peer_reaches_up.h:5: #include \"driver/data/data_frames.h\": driver/peer/ includes no subsystem folder"
  "driver/peer/peer_reaches_up.h:6: #include \"driver/ap/ap_settings.h\": driver/peer/ includes no subsystem folder"
  "driver/security/crypto/crypto_reaches_up.h:5: #include \"driver/security/supplicant.h\": driver/security/crypto/ includes only"
  "driver/security/crypto/crypto_reaches_up.h:6: #include \"driver/core/core_queue.h\": driver/security/crypto/ includes only"
  "driver/data/data_reaches_role.h:6: #include \"driver/sta/sta_settings.h\": driver/data/ (a path) includes no role folder"
  "driver/data/data_reaches_role.h:7: #include \"driver/ap/ap_settings.h\": driver/data/ (a path) includes no role folder"
  "driver/usb/usb_reaches_role.h:2: #include \"driver/p2p/p2p_settings.h\": driver/usb/ (a path) includes no role folder"
  "driver/usb/usb_reaches_role.h:3: #include \"driver/wps/wps_settings.h\": driver/usb/ (a path) includes no role folder"
  "platform/kernel/kernel_reaches_up.h:5: #include \"driver/include/adapter.h\": platform/ must not include driver/"
  "platform/kernel/kernel_reaches_up.h:6: #include \"sim/device/sim_usb_device.h\": platform/ must not include sim/"
  "platform/kernel/kernel_reaches_up.h:7: #include \"tests/support/rig.h\": platform/ must not include tests/"
  "platform/kernel/kernel_reaches_up.h:8: #include \"tools/qxsim/bringup.h\": platform/ must not include tools/"
  "sim/device/device_reaches_up.h:2: #include \"driver/include/adapter.h\": sim/ includes from driver/ only byte_order.h"
  "sim/device/device_reaches_up.h:4: #include \"tests/support/rig.h\": sim/ must not include tests/"
  "sim/device/device_reaches_up.h:5: #include \"tools/qxsim/bringup.h\": sim/ must not include tools/"
  "sim/device/device_reaches_up.h:7: #include \"driver/lifecycle/miniport.h\": sim/ includes from driver/ only byte_order.h"
  "sim/device/device_reaches_up.h:8: #include \"driver/include/mac_regs.h\": sim/ includes from driver/ only byte_order.h"
  "sim/host/host_reaches_in.h:6: #include \"driver/mlme/mlme_pool.h\": sim/ includes from driver/ only byte_order.h"
  "waivers.txt: waiver 'driver/pending/gone.h openssl/rand.h' matches no include any more")

set(problems "")
if(result EQUAL 0)
  list(APPEND problems "the check passed a tree with planted violations")
endif()
foreach(line IN LISTS expected)
  string(FIND "${output}" "${line}" found)
  if(found EQUAL -1)
    list(APPEND problems "not reported: ${line}")
  endif()
endforeach()

# Nothing else: one reported line per expected one, and the summary counts them.
string(REGEX MATCHALL "(^|\n)[a-z]+/[^\n]*:[0-9]+: #include " reported "${output}")
string(REGEX MATCHALL "waiver '[^\n]*' matches no include" stale "${output}")
list(LENGTH reported reported_count)
list(LENGTH stale stale_count)
math(EXPR total "${reported_count} + ${stale_count}")
list(LENGTH expected expected_count)
if(NOT total EQUAL expected_count)
  list(APPEND problems "${total} lines reported, ${expected_count} expected")
endif()
if(NOT output MATCHES "${expected_count} layering violation\\(s\\)")
  list(APPEND problems "the summary does not count ${expected_count} violations")
endif()

if(problems)
  foreach(problem IN LISTS problems)
    message("${problem}")
  endforeach()
  message(FATAL_ERROR "the layering check misjudges the planted tree; its output was:\n${output}")
endif()
message(STATUS "layering check: all ${expected_count} planted violations reported, nothing else")
