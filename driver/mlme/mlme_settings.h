// HT, VHT and block-ack configuration kept by the MLME core: the block-ack capability word
// and its configured copy, the own HT elements, the 20/40 coexistence scan parameters, the
// block-ack window limit of transmit descriptors and the block-ack session table.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/ba_table.h"
#include "driver/include/ht_elements.h"
#include "driver/mlme/coexist_list.h"

// Fields of BaCapability.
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
constexpr ULONG BA_POLICY_REFUSE = 2;

// The configuration defaults build this word: windows 64/64, policy 1, spacing 0, SM power
// save 3 (disabled). The registry table uses the same default.
constexpr ULONG BA_CAPABILITY_DEFAULT =
    64 | (64 << BA_CAP_TX_WIN_SHIFT) | (1 << BA_CAP_POLICY_SHIFT) | (3 << BA_CAP_MIMO_PS_SHIFT);
// A reordering store has this many frame slots; a larger receive window cannot be served.
constexpr ULONG BA_RX_WIN_MAX = 100;

constexpr ULONG HT_AREA_LEN = 52;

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

struct MlmeSettings {
    ULONG BaCapability;                // BA_CAP_* fields
    ULONG BaCapabilityConfigured;      // as read from the configuration
    UCHAR HtMode;                      // the wireless mode includes HT
    UCHAR VhtMode;                     // ... and VHT
    UCHAR AmsduEnable;
    UCHAR RdgCapable;                  // reverse-direction grant
    UCHAR Vht24G256Qam;
    UCHAR DisableTxRxLdpc;
    ULONG Feature11n;
    UCHAR MaxTxBaWindow;               // largest block-ack window a transmit descriptor carries
    UCHAR PeriodicWorkEnable;          // periodic work of station and access point
    HtCapabilityIe OwnHtCapability;    // the HT capabilities the adapter advertises
    HtCapabilityIe HtCapability2;
    UCHAR HtOperation[HT_OPERATION_IE_LEN];
    UCHAR HtArea[HT_AREA_LEN];
    ObssScanParams Obss;
    BaTable BaTab;
    ULONG IdleRadioOffConfig;          // IDLE_RADIO_OFF_* bits
    ULONG NegotiatedVhtCapInfo;        // VHT capability information agreed for the current link

    // HT/VHT action frames and 20/40 coexistence.
    USHORT ActiveHtPhy;                // bits 0-1: channel width of the link (ACTIVE_HT_PHY_*)
    UCHAR ChannelWidth;                // the adapter's channel width: 0 20 MHz, 1 40 MHz
    ULONG ForgedChSwAnnCount;          // channel switch announcements refused for their sender
    CoexistList Coexist;               // BSSs to report to a 20/40 coexistence managing access point
    UCHAR CoexistInfo;                 // COEXIST_INFO_* bits of the next coexistence frame
    ULONG DebugControl;                // DEBUG_* test switches set by debug requests
};

// Fields of ActiveHtPhy.
constexpr USHORT ACTIVE_HT_PHY_BW_MASK = 0x0003;
