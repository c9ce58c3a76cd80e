// The driver and the simulator read the wire each from their own definitions (driver/include
// and its neighbours; sim/wire). Here the two readings are held against each other by name, so
// a slip on either side shows; a few anchor values are written out from the chip's register
// and request descriptions and from IEEE 802.11; and every constant of sim/wire must be in
// one of these tables or be named as the simulator's alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/chip/asic_init.h"
#include "driver/core/mlme_pool.h"
#include "driver/data/rx_descriptors.h"
#include "driver/include/adapter.h"
#include "driver/include/bbp_regs.h"
#include "driver/include/cipher_key.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/usb_vendor_requests.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/newgen/per_rate_power.h"
#include "driver/radio/edcca_monitor.h"
#include "driver/radio/filter_calibration.h"
#include "driver/radio/rx_antenna.h"
#include "driver/radio/traffic_monitor.h"
#include "driver/rate/protection.h"
#include "driver/security/wapi_ie.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/register_access_block.h"
#include "sim/device/rx_records.h"
#include "sim/host/stage_faults.h"
#include "sim/wire/bbp_registers.h"
#include "sim/wire/cipher_codes.h"
#include "sim/wire/ieee80211.h"
#include "sim/wire/mac_registers.h"
#include "sim/wire/usb_requests.h"
#include "sim/wire/wapi_element.h"
#include "tests/support/source_dir.h"

namespace {

// One constant as the driver and the simulator each have it. Both values are widened to 64 bits,
// so enumerators and integers of different widths fit one table and compare without a signedness
// or width mismatch.
struct Agreement {
    // The label printed on a mismatch and, for the tables passed to NamesOf, the key the coverage
    // test looks up. In those tables it must therefore be spelled as the simulator's sources spell
    // the constant. QX_BOTH and QX_GAIN see to that by stringizing the simulator's name; QX_PAIR
    // stringizes the driver's.
    const char* name;
    // Taken from the global namespace, where the driver's constants live; the leading :: in the
    // macros keeps it from resolving to the simulator's constant of the same name.
    uint64_t driver;
    // Taken from qx::sim.
    uint64_t sim;
};

// One name, read on both sides.
#define QX_BOTH(name) Agreement{#name, static_cast<uint64_t>(::name), static_cast<uint64_t>(qx::sim::name)}

// A name missing on either side stops the build, since QX_BOTH spells it out in both namespaces; a
// differing value shows when the test runs. The length of this table is also the floor for the
// number of definitions the coverage test must find in sim/wire, so the scan is expected to meet
// more constants than there are rows here.
const Agreement kRegisters[] = {
    QX_BOTH(MAC_REG_CHIP_CONFIG_E1XX), QX_BOTH(WLAN_READY_BITS), QX_BOTH(MAC_REG_WLAN_FUNC_CTRL),
    QX_BOTH(MAC_REG_GPIO_CTRL), QX_BOTH(MAC_REG_HOST_CMD), QX_BOTH(MAC_REG_FIFO_STATUS),
    QX_BOTH(MAC_REG_SYS_CTRL), QX_BOTH(SYS_CTRL_TX_ENABLE), QX_BOTH(SYS_CTRL_RX_ENABLE),
    QX_BOTH(SYS_CTRL_TX_RX), QX_BOTH(MAC_REG_ADDR_DW0), QX_BOTH(MAC_REG_ADDR_DW1), QX_BOTH(MAC_REG_BSSID_DW0),
    QX_BOTH(MAC_REG_BSSID_DW1), QX_BOTH(MAC_REG_LED_CFG), QX_BOTH(MAC_REG_TBTT_SYNC_CFG),
    QX_BOTH(TBTT_BEACON_INTERVAL_MASK), QX_BOTH(TBTT_INTERVAL_UNITS_PER_TU), QX_BOTH(TBTT_TIMER_ENABLE),
    QX_BOTH(TBTT_BEACON_GEN_BIT), QX_BOTH(MAC_REG_AUTO_WAKEUP), QX_BOTH(AUTO_WAKEUP_ENABLE),
    QX_BOTH(AUTO_WAKEUP_BEACONS_SHIFT), QX_BOTH(AUTO_WAKEUP_BEACONS_MASK), QX_BOTH(MAC_REG_PROTECT_FIRST),
    QX_BOTH(MAC_REG_PROTECT_E1XX),
    QX_BOTH(PROTECT_CCK), QX_BOTH(PROTECT_OFDM), QX_BOTH(PROTECT_MM20), QX_BOTH(PROTECT_MM40),
    QX_BOTH(PROTECT_GF20), QX_BOTH(PROTECT_GF40), QX_BOTH(PROTECT_VHT20), QX_BOTH(PROTECT_VHT40),
    QX_BOTH(PROTECT_VHT80), QX_BOTH(PROTECT_RATE_MASK), QX_BOTH(PROTECT_CTRL_SHIFT), QX_BOTH(PROTECT_CTRL_MASK),
    QX_BOTH(PROTECT_CTRL_RTS_CTS), QX_BOTH(PROTECT_CTRL_CTS_SELF), QX_BOTH(MAC_REG_TX_RETRY_CFG), QX_BOTH(MAC_REG_TX_PIN_CFG), QX_BOTH(TX_PIN_THIRD_CHAIN_5G), QX_BOTH(TX_PIN_THIRD_CHAIN_24G), QX_BOTH(MAC_REG_TX_PWR_CFG_0), QX_BOTH(MAC_REG_TX_PWR_CFG_6), QX_BOTH(MAC_REG_TX_GAIN_CFG), QX_BOTH(MAC_REG_TX_ALC_CFG), QX_BOTH(MAC_REG_TX_ALC_CFG_1),
    QX_BOTH(TX_RETRY_LIMIT_MASK), QX_BOTH(MAC_REG_HT_FBK_CFG0), QX_BOTH(MAC_REG_HT_FBK_CFG1),
    QX_BOTH(MAC_REG_LG_FBK_CFG0), QX_BOTH(MAC_REG_LG_FBK_CFG1), QX_BOTH(MAC_REG_HT_FBK_3SS_CFG0),
    QX_BOTH(MAC_REG_HT_FBK_3SS_CFG1), QX_BOTH(MAC_REG_RX_FILTER), QX_BOTH(MAC_REG_RX_STA_CNT0),
    QX_BOTH(MAC_REG_RX_STA_CNT1), QX_BOTH(MAC_REG_RX_STA_CNT2), QX_BOTH(MAC_REG_TX_STA_CNT0),
    QX_BOTH(MAC_REG_TX_STA_CNT1), QX_BOTH(MAC_REG_RX_WCID_TABLE), QX_BOTH(RX_WCID_ENTRY_SIZE),
    QX_BOTH(RX_WCID_BA_TID_SHIFT), QX_BOTH(RX_WCID_TABLE_ENTRIES), QX_BOTH(MAC_REG_NEWBB_CTRL_JX4X),
    QX_BOTH(MAC_REG_NEWBB_HOLD), QX_BOTH(NEWBB_HOLD_BIT), QX_BOTH(MAC_REG_NEWBB_RX_CFG),
    QX_BOTH(NEWBB_RX_PRIMARY_SHIFT), QX_BOTH(NEWBB_RX_PRIMARY_MASK), QX_BOTH(MAC_REG_MCU_PROGRAM_BASE),
    // The hardware template.
    QX_BOTH(MAC_REG_TEMPLATE_KICK), QX_BOTH(TEMPLATE_KICK_E1XX), QX_BOTH(TEMPLATE_KICK_LEGACY), QX_BOTH(TEMPLATE_BUSY),
    QX_BOTH(TEMPLATE_BASE_E1F6), QX_BOTH(TEMPLATE_BASE_OTHER), QX_BOTH(TX_QUEUED_FRAMES_MASK),
    QX_BOTH(MAC_REG_MCU_MAILBOX), QX_BOTH(MAC_REG_MCU_DONE_TOKENS), QX_BOTH(MAC_REG_MCU_DONE_STATUS),
    QX_BOTH(MAC_REG_MCU_CHANNEL_ACK), QX_BOTH(MAC_REG_TRAFFIC_ACTIVITY), QX_BOTH(EXT1_REG_USB_MODE_CONTROL), QX_BOTH(EXT1_REG_USB_SPEED_MODE),
    QX_BOTH(USB_SPEED_MODE_BIT), QX_BOTH(EXT1_REG_ROM_PATCH_STATUS), QX_BOTH(EXT1_REG_FW_STATUS),
    QX_BOTH(EXT1_REG_CHUNK_CTRL), QX_BOTH(EXT1_REG_FREQ_OFFSET), QX_BOTH(FREQ_OFFSET_SHIFT), QX_BOTH(FREQ_OFFSET_MASK),
    QX_BOTH(MAC_REG_XO_TRIM_E1F6), QX_BOTH(RF_R22_XO_TRIM_JX4X), QX_BOTH(RF_R12_XO_TRIM_E1A4), QX_BOTH(BEACON_OFFSET_UNIT_BYTES), QX_BOTH(BEACON_OFFSET_ORIGIN_NEW),
    QX_BOTH(BEACON_OFFSET_ORIGIN_LEGACY), QX_BOTH(BEACON_SLOT_BYTES_NEW), QX_BOTH(BEACON_SLOT_BYTES_LEGACY),
    QX_BOTH(WCID_TABLE_ENTRIES), QX_BOTH(KEY_ENTRY_BYTES), QX_BOTH(KEY_ENTRY_TX_MIC), QX_BOTH(KEY_ENTRY_RX_MIC),
    QX_BOTH(IV_EIV_ENTRY_BYTES), QX_BOTH(IV_SECOND_HALF_BYTES), QX_BOTH(WCID_ATTRIBUTE_BYTES),
    QX_BOTH(SHARED_KEY_BSS_COUNT), QX_BOTH(SHARED_KEYS_PER_BSS), QX_BOTH(SHARED_KEY_MODE_BSS_PER_WORD),
    QX_BOTH(SHARED_KEY_MODE_ODD_BSS_SHIFT), QX_BOTH(SHARED_KEY_MODE_NIBBLE_BITS),
    QX_BOTH(SHARED_KEY_MODE_NIBBLE_MASK), QX_BOTH(WCID_ATTR_PAIRWISE_TABLE), QX_BOTH(WCID_ATTR_CIPHER_SHIFT),
    QX_BOTH(WCID_ATTR_CIPHER_MASK), QX_BOTH(WCID_ATTR_BSS_SHIFT), QX_BOTH(BBP_REGISTER_COUNT), QX_BOTH(BBP_R3),
    QX_BOTH(BBP_R3_PRIMARY_UPPER), QX_BOTH(BBP_R4), QX_BOTH(BB_BW_FIELD_SHIFT), QX_BOTH(BB_BW_FIELD_MASK),
    QX_BOTH(BB_BW_FIELD_20), QX_BOTH(BB_BW_FIELD_NARROW), QX_BOTH(BB_BW_FIELD_40), QX_BOTH(BB_BW_FIELD_80),
};

// Agreement between the two sides cannot show a request number that is wrong in both. The block
// read (0x07), EEPROM read (0x09), the Ext1 32-bit write and read (0x46, 0x47) and the firmware
// start command (0x12) are therefore also pinned to literals in kAnchors.
const Agreement kRequests[] = {
    QX_BOTH(USB_REQUEST_TYPE_MASK), QX_BOTH(USB_REQUEST_TYPE_CLASS), QX_BOTH(USB_REQUEST_TYPE_VENDOR),
    QX_BOTH(VENDOR_REQUEST_DEVICE), QX_BOTH(VENDOR_REQUEST_MAC_WRITE16), QX_BOTH(VENDOR_REQUEST_MAC_WRITE_BLOCK),
    QX_BOTH(VENDOR_REQUEST_MAC_READ_BLOCK), QX_BOTH(VENDOR_REQUEST_EEPROM_WRITE), QX_BOTH(VENDOR_REQUEST_EEPROM_READ),
    QX_BOTH(VENDOR_REQUEST_HW_ACCESS), QX_BOTH(VENDOR_REQUEST_VECTOR_WRITE16), QX_BOTH(VENDOR_REQUEST_EXT1_WRITE16),
    QX_BOTH(VENDOR_REQUEST_EXT1_WRITE32), QX_BOTH(VENDOR_REQUEST_EXT1_READ32), QX_BOTH(DEVICE_REQUEST_RESET),
    QX_BOTH(DEVICE_REQUEST_START_LEGACY_MCU), QX_BOTH(DEVICE_REQUEST_READ_MODE_WORD),
    QX_BOTH(DEVICE_REQUEST_START_VORN_FW), QX_BOTH(DEVICE_REQUEST_VECTOR_OPEN), QX_BOTH(DEVICE_REQUEST_VECTOR_CLOSE),
};

// Codes 3 (TKIP) and 4 (AES) are also pinned in kAnchors, so those two cannot move together on
// both sides unnoticed.
const Agreement kCiphers[] = {
    QX_BOTH(CIPHER_NONE), QX_BOTH(CIPHER_WEP64), QX_BOTH(CIPHER_WEP128), QX_BOTH(CIPHER_TKIP), QX_BOTH(CIPHER_AES),
};

// Mixes masks, shifts, byte offsets and lengths; each row compares plain numbers, so the kinds
// need no separate tables. An offset can be checked by hand from the header layout: frame control
// 2 bytes, duration 2 and three addresses of 6 put HDR_SEQ_CTRL at 2 + 2 + 18 = 22, the value
// kAnchors holds it to.
const Agreement kFrameFields[] = {
    QX_BOTH(FC_TYPE_SHIFT), QX_BOTH(FC_TYPE_MASK), QX_BOTH(FC_SUBTYPE_SHIFT), QX_BOTH(FC_SUBTYPE_MASK),
    QX_BOTH(FC_TO_DS), QX_BOTH(FC_FROM_DS), QX_BOTH(FC_MORE_FRAGMENTS), QX_BOTH(FC_RETRY),
    QX_BOTH(FC_POWER_MANAGEMENT), QX_BOTH(FC_MORE_DATA), QX_BOTH(FC_PROTECTED), QX_BOTH(FC_ORDER),
    QX_BOTH(FC_TYPE_MGMT), QX_BOTH(FC_TYPE_CONTROL), QX_BOTH(FC_TYPE_DATA), QX_BOTH(SUBTYPE_PROBE_RESP),
    QX_BOTH(SUBTYPE_BEACON), QX_BOTH(SUBTYPE_ACTION), QX_BOTH(SUBTYPE_BLOCK_ACK_REQ), QX_BOTH(SUBTYPE_BLOCK_ACK),
    QX_BOTH(SUBTYPE_RTS), QX_BOTH(SUBTYPE_CTS), QX_BOTH(SUBTYPE_ACK), QX_BOTH(SUBTYPE_QOS_BIT),
    QX_BOTH(MAC_ADDR_LEN), QX_BOTH(GROUP_ADDRESS_BIT), QX_BOTH(HDR_DURATION), QX_BOTH(HDR_ADDR1), QX_BOTH(HDR_ADDR2),
    QX_BOTH(HDR_ADDR3), QX_BOTH(HDR_SEQ_CTRL), QX_BOTH(HDR_ADDR4), QX_BOTH(HDR_QOS_CTRL), QX_BOTH(HDR_LEN_3ADDR),
    QX_BOTH(HDR_LEN_4ADDR), QX_BOTH(QOS_CONTROL_BYTES), QX_BOTH(HT_CONTROL_BYTES), QX_BOTH(FCS_BYTES),
    QX_BOTH(SEQ_FRAGMENT_MASK), QX_BOTH(SEQ_NUMBER_SHIFT), QX_BOTH(MAX_SEQUENCE_NUMBER), QX_BOTH(QOS_TID_MASK),
    QX_BOTH(ACK_FRAME_BYTES), QX_BOTH(CTS_FRAME_BYTES), QX_BOTH(RTS_FRAME_BYTES), QX_BOTH(BAR_CONTROL),
    QX_BOTH(BAR_START_SEQ), QX_BOTH(BAR_FRAME_BYTES), QX_BOTH(BAR_CONTROL_NO_ACK),
    QX_BOTH(BAR_CONTROL_COMPRESSED_BITMAP), QX_BOTH(BAR_CONTROL_TID_SHIFT), QX_BOTH(BA_CONTROL),
    QX_BOTH(BA_START_SEQ), QX_BOTH(BA_BITMAP), QX_BOTH(BA_BITMAP_BYTES), QX_BOTH(BA_COMPRESSED_FRAME_BYTES),
    QX_BOTH(BEACON_FIXED_BYTES), QX_BOTH(ELEMENT_HEADER_BYTES), QX_BOTH(EID_DS_PARAMS), QX_BOTH(EID_RSN),
    QX_BOTH(EID_MANAGEMENT_MIC), QX_BOTH(BODY_ACTION_CATEGORY), QX_BOTH(BODY_ACTION_CODE),
    QX_BOTH(CATEGORY_BLOCK_ACK), QX_BOTH(BA_ACTION_ADDBA_REQ), QX_BOTH(BA_ACTION_ADDBA_RSP),
    QX_BOTH(BA_ACTION_DELBA), QX_BOTH(ADDBA_REQ_TOKEN), QX_BOTH(ADDBA_REQ_PARAM), QX_BOTH(ADDBA_REQ_TIMEOUT),
    QX_BOTH(ADDBA_REQ_START_SEQ), QX_BOTH(ADDBA_RSP_TOKEN), QX_BOTH(ADDBA_RSP_STATUS), QX_BOTH(ADDBA_RSP_PARAM),
    QX_BOTH(ADDBA_RSP_TIMEOUT), QX_BOTH(ADDBA_FRAME_BYTES), QX_BOTH(DELBA_PARAM),
    QX_BOTH(DELBA_FRAME_BYTES), QX_BOTH(BA_PARAM_IMMEDIATE), QX_BOTH(BA_PARAM_TID_SHIFT), QX_BOTH(BA_PARAM_TID_MASK),
    QX_BOTH(BA_PARAM_BUF_SIZE_SHIFT), QX_BOTH(DELBA_PARAM_INITIATOR), QX_BOTH(DELBA_PARAM_TID_SHIFT),
    QX_BOTH(STATUS_CODE_SUCCESS), QX_BOTH(STATUS_CODE_REQUEST_DECLINED), QX_BOTH(LAST_2G_CHANNEL),
    QX_BOTH(ETHERTYPE_EAPOL), QX_BOTH(EID_WAPI), QX_BOTH(WAPI_AKM_PSK),
    QX_BOTH(WAPI_CIPHER_SMS4),
};

// These names are not handed to the coverage test, so a row here compares a tag but does not mark
// a sim/wire constant as covered.
const Agreement kPoolTags[] = {
    QX_BOTH(QX_TAG_ADAPTER), QX_BOTH(QX_TAG_BSS_IE_STORE), QX_BOTH(QX_TAG_MLME_BUFFER),
};

// The receive descriptor's RxInfo word, where the two sides name its bits apart.
#define QX_PAIR(driverName, simName) \
    Agreement{#driverName, static_cast<uint64_t>(::driverName), static_cast<uint64_t>(qx::sim::simName)}

// Rows carry the driver's names, so this table is not among those feeding the coverage test, which
// looks up the simulator's spelling. In the two cipher-error rows the driver has a field value and
// a separate shift while the simulator has the bits already in place. The driver's code is
// therefore shifted by RXINFO_CIPHER_ERR.Shift before the two are compared.
const Agreement kReceiveFields[] = {
    QX_PAIR(RXINFO_BA, RX_INFO_BA), QX_PAIR(RXINFO_U2M, RX_INFO_U2M), QX_PAIR(RXINFO_MCAST, RX_INFO_MCAST),
    QX_PAIR(RXINFO_BCAST, RX_INFO_BCAST), QX_PAIR(RXINFO_MY_BSS, RX_INFO_MY_BSS), QX_PAIR(RXINFO_CRC, RX_INFO_CRC),
    QX_PAIR(RXINFO_L2PAD, RX_INFO_L2PAD), QX_PAIR(RXINFO_AMPDU, RX_INFO_AMPDU),
    QX_PAIR(RXINFO_DECRYPTED, RX_INFO_DECRYPTED), QX_PAIR(RXWI_WCID_UNKNOWN, RX_WCID_UNKNOWN),
    QX_PAIR(RXWI_WCID_UNKNOWN_E1A4, RX_WCID_UNKNOWN_E1A4),
    Agreement{"RX_CIPHER_ERR_ICV at RXINFO_CIPHER_ERR", ::RX_CIPHER_ERR_ICV << ::RXINFO_CIPHER_ERR.Shift,
              qx::sim::RX_INFO_CIPHER_ERR_ICV},
    Agreement{"RX_CIPHER_ERR_MIC at RXINFO_CIPHER_ERR", ::RX_CIPHER_ERR_MIC << ::RXINFO_CIPHER_ERR.Shift,
              qx::sim::RX_INFO_CIPHER_ERR_MIC},
};

// The receive gain registers, named by the simulator's side.
#define QX_GAIN(driverName, simName) \
    Agreement{#simName, static_cast<uint64_t>(::driverName), static_cast<uint64_t>(qx::sim::simName)}
// The second argument of QX_GAIN becomes the label, because the coverage test searches for the
// simulator's names. A row is needed even where both sides use the same name, as with
// BB_REG_TSSI_MEAS_CTRL, or the definition counts as compared with nothing.
const Agreement kReceiveGain[] = {
    QX_GAIN(BBP_R66, BBP_R66_RX_GAIN), QX_GAIN(BB_REG_AGC_WORD, BB_REG_RX_AGC_PATH0),
    QX_GAIN(BB_REG_AGC_WORD_PATH1, BB_REG_RX_AGC_PATH1), QX_GAIN(BB_AGC_VGA_SHIFT, BB_RX_AGC_VGA_SHIFT),
    QX_GAIN(BB_AGC_VGA_MASK, BB_RX_AGC_VGA_MASK), QX_GAIN(BB_REG_DCOC_CTRL, BB_REG_FULL_DCOC),
    QX_GAIN(BB_DCOC_BUSY, BB_FULL_DCOC_BUSY),
    // The measurement block of E1B3/E1D9.
    QX_GAIN(BB_REG_TSSI_MEAS_CTRL, BB_REG_TSSI_MEAS_CTRL), QX_GAIN(BB_TSSI_MEAS_BUSY, BB_TSSI_MEAS_BUSY),
    QX_GAIN(BB_TSSI_MEAS_SELECT, BB_TSSI_MEAS_SELECT), QX_GAIN(BB_REG_TSSI_MEAS_RESULT, BB_REG_TSSI_MEAS_RESULT),
    QX_GAIN(BB_REG_TSSI_DC_INPUT, BB_REG_TSSI_DC_INPUT), QX_GAIN(BB_TSSI_DC_INPUT_QUIET, BB_TSSI_DC_INPUT_QUIET),
};
// The hung-MAC status word: the driver names the two causes as one mask.
const Agreement kMacHang[] = {
    QX_GAIN(MAC_REG_MAC_DEBUG_STATUS, MAC_REG_MAC_STATUS), QX_GAIN(MAC_HANG_BIT, MAC_STATUS_HUNG),
    QX_GAIN(SYS_CTRL_MAC_RESET, SYS_CTRL_MAC_RESET),
    Agreement{"MAC_STATUS_HANG_TX", ::MAC_HANG_CAUSE_BITS, qx::sim::MAC_STATUS_HANG_TX | qx::sim::MAC_STATUS_HANG_RX},
    Agreement{"MAC_STATUS_HANG_RX", ::MAC_HANG_CAUSE_BITS, qx::sim::MAC_STATUS_HANG_TX | qx::sim::MAC_STATUS_HANG_RX},
};
// The older chips' filter test tone.
const Agreement kFilterTone[] = {
    QX_GAIN(FILTER_BBP_TONE_SELECT, BBP_R24_TONE_SELECT), QX_GAIN(FILTER_BBP_MEASURE, BBP_R25_TONE),
    QX_GAIN(FILTER_MEASURE_START, BBP_R25_TONE_MEASURE), QX_GAIN(FILTER_BBP_LEVEL, BBP_R55_TONE_LEVEL),
    QX_GAIN(FILTER_BBP_INDEX_D6BC, BBP_R158_INDEX), QX_GAIN(FILTER_BBP_DATA_D6BC, BBP_R159_DATA),
    QX_GAIN(FILTER_INDEX_CONTROL, BBP_TONE_INDEX_CONTROL), QX_GAIN(FILTER_INDEX_TONE, BBP_TONE_INDEX_SELECT),
    QX_GAIN(FILTER_INDEX_LEVEL, BBP_TONE_INDEX_LEVEL), QX_GAIN(FILTER_CONTROL_BUSY, BBP_TONE_MEASURING),
};
// Carrier sense: the detection windows, the status FIFO, energy detect and the transmit gate.
const Agreement kCarrierSense[] = {
    QX_GAIN(MAC_REG_TX_PIN_CFG, MAC_REG_TX_PIN_CFG), QX_GAIN(TX_PIN_PA_BITS, TX_PIN_PA_BITS),
    QX_GAIN(MAC_REG_EDCCA_COUNT, MAC_REG_EDCCA_COUNT), QX_GAIN(MAC_REG_TX_STAT_FIFO, MAC_REG_TX_STAT_FIFO),
    QX_GAIN(MAC_REG_MCU_INT_STATUS, MAC_REG_MCU_INT_STATUS),
    QX_GAIN(MCU_INT_DETECTION_WINDOW, MCU_INT_DETECTION_WINDOW),
    QX_GAIN(BBP_R61_ED_THRESHOLD, BBP_R61_ED_THRESHOLD),
    QX_GAIN(BB_REG_ED_THRESHOLDS, BB_REG_ED_THRESHOLDS), QX_GAIN(BB_REG_ED_READINGS_A, BB_REG_ED_READINGS_A),
    QX_GAIN(BB_REG_ED_READINGS_B, BB_REG_ED_READINGS_B), QX_GAIN(MAC_REG_TX_LIMIT_CFG, MAC_REG_ED_GATE_E1F6),
    QX_GAIN(TX_LIMIT_EDCCA_ON, ED_GATE_E1F6_ON), QX_GAIN(MAC_REG_TXOP_CTRL, MAC_REG_ED_GATE_TXOP),
    QX_GAIN(TXOP_CTRL_EDCCA_BIT, ED_GATE_TXOP_ON),
};
// What selects the receive antenna.
const Agreement kReceiveAntenna[] = {
    QX_GAIN(BBP_R152_RX_ANT, BBP_R152_ANTENNA), QX_GAIN(BBP_R152_ANT0, BBP_R152_ANTENNA_0),
    QX_GAIN(GPIO_RX_ANT0, GPIO_RX_ANTENNA_0), QX_GAIN(MCU_MB_RX_ANTENNA, MCU_MB_RX_ANTENNA),
    QX_GAIN(NEWBB_RX_ANT1, NEWBB_RX_ANTENNA_1), QX_GAIN(BBP_R150_PPAD, BBP_R150_PPAD_THRESHOLD),
    QX_GAIN(BBP_R151_PPAD, BBP_R151_PPAD_THRESHOLD), QX_GAIN(RF_R29_PPAD, RF_R29_ANTENNA_SWITCH),
    QX_GAIN(RF_R29_PPAD_SWITCH, RF_R29_PPAD_SWITCH), QX_GAIN(PPAD_FIRST_REVISION, PPAD_FIRST_REVISION),
};
#undef QX_GAIN

#undef QX_PAIR
#undef QX_BOTH

// Walks the half-open range [begin, end) and uses EXPECT rather than ASSERT, so one run reports
// every row that differs instead of stopping at the first.
void ExpectAgreement(const Agreement* begin, const Agreement* end) {
    // Tables are passed as a pair of pointers because each array has its own length, and so its
    // own type; std::begin and std::end at the call supply the bounds.
    for (const Agreement* a = begin; a != end; ++a) {
        // GoogleTest prints the two operands in decimal, so the message repeats them in hex, the
        // form register descriptions use. std::hex stays in force on the message stream, which is
        // why it is given once and still applies to the simulator's value.
        EXPECT_EQ(a->driver, a->sim) << a->name << ": the driver has 0x" << std::hex << a->driver
                                     << ", the simulator 0x" << a->sim;
    }
}

// If the driver's MAC_REG_SYS_CTRL became 0x1008 while the simulator kept 0x1004, this test would
// fail with that name and both values, and the rows after it would still be compared.
TEST(SimWireAgreement, RegistersAndTheirFieldsByName) { ExpectAgreement(std::begin(kRegisters), std::end(kRegisters)); }

// Covers the request-type bits, the vendor request numbers and the device commands together; the
// label in the failure tells which kind slipped.
TEST(SimWireAgreement, VendorRequestsByName) { ExpectAgreement(std::begin(kRequests), std::end(kRequests)); }

// The codes are compared as numbers, so reordering an enumeration on one side shows here even when
// every name still exists.
TEST(SimWireAgreement, CipherCodesByName) { ExpectAgreement(std::begin(kCiphers), std::end(kCiphers)); }

// A header offset or mask that differs would make the two sides read different fields out of the
// same frame.
TEST(SimWireAgreement, FrameFieldsByName) { ExpectAgreement(std::begin(kFrameFields), std::end(kFrameFields)); }

// A failure here is labelled with the driver's name for the bit; the simulator's name is the
// second argument of the same QX_PAIR row.
TEST(SimWireAgreement, ReceiveInfoBits) { ExpectAgreement(std::begin(kReceiveFields), std::end(kReceiveFields)); }
// A failure here is labelled with the simulator's name; the driver's is the first argument of the
// same QX_GAIN row.
TEST(SimWireAgreement, ReceiveGainRegisters) { ExpectAgreement(std::begin(kReceiveGain), std::end(kReceiveGain)); }
// The two hang-cause rows make the same comparison: the driver's single mask against the
// simulator's two bits ORed together. The second row checks nothing further but puts
// MAC_STATUS_HANG_RX into the coverage set. Which bit is the transmit cause and which the receive
// cause is not decided here.
TEST(SimWireAgreement, HungMacStatus) { ExpectAgreement(std::begin(kMacHang), std::end(kMacHang)); }
// Agreement is checked for the selecting registers and bits alone; the values for the GPIO, BBP
// R152 and MAC 0x2300 selections and for the mailbox command are pinned in kAnchors.
TEST(SimWireAgreement, ReceiveAntennaRegisters) {
    ExpectAgreement(std::begin(kReceiveAntenna), std::end(kReceiveAntenna));
}
// Compares the index and data register numbers as well as the control bits, since an indexed
// access reaches the wrong place if any one of them differs.
TEST(SimWireAgreement, FilterToneRegisters) { ExpectAgreement(std::begin(kFilterTone), std::end(kFilterTone)); }
// MAC_REG_TX_PIN_CFG stands both in this table and in kRegisters; the repeat is harmless, because
// the coverage test gathers names into a set.
TEST(SimWireAgreement, CarrierSenseRegisters) { ExpectAgreement(std::begin(kCarrierSense), std::end(kCarrierSense)); }

// Pool tags are plain integers on both sides, so they go through the same widening and comparison
// as the register constants.
TEST(SimWireAgreement, PoolTagsByName) { ExpectAgreement(std::begin(kPoolTags), std::end(kPoolTags)); }

// The key, WCID and beacon tables of both MAC generations, field by field.
TEST(SimWireAgreement, TableBasesOfBothMacGenerations) {
    // The two structs share a name but are distinct types in different namespaces, so they cannot
    // be compared as wholes. Pointers pair each driver map with the simulator's map of the same
    // generation. A field added to the structs needs its own EXPECT_EQ below, because the coverage
    // test looks at the names of the maps and not at their fields.
    const std::pair<const ::MacRegisterMap*, const qx::sim::MacRegisterMap*> maps[] = {
        {&::MAC_REGISTER_MAP_NEW, &qx::sim::MAC_REGISTER_MAP_NEW},
        {&::MAC_REGISTER_MAP_LEGACY, &qx::sim::MAC_REGISTER_MAP_LEGACY},
    };
    // Binds the two pointers of each pair by reference; the maps themselves are not copied.
    for (const auto& [driver, sim] : maps) {
        // The generation is recognised by address, so failures inside the loop say which map they
        // belong to; without the trace, the same field name would be reported for either.
        SCOPED_TRACE(driver == &::MAC_REGISTER_MAP_NEW ? "new map" : "legacy map");
        // Also pinned to literals in kAnchors: 0x8000 in the new map, 0x4000 in the legacy one.
        EXPECT_EQ(driver->PairwiseKeyTable, sim->PairwiseKeyTable);
        EXPECT_EQ(driver->IvEivTable, sim->IvEivTable);
        EXPECT_EQ(driver->IvSecondHalfTable, sim->IvSecondHalfTable);
        // The new map's base is also pinned, to 0xA800.
        EXPECT_EQ(driver->WcidAttributeTable, sim->WcidAttributeTable);
        EXPECT_EQ(driver->SharedKeyTable, sim->SharedKeyTable);
        // The legacy map's base is also pinned, to 0x7000.
        EXPECT_EQ(driver->SharedKeyModeTable, sim->SharedKeyModeTable);
        // The offset registers are an array, compared element by element, so a swapped pair fails
        // as well as a wrong address.
        EXPECT_EQ(driver->BeaconOffsetReg[0], sim->BeaconOffsetReg[0]);
        EXPECT_EQ(driver->BeaconOffsetReg[1], sim->BeaconOffsetReg[1]);
    }
    // Where beacon slot 0 lies as the chip powers up: the driver's first beacon base.
    EXPECT_EQ(::MAC_REGISTER_MAP_NEW.BeaconBaseFirst, qx::sim::BEACON_MEMORY_NEW);
    // These two checks are what entitles the BEACON_MEMORY names to their place in kSimOnly;
    // removing them would leave the constants listed there but compared with nothing.
    EXPECT_EQ(::MAC_REGISTER_MAP_LEGACY.BeaconBaseFirst, qx::sim::BEACON_MEMORY_LEGACY);
}

// The element an access point advertises is, byte for byte, the one the driver asks for.
TEST(SimWireAgreement, WapiPskElementAndOui) {
    // Copying both arrays into vectors makes EXPECT_EQ compare length and contents, so an element
    // that is a prefix of the other still fails, and the failure prints the bytes.
    EXPECT_EQ(std::vector<uint8_t>(std::begin(::WapiIeTemplate), std::end(::WapiIeTemplate)),
              std::vector<uint8_t>(std::begin(qx::sim::WAPI_PSK_ELEMENT), std::end(qx::sim::WAPI_PSK_ELEMENT)));
    // WAPI_OUI is an array and so cannot be a row of Agreement; the coverage test adds its name by
    // hand on the strength of this comparison.
    EXPECT_EQ(std::vector<uint8_t>(std::begin(::WAPI_OUI), std::end(::WAPI_OUI)),
              std::vector<uint8_t>(std::begin(qx::sim::WAPI_OUI), std::end(qx::sim::WAPI_OUI)));
}

// Anchors written out from the chip's descriptions and from IEEE 802.11: a slip made the same
// way on both sides still shows here.
struct Anchor {
    // Printed when the row fails; it states the address or bit in words, so the literal can be
    // checked against the description without looking up the constant.
    const char* what;
    // The anchors read the simulator's side alone. The driver's constant is held to the same
    // literal indirectly, through its agreement row or the map comparison above.
    uint64_t sim;
    // Must be a literal written out by hand: computing it from either side's constants would make
    // the row agree with itself.
    uint64_t expected;
};

// Two rows pack an address and a bit pattern into one number, address shifted left by 8: 0x7024
// with bit 2 gives 0x702404, and 0x1328 with bits 0-3 gives 0x13280F. This needs the low part to
// fit in 8 bits. Single-bit rows follow from their position: bit 20 is 0x100000, bit 14 is 0x4000,
// and bits 2 and 3 together are 0x04 + 0x08 = 0x0C.
const Anchor kAnchors[] = {
    {"MAC 0x1004 system control", qx::sim::MAC_REG_SYS_CTRL, 0x1004},
    {"system control transmit and receive enables, bits 2 and 3", qx::sim::SYS_CTRL_TX_RX, 0x0C},
    {"MAC 0x1114 beacon timing", qx::sim::MAC_REG_TBTT_SYNC_CFG, 0x1114},
    {"template kick at MAC 0x0410", qx::sim::MAC_REG_TEMPLATE_KICK, 0x0410},
    {"template busy, bit 6 of MAC 0x0410", qx::sim::TEMPLATE_BUSY, 0x40},
    {"E1F6-class template at 0xB780", qx::sim::TEMPLATE_BASE_E1F6, 0xB780},
    {"other chips' template at 0x7780", qx::sim::TEMPLATE_BASE_OTHER, 0x7780},
    {"frames still queued, bits 16-23 of MAC 0x0438", qx::sim::TX_QUEUED_FRAMES_MASK, 0x00FF0000},
    {"beacon generation, bit 20 of MAC 0x1114", qx::sim::TBTT_BEACON_GEN_BIT, 0x100000},
    {"receive WCID table at MAC 0x1800", qx::sim::MAC_REG_RX_WCID_TABLE, 0x1800},
    {"receive filter at MAC 0x1400", qx::sim::MAC_REG_RX_FILTER, 0x1400},
    {"first protection word (CCK) at MAC 0x1364", qx::sim::MAC_REG_PROTECT_FIRST, 0x1364},
    {"VHT20 protection word at MAC 0x13E0", qx::sim::MAC_REG_PROTECT_E1XX, 0x13E0},
    {"older chips' MCU mailbox at MAC 0x7010", qx::sim::MAC_REG_MCU_MAILBOX, 0x7010},
    {"interrupt status at MAC 0x7024, detection window bit 2", qx::sim::MAC_REG_MCU_INT_STATUS << 8 | qx::sim::MCU_INT_DETECTION_WINDOW, 0x702404},
    {"energy-detect count at MAC 0x1140", qx::sim::MAC_REG_EDCCA_COUNT, 0x1140},
    {"transmit pins at MAC 0x1328, amplifiers in bits 0-3", qx::sim::MAC_REG_TX_PIN_CFG << 8 | qx::sim::TX_PIN_PA_BITS, 0x13280F},
    {"mailbox command 0x73: receive antenna", qx::sim::MCU_MB_RX_ANTENNA, 0x73},
    {"receive antenna 0 in bit 3 of MAC 0x228", qx::sim::GPIO_RX_ANTENNA_0, 0x08},
    {"receive antenna 1 in bit 5 of MAC 0x2300", qx::sim::NEWBB_RX_ANTENNA_1, 0x20},
    {"BBP R152 bit 7: receive antenna 0", qx::sim::BBP_R152_ANTENNA_0, 0x80},
    {"pairwise key table, new map", qx::sim::MAC_REGISTER_MAP_NEW.PairwiseKeyTable, 0x8000},
    {"pairwise key table, legacy map", qx::sim::MAC_REGISTER_MAP_LEGACY.PairwiseKeyTable, 0x4000},
    {"WCID attribute table, new map", qx::sim::MAC_REGISTER_MAP_NEW.WcidAttributeTable, 0xA800},
    {"shared-key mode words, legacy map", qx::sim::MAC_REGISTER_MAP_LEGACY.SharedKeyModeTable, 0x7000},
    {"Ext1 0x0234 firmware chunk handshake", qx::sim::EXT1_REG_CHUNK_CTRL, 0x0234},
    {"request 0x07: MAC register block read", qx::sim::VENDOR_REQUEST_MAC_READ_BLOCK, 0x07},
    {"request 0x09: EEPROM read", qx::sim::VENDOR_REQUEST_EEPROM_READ, 0x09},
    {"request 0x46: Ext1 32-bit write", qx::sim::VENDOR_REQUEST_EXT1_WRITE32, 0x46},
    {"request 0x47: Ext1 32-bit read", qx::sim::VENDOR_REQUEST_EXT1_READ32, 0x47},
    {"device command 0x12: start the Vorn firmware", qx::sim::DEVICE_REQUEST_START_VORN_FW, 0x12},
    {"cipher code 4: AES-CCMP", qx::sim::CIPHER_AES, 4},
    {"cipher code 3: TKIP", qx::sim::CIPHER_TKIP, 3},
    {"frame control: Protected Frame, bit 14", qx::sim::FC_PROTECTED, 0x4000},
    {"sequence control at header byte 22", qx::sim::HDR_SEQ_CTRL, 22},
    {"Block Ack action category", qx::sim::CATEGORY_BLOCK_ACK, 3},
    {"Management MIC element id", qx::sim::EID_MANAGEMENT_MIC, 76},
    {"WAPI element id", qx::sim::EID_WAPI, 68},
};

// Complements the agreement tests: those catch a slip on one side, this one a slip shared by both,
// for the constants listed.
TEST(SimWireAgreement, AnchorValuesFromTheChipAndTheStandard) {
    // EXPECT lets the remaining anchors be checked after a mismatch.
    for (const Anchor& a : kAnchors) EXPECT_EQ(a.sim, a.expected) << a.what;
}

// Constants the simulator defines for itself: what the driver calls them, if anything, is not
// the simulator's concern.
const char* const kSimOnly[] = {
    "WAPI_PSK_ELEMENT",  // compared byte for byte above
    "MAC_REGISTER_MAP_NEW", "MAC_REGISTER_MAP_LEGACY",  // compared field by field above
    "BEACON_MEMORY_NEW", "BEACON_MEMORY_LEGACY",          // compared with the maps' first beacon base
};

// Collects the labels of one table. They become std::string so that lookup compares text; a set of
// const char* would compare addresses.
std::set<std::string> NamesOf(const Agreement* begin, const Agreement* end) {
    std::set<std::string> names;
    for (const Agreement* a = begin; a != end; ++a) names.insert(a->name);
    return names;
}

// Every constant of sim/wire is held against the driver or named above, so a new definition
// does not slip past the comparison.
TEST(SimWireAgreement, EveryWireConstantIsCompared) {
    // Names that count as compared. It is filled completely before the scan, which only looks
    // names up in it.
    std::set<std::string> covered;
    // A new table of sim/wire constants must be added to this list, or its names are reported as
    // compared with nothing even though its own test passes. The sets are temporaries held by the
    // braced list, which lives until the loop ends.
    for (const auto& names : {NamesOf(std::begin(kRegisters), std::end(kRegisters)),
                              NamesOf(std::begin(kRequests), std::end(kRequests)),
                              NamesOf(std::begin(kCiphers), std::end(kCiphers)),
                              NamesOf(std::begin(kFrameFields), std::end(kFrameFields)),
                              NamesOf(std::begin(kReceiveGain), std::end(kReceiveGain)),
                              NamesOf(std::begin(kMacHang), std::end(kMacHang)),
                              NamesOf(std::begin(kFilterTone), std::end(kFilterTone)),
                              NamesOf(std::begin(kCarrierSense), std::end(kCarrierSense)),
                              NamesOf(std::begin(kReceiveAntenna), std::end(kReceiveAntenna))}) {
        // Names found in more than one table collapse into one entry.
        covered.insert(names.begin(), names.end());
    }
    // Exemptions are matched by exact name, so renaming one of these constants in the simulator
    // means changing kSimOnly too.
    covered.insert(std::begin(kSimOnly), std::end(kSimOnly));
    // Compared byte for byte in WapiPskElementAndOui.
    covered.insert("WAPI_OUI");

    // Matches one line at a time. The first alternative takes constexpr, a type made of word
    // characters and colons, then a name in capitals: "constexpr uint32_t FOO_BAR = 1;" yields
    // FOO_BAR in group 1. The second takes an indented line that begins with a PROTECT_ name, as
    // an enumerator does, and yields it in group 2. A definition written in another shape, such as
    // a name on the line after its type, is not picked up, so new constants should keep to these
    // forms.
    const std::regex constant(R"(constexpr\s+[\w:]+\s+([A-Z][A-Z0-9_]+)\b|^\s+(PROTECT_[A-Z0-9_]+)\b)");
    // The scan reads the source tree when the test runs, so the sources must be present at
    // QX_SOURCE_DIR. If the directory does not exist, the iterator below throws and the test
    // fails.
    const std::filesystem::path wire = std::filesystem::path(QX_SOURCE_DIR) / "sim" / "wire";
    // Counts matching definitions, whether or not they turn out to be covered.
    size_t seen = 0;
    // Visits the directory's direct entries without descending into subdirectories. The order is
    // unspecified, which does not matter to a lookup and a count.
    for (const auto& entry : std::filesystem::directory_iterator(wire)) {
        // An entry that cannot be opened gives no lines and so adds nothing to the count.
        std::ifstream file(entry.path());
        std::string line;
        while (std::getline(file, line)) {
            std::smatch match;
            // Lines that define nothing, such as comments, includes and braces, are passed over.
            if (!std::regex_search(line, match, constant)) continue;
            // Exactly one of the two groups takes part in a match, so matched tells which
            // alternative applied. The name is copied out because match refers into line, which
            // the next getline overwrites.
            const std::string name = match[1].matched ? match[1].str() : match[2].str();
            ++seen;
            // Reports each uncovered name with the header it came from and carries on, so one run
            // lists them all. The cure is a row in a table gathered above or, for a constant
            // checked some other way, an entry in kSimOnly.
            EXPECT_TRUE(covered.count(name)) << name << " (" << entry.path().filename().string()
                                             << ") is compared with nothing";
        }
    }
    // Keeps the test from passing on an empty scan: if no line matched, the loop would have
    // checked nothing. The count has to exceed the rows of kRegisters, so a scan that stops
    // finding most definitions fails as well.
    EXPECT_GT(seen, std::size(kRegisters));
}

}  // namespace
