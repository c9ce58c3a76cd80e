/*
 * Runs NICLoadFirmware on an E1F6 adapter whose firmware file has been removed from the standard
 * set and expects a nonzero result. Tracing to stderr is on only around the load, and the MCU and
 * adapter state is printed afterwards.
 */
#include <gtest/gtest.h>
#include "chip_firmware_support.h"
#include "driver/include/trace_flags.h"
#include "driver/chip/firmware.h"
#include "sim/device/vorn_mcu.h"
TEST(ZzFwDebug, E1F6) {
    chipfw::FirmwareFolder folder;
    folder.WriteStandardSet();
    folder.Remove("FW_E1F6.bin");
    chipfw::FwAdapter b("E1F6");
    qx::sim::SimVornMcu& mcu = qx::sim::SimVornMcu::Attach(b.device());
    qx::trace::SetTraceSinkStderr();
    qx::trace::SetTraceControl(0xFFFFFFFF, TRACE_LEVEL_INFORMATION);
    EXPECT_NE(0, NICLoadFirmware(b.get()));
    qx::trace::SetTraceControl(0, TRACE_LEVEL_NONE);
    fprintf(stderr, "mcu %zu, rec %zu timedout %d flags %08x ext %08x\n", mcu.Commands().size(), b.device().TakeBulkOut(b.device().BulkOutEndpointAddresses()[0]).size(), b->Usb.Mcu.McuCmdTimedOut, b->AdapterFlags, b.device().ReadExt1_32(0x230));
}
