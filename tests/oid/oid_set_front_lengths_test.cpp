// The length rules of the sets the set front handles itself: for each (OID, length) the
// status the request contract gives, and BytesRead equal to the length exactly when the set
// succeeds. The argument bytes are all zero, a value every row accepts, so only the length
// decides; the adapter is prepared so that no state rule refuses first.
#include <gtest/gtest.h>

#include "driver/chip/led.h"
#include "driver/include/oid_codes.h"
#include "tests/oid/oid_set_front_rig.h"

namespace {

using set_front::SetFrontRig;

// Each row is run on its own: a new rig, a zeroed buffer, one direct call to QXMPSetInformation at
// DISPATCH_LEVEL, and then checks on the status and both byte counters. The row's status also
// decides the expected BytesRead, so a row needs no separate column for it. BytesNeeded is
// expected to be 0 in every row, including those refused for their length.
struct LengthCase {
    NDIS_OID oid;
    ULONG length;
    NDIS_STATUS status;
};

constexpr NDIS_STATUS OK = NDIS_STATUS_SUCCESS;
constexpr NDIS_STATUS BAD_LENGTH = NDIS_STATUS_INVALID_LENGTH;

// The rows pin down several kinds of rule. Some lengths are exact, as for OID_PNP_SET_POWER, where
// 3 and 5 fail around 4; some are minimums, as for the packet filter, which takes 4 and 8; the
// multicast list needs a multiple of 6. Two refusals have a status of their own: 33 multicast
// addresses give multicast full, and a short LED configuration gives invalid data. A new row must
// accept zero bytes as its argument, or its status will reflect the value instead of the length.
const LengthCase LENGTH_CASES[] = {
    {OID_GEN_CURRENT_PACKET_FILTER, 3, BAD_LENGTH},
    {OID_GEN_CURRENT_PACKET_FILTER, 4, OK},
    {OID_GEN_CURRENT_PACKET_FILTER, 8, OK},
    {OID_GEN_CURRENT_LOOKAHEAD, 0, OK},
    {OID_GEN_PROTOCOL_OPTIONS, 2, OK},
    {OID_802_3_MULTICAST_LIST, 0, OK},
    {OID_802_3_MULTICAST_LIST, 7, BAD_LENGTH},
    {OID_802_3_MULTICAST_LIST, 12, OK},
    {OID_802_3_MULTICAST_LIST, 192, OK},
    {OID_802_3_MULTICAST_LIST, 198, NDIS_STATUS_MULTICAST_FULL},
    {OID_PNP_SET_POWER, 3, BAD_LENGTH},
    {OID_PNP_SET_POWER, 4, OK},
    {OID_PNP_SET_POWER, 5, BAD_LENGTH},
    {OID_802_11_TX_POWER_LEVEL, 4, OK},
    {OID_802_11_TX_POWER_LEVEL_SET, 8, BAD_LENGTH},
    {OID_802_11_FRAGMENTATION_THRESHOLD, 4, OK},
    {OID_802_11_FRAGMENTATION_THRESHOLD_SET, 3, BAD_LENGTH},
    {OID_QXC_FRAGMENTATION_THRESHOLD, 5, BAD_LENGTH},
    {OID_802_11_RTS_THRESHOLD, 4, OK},
    {OID_802_11_RTS_THRESHOLD_SET, 2, BAD_LENGTH},
    {OID_QXC_RTS_THRESHOLD_SET, 4, OK},
    {OID_802_11_RX_ANTENNA_SELECTED, 4, BAD_LENGTH},
    {OID_802_11_TX_ANTENNA_SELECTED_SET, 4, BAD_LENGTH},
    {OID_QX_TX_PREAMBLE_SET, 2, BAD_LENGTH},
    {OID_QX_TX_PREAMBLE_SET, 4, OK},
    {OID_QX_HARDWARE_REGISTER_SET, 11, BAD_LENGTH},
    {OID_QX_HARDWARE_REGISTER_SET, 12, OK},
    {OID_QXC_HARDWARE_REGISTER_SET, 4, BAD_LENGTH},
    {OID_QX_COUNTRY_REGION_SET, 1, BAD_LENGTH},
    {OID_QXC_COUNTRY_REGION_SET, 3, BAD_LENGTH},
    {OID_QX_COUNTRY_REGION_SET, 4, OK},
    {OID_QX_RADAR_CHECK_SET, 1, OK},
    {OID_QX_RADAR_CHECK_SET, 4, BAD_LENGTH},
    {OID_QX_QOS_SWITCH_SET, 0, OK},
    {OID_QX_MULTI_PIPE_SWITCH_SET, 0, BAD_LENGTH},
    {OID_QX_MULTI_PIPE_SWITCH_SET, 1, OK},
    {OID_QX_TX_MODE_FLAG_SET, 4, OK},
    {OID_QX_STA_MODE_SWITCH, 2, BAD_LENGTH},
    {OID_QX_STA_MODE_SWITCH, 1, OK},
    {OID_QX_LED, 3, BAD_LENGTH},
    {OID_QX_LED, 4, OK},
    {OID_QX_LED, 5, BAD_LENGTH},
    {OID_QX_WSC_DEVICE_INFO_SWITCH, 0, BAD_LENGTH},
    {OID_QX_WSC_DEVICE_INFO_SWITCH, 1, OK},
    {OID_QX_LED_CONFIG, 3, NDIS_STATUS_INVALID_DATA},
    {OID_QX_LED_CONFIG, 4, OK},
    {OID_QX_P2P_COMMAND, 1231, BAD_LENGTH},
    {OID_QX_P2P_COMMAND, 1232, OK},
    {OID_QX_P2P_COMMAND, 1233, BAD_LENGTH},
    {OID_QX_P2P_EVENT_HANDLE, 3, BAD_LENGTH},
    {OID_QX_HT_CONFIG_SET, 7, BAD_LENGTH},
    {OID_QX_HT_CONFIG_SET, 8, OK},
    {OID_QXC_HT_CONFIG_SET, 9, BAD_LENGTH},
    {OID_QX_ADD_BA_SESSION_SET, 13, BAD_LENGTH},
    {OID_QX_ADD_BA_SESSION_SET, 14, OK},
    {OID_QXC_ADD_BA_SESSION_SET, 15, BAD_LENGTH},
    {OID_QX_TXBF_ENABLE, 3, BAD_LENGTH},
    {OID_QX_TXBF_ENABLE, 4, OK},
    {OID_QX_TXBF_NONCOMPRESSED, 0, BAD_LENGTH},
    {OID_QX_P2P_SETTING, 3, BAD_LENGTH},
    {OID_QX_P2P_SETTING, 4, OK},
    {OID_QX_P2P_EVENT_ACK, 3, BAD_LENGTH},
    {OID_QX_P2P_EVENT_ACK, 8, OK},
    {OID_QX_P2P_PERSISTENT_TABLE, 1059, BAD_LENGTH},
    {OID_QX_P2P_PERSISTENT_TABLE, 1060, OK},
    {OID_QX_P2P_PERSISTENT_TABLE, 1061, BAD_LENGTH},
    {OID_QX_P2P_PASSPHRASE, 67, BAD_LENGTH},
    {OID_QX_P2P_PASSPHRASE, 68, OK},
    {OID_QX_P2P_PASSPHRASE, 100, OK},
    {OID_QX_P2P_FLAG_SET, 3, BAD_LENGTH},
    {OID_QX_P2P_FLAG_SET, 4, OK},
    {OID_QXC_P2P_CONNECT_CLIENT, 5, BAD_LENGTH},
    {OID_QXC_P2P_CONNECT_CLIENT, 7, BAD_LENGTH},
};

TEST(OidSetFrontLengths, EachRowKeepsItsLengthRule) {
    for (const LengthCase& c : LENGTH_CASES) {
        SCOPED_TRACE(testing::Message() << std::hex << "oid 0x" << c.oid << std::dec << " length " << c.length);
        // Building the rig inside the loop keeps the effects of one set, such as a power or switch
        // change, from reaching the next row.
        SetFrontRig rig;
        // Needed by the OID_QX_LED row of length 4, which would otherwise be refused for its LED
        // mode.
        rig.Ad()->Chip.EepromSettings.LedMode = LED_MODE_OID;
        // A zero-length buffer is still a buffer: the null-buffer rule is not what is tested here.
        std::vector<UCHAR> storage(c.length + 1, 0);
        set_front::Outcome o{};
        {
            // Both counters start at the rig's fill value, and the checks below look at what the
            // call left in them.
            ULONG read = set_front::FILL, needed = set_front::FILL;
            KIRQL old;
            // The level is raised only around the call and restored before the expectations run.
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            // The length passed is the row's own, not the size of the storage, which is one byte
            // larger. For a row of length 0 the pointer is therefore valid while the length is
            // still 0.
            o.status = QXMPSetInformation(rig.Ad(), c.oid, storage.data(), c.length, &read, &needed);
            KeLowerIrql(old);
            o.bytesRead = read;
            o.bytesNeeded = needed;
        }
        EXPECT_EQ(c.status, o.status);
        // An accepted set reports its whole length: 12 for the 12-byte multicast list, and 100 for
        // the 100-byte passphrase even though 68 is enough. The refused list of 198 bytes reports
        // 0.
        EXPECT_EQ(c.status == OK ? c.length : 0u, o.bytesRead);
        EXPECT_EQ(0u, o.bytesNeeded);
    }
}

}  // namespace
