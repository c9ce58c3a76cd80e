// HT, VHT and block-ack configuration kept by the MLME core: the block-ack capability word
// and its configured copy, the own HT elements, the 20/40 coexistence scan parameters, the
// block-ack window limit of transmit descriptors and the block-ack session table.
#pragma once

#include "driver/include/ba_table.h"
#include "driver/include/coex_test_flags.h"
#include "driver/include/ht_cap_record.h"
#include "driver/include/ht_elements.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "driver/include/vht_elements.h"
#include "driver/mlme/coexist_list.h"
#include "platform/kernel/nt_types.h"

// Fields of HtBaConfig, the word of HT and block-ack settings.
constexpr ULONG BA_CAP_RX_WIN_MASK = 0x000000FF;      // RxBaWinLimit: reorder window accepted
constexpr ULONG BA_CAP_TX_WIN_SHIFT = 8;              // TxBaWinLimit: window offered as originator
constexpr ULONG BA_CAP_TX_WIN_MASK = 0x0000FF00;
constexpr ULONG BA_CAP_AUTO_BA = 0x00010000;          // automatic originator sessions
constexpr ULONG BA_CAP_POLICY_SHIFT = 17;             // BaPolicy: 2 refuses every session
constexpr ULONG BA_CAP_POLICY_MASK = 0x00060000;
constexpr ULONG BA_CAP_MPDU_DENSITY_SHIFT = 19;
constexpr ULONG BA_CAP_MPDU_DENSITY_MASK = 0x00380000;
constexpr ULONG BA_CAP_DELAYED_BA = 0x00400000;
constexpr ULONG BA_CAP_AMSDU_SIZE = 0x00800000;
constexpr ULONG BA_CAP_MIMO_PS_SHIFT = 24;
constexpr ULONG BA_CAP_MIMO_PS_MASK = 0x03000000;
constexpr ULONG BA_CAP_COEXIST_2040 = 0x08000000;        // 20/40 coexistence management
constexpr ULONG BA_POLICY_REFUSE = 2;

// The configuration defaults build this word: windows 64/64, policy 1, spacing 0, SM power
// save 3 (disabled). The registry table uses the same default.
constexpr ULONG BA_CAPABILITY_DEFAULT =
    64 | (64 << BA_CAP_TX_WIN_SHIFT) | (1 << BA_CAP_POLICY_SHIFT) | (3 << BA_CAP_MIMO_PS_SHIFT);
// A reordering store has this many frame slots; a larger receive window cannot be served.
constexpr ULONG BA_RX_WIN_MAX = 100;

constexpr ULONG HT_AREA_LEN = 52;

// Own Extended Capabilities (8 bytes, 802.11 bit numbering across the bytes).
constexpr ULONG EXT_CAPABILITY_LEN = 8;
constexpr ULONG EXT_CAP_BIT_COEXIST_2040 = 0;
constexpr ULONG EXT_CAP_BIT_OP_MODE_NOTIFICATION = 62;

// Bits of Ht2040Disable.
constexpr UCHAR HT2040_DISABLE_INTOLERANT = 0x01;     // announce 40 MHz intolerance to the BSS joined
constexpr UCHAR HT2040_DISABLE_WIDTH_FOLLOW = 0x80;   // do not follow the joined BSS's width changes

// 20/40 MHz coexistence: the OBSS scan parameters the station uses.
struct ObssScanParams {
    USHORT TriggerScanInterval;        // seconds
    USHORT PassiveDwell;
    USHORT ActiveDwell;
    USHORT PassiveTotalPerChannel;
    USHORT ActiveTotalPerChannel;
    USHORT DelayFactor;                // width-channel transition delay factor
    USHORT ActivityThreshold;
    ULONG DelayProduct;                // DelayFactor x TriggerScanInterval
};
// The defaults of 802.11n; also what an out-of-range value from an access point falls back to.
constexpr ObssScanParams OBSS_DEFAULTS = {
    /*TriggerScanInterval*/ 900, /*PassiveDwell*/ 20, /*ActiveDwell*/ 10, /*PassiveTotalPerChannel*/ 200,
    /*ActiveTotalPerChannel*/ 20, /*DelayFactor*/ 5, /*ActivityThreshold*/ 25, /*DelayProduct*/ 0};

// Bits of IdleRadioOffConfig.
constexpr ULONG IDLE_RADIO_OFF_ENABLE = 0x1;       // the radio goes off while idle and unassociated
constexpr ULONG IDLE_RADIO_OFF_HOLD_PSM = 0x2;     // the power-save hold-off count stands still

// Bits of CfgVhtPhy.
constexpr USHORT CFG_VHT_PHY_LDPC_TX = 0x0001;
constexpr USHORT CFG_VHT_PHY_LDPC_RX = 0x0002;
// Bits of ActiveVhtPhy, the negotiated VHT settings link-up takes over.
constexpr USHORT ACTIVE_VHT_PHY_LDPC = 0x0001;
// Bits of ChipCapability.
constexpr UCHAR CHIP_CAP_NO_LDPC_RX = 0x04;
constexpr UCHAR CHIP_CAP_NO_LDPC_TX = 0x08;
// Bits of DisableTxRxLdpc (the HT part).
constexpr UCHAR LDPC_DISABLE_ADVERTISED = 0x01;   // clears HT_REC_CAP_LDPC_ADVERTISED
constexpr UCHAR LDPC_DISABLE_TX = 0x02;           // clears HT_REC_CAP_LDPC_TX
constexpr UCHAR EXT_CAP_COEXIST_2040_BIT = 1u << EXT_CAP_BIT_COEXIST_2040;  // in byte 0

struct MlmeSettings {
    ULONG HtBaConfig;                  // BA_CAP_* fields
    ULONG HtBaConfigSaved;             // its saved copy (configuration, HT-configuration set)
    HtCapRecord CfgHt;                 // configured HT capabilities; Enabled: HT in use
    UCHAR VhtEnabled;                  // VHT in use (wireless modes 11 and 12)
    UCHAR VhtCenterKeep;               // 1: run VHT links at 20 MHz, one stream (announced by operating mode notification)
    UCHAR AmsduEnable;
    UCHAR RdgCapable;                  // reverse-direction grant
    UCHAR Vht24G256Qam;
    UCHAR DisableTxRxLdpc;             // LDPC_DISABLE_*
    UCHAR LargeAmpdu;                  // 1: the largest A-MPDU length exponent (3) on every chip
    UCHAR Bw40RestrictedByEeprom;      // 1: bit 14 of NIC configuration word 1 forbids 40 MHz
    ULONG Feature11n;
    UCHAR MaxTxBaWindow;               // largest block-ack window a transmit descriptor carries
    UCHAR PeriodicWorkEnable;          // periodic work of station and access point
    UCHAR PeriodicTestSwitch;          // test switch of the station's and access point's once-a-second work
    UCHAR Fixed20MHz;                  // 1: 20 MHz only (access-point start-up and the HT set-up)
    HtCapabilityIe OwnHtCapability;    // the HT capabilities the adapter advertises
    HtCapabilityIe HtCapability2;
    UCHAR HtOperation[HT_OPERATION_IE_LEN];   // the own HT Operation (Information) body
    UCHAR HtOperationTail;             // the byte kept after it, cleared with it
    UCHAR OwnExtCapability[EXT_CAPABILITY_LEN];   // own Extended Capabilities, EXT_CAP_* bits
    UCHAR Ht2040Disable;               // HT2040_DISABLE_* bits
    UCHAR HtArea[HT_AREA_LEN];
    ObssScanParams Obss;
    BaTable BaTab;
    ULONG IdleRadioOffConfig;          // IDLE_RADIO_OFF_* bits
    Shared<ULONG> NegotiatedVhtCapInfo;  // VHT capability information agreed for the current link (0: no VHT);
                                         // written by the MLME thread, read by the tick

    // HT and VHT configuration, the adapter's own VHT elements, and the negotiated link bits.
    USHORT CfgVhtPhy;                  // CFG_VHT_PHY_*
    USHORT ActiveVhtPhy;               // ACTIVE_VHT_PHY_*
    UCHAR RdgSwitch;                   // 1: reverse-direction grant on (debug requests)
    UCHAR ChipCapability;              // CHIP_CAP_*
    // COEX_TEST_* switches of the debug port; the reset handler clears the stream bits.
    Shared<ULONG> CoexTestFlags;
    ULONG HtTestMcsSet;                // under COEX_TEST_MCS_SET: byte 0 MCS 0-7, 1 MCS 8-15, 2 MCS 16-23
    VhtCapabilityIe OwnVhtCapability;  // the station's own VHT elements
    VhtOperationIe OwnVhtOperation;
    VhtCapabilityIe ApVhtCapability;   // the soft access point's
    VhtOperationIe ApVhtOperation;
    UCHAR ApVhtExtBssLoad[VHT_EXT_BSS_LOAD_BODY_LEN];   // always zero
    // HT/VHT action frames and 20/40 coexistence.
    UCHAR ChannelWidth;                // the operating bandwidth: 0 20 MHz, 1 40 MHz, 2 80 MHz
    Shared<ULONG> ForgedChSwAnnCount;          // channel switch announcements refused for their sender
    CoexistList Coexist;               // BSSs to report to a 20/40 coexistence managing access point
    UCHAR CoexistInfo;                 // COEXIST_INFO_* bits of the next coexistence frame
};

// Sets one bit of the own Extended Capabilities (bits numbered across the 8 bytes, bit 0 of
// byte 0 first).
inline void SetOwnExtCapability(MlmeSettings& cfg, ULONG bit) {
    cfg.OwnExtCapability[bit / 8] = static_cast<UCHAR>(cfg.OwnExtCapability[bit / 8] | 1u << (bit % 8));
}
