// Explicit transmit beamforming of C8F1 and the E1F6 class: the configuration (TxBfCtrl) and
// its three sets, the set-up after initialisation and radio on, the beamforming bits the
// adapter advertises, the sounding pass with its HT NDP announcement, and the per-tick
// marking of peers' PhyCfg words.
//
// Contexts: the set-up, the sets and the sounding pass touch registers and run at passive
// level (initialise, radio on, the command thread); TxBfApplyMatrixToPacket runs in the
// 100-ms tick and only edits PhyCfg words in memory.
#pragma once

#include "driver/include/phy_cfg.h"
#include "platform/kernel/nt_types.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Modes of ETxBfEn.
constexpr ULONG TXBF_OFF = 0;
constexpr ULONG TXBF_BFER_AND_BFEE = 1;
constexpr ULONG TXBF_BFEE_ONLY = 2;
constexpr ULONG TXBF_BFER_ONLY = 3;
constexpr ULONG TXBF_TIMEOUT_MAX = 0xFFFF;

// Registers.
constexpr USHORT MAC_TXBF_CTRL_C8F1 = 0x138C;
constexpr USHORT MAC_TXBF_TIMEOUT = 0x13AC;
constexpr USHORT MAC_TXBF_CTRL_E1XX = 0x1624;
constexpr USHORT MAC_TXBF_CFG_E1XX = 0x1628;
constexpr USHORT MAC_TXBF_MASK_E1XX = 0x162C;
constexpr ULONG TXBF_CTRL_ENABLE = 1u << 5;  // explicit beamforming on (0x138C, 0x1624)
constexpr ULONG TXBF_CTRL_C8F1_SETUP = 0x8000FC21;
constexpr ULONG TXBF_TIMEOUT_SETUP = 40000;
constexpr ULONG TXBF_CTRL_E1F6_SETUP = 0x4004FC21;
constexpr ULONG TXBF_CFG_E1F6_SETUP = 0xFE23727F;
constexpr ULONG TXBF_MASK_E1F6_SETUP = 0xFFFFFFFF;
constexpr ULONG TXBF_RF_REG_E1F6 = 52;       // bank 0 and 1, bit 0 set at set-up
constexpr UCHAR TXBF_RF_R39 = 39;            // bit 6: explicit beamforming
constexpr UCHAR TXBF_RF_R39_BIT = 0x40;
constexpr UCHAR TXBF_RF_R49 = 49;            // bit 5: explicit beamforming
constexpr UCHAR TXBF_RF_R49_BIT = 0x20;
constexpr UCHAR TXBF_BBP_R163 = 163;
constexpr UCHAR TXBF_BBP_R163_ON = 0xBD;
constexpr UCHAR TXBF_BBP_R163_OFF = 0x9D;

// Fields of the HT Transmit Beamforming Capabilities (802.11n).
constexpr ULONG HT_TXBF_IMPLICIT_RX = 1u << 0;
constexpr ULONG HT_TXBF_RX_STAGGERED = 1u << 1;
constexpr ULONG HT_TXBF_TX_STAGGERED = 1u << 2;
constexpr ULONG HT_TXBF_RX_NDP = 1u << 3;
constexpr ULONG HT_TXBF_TX_NDP = 1u << 4;
constexpr ULONG HT_TXBF_IMPLICIT_TX = 1u << 5;
constexpr ULONG HT_TXBF_NONCOMPRESSED_STEERING = 1u << 9;
constexpr ULONG HT_TXBF_COMPRESSED_STEERING = 1u << 10;
constexpr ULONG HT_TXBF_NONCOMPRESSED_FB_SHIFT = 13;   // 2 bits: 0 none, 1 delayed, 2 immediate, 3 both
constexpr ULONG HT_TXBF_COMPRESSED_FB_SHIFT = 15;
constexpr ULONG HT_TXBF_GROUPING_SHIFT = 17;
constexpr ULONG HT_TXBF_NONCOMPRESSED_ANTENNAS_SHIFT = 21;
constexpr ULONG HT_TXBF_COMPRESSED_ANTENNAS_SHIFT = 23;
constexpr ULONG HT_TXBF_CHANNEL_ESTIMATION_SHIFT = 27;
constexpr ULONG HT_TXBF_FIELD2_MASK = 0x3;
// VHT capability bits beyond own_vht_elements.h's.
constexpr ULONG VHT_CAP_MU_BEAMFORMER = 1u << 19;
constexpr ULONG VHT_CAP_MU_BEAMFORMEE = 1u << 20;

// The HT NDP announcement: a QoS Data frame with HT Control and no body.
constexpr ULONG HT_NDPA_LENGTH = 30;
constexpr ULONG HT_NDPA_HTC_OFFSET = 26;
constexpr ULONG HTC_NDP_ANNOUNCEMENT = 1u << 24;
constexpr ULONG HTC_CSI_STEERING_SHIFT = 22;
constexpr ULONG HTC_CSI_NONCOMPRESSED = 2;
constexpr ULONG HTC_CSI_COMPRESSED = 3;
constexpr ULONG HT_NDPA_ACK_BYTES = 14;       // the Duration covers SIFS and this answer

// Set-up after initialise and radio on (C8F1 and E1F6 class with ETxBfEn non-zero).
void InitTxBfCtrl(QXMPAdapter* pAd);
// Rebuilds the beamforming bits of the adapter's own HT and VHT capabilities from TxBfCtrl.
void UpdateTxBfCapabilitiesField(QXMPAdapter* pAd);

// The three sets; the value is a u32 of exactly 4 bytes. NDIS_STATUS_INVALID_LENGTH for another
// length, NDIS_STATUS_INVALID_DATA for a value out of range; nothing changes then. Passive level.
NDIS_STATUS TxBfOidSetETxEn(QXMPAdapter* pAd, PVOID buffer, ULONG length);
NDIS_STATUS TxBfOidSetETxBfTimeout(QXMPAdapter* pAd, PVOID buffer, ULONG length);
NDIS_STATUS TxBfOidSetETxBfNonCompressedFeedback(QXMPAdapter* pAd, PVOID buffer, ULONG length);
// The checks of the sets alone, for a front that answers at once and runs the set later:
// the enable and feedback sets take 0 or 1, the timeout set up to TXBF_TIMEOUT_MAX.
NDIS_STATUS TxBfCheckSwitchValue(const void* buffer, ULONG length);
NDIS_STATUS TxBfCheckTimeoutValue(const void* buffer, ULONG length);

// The peer's HT beamforming capabilities allow the feedback kind ETxBfNonCompressedFeedback asks
// for (immediate, or immediate and delayed).
bool TxBfPeerGivesFeedback(const QXMPAdapter* pAd, ULONG peerHtTxBf);

// One sounding pass (INTCMD_TXBF_SOUNDING, command thread).
void TxBfNDPAnnouncementGeneration(QXMPAdapter* pAd);
// Builds and queues one HT NDP announcement. `softAp` 1: FromDS, 0: ToDS. `phy` is the peer's
// word, read when the frame leaves.
void TxBfSendNDPAnnouncement(QXMPAdapter* pAd, const PhyCfg* phy, UCHAR softAp, const UCHAR* address1,
                             const UCHAR* address2, const UCHAR* address3);
// Queues a frame from the MLME pool on the management ring with the NDP flag where it applies
// (an HT NDP announcement on a beamforming chip), then drains and kicks. Always success: a busy
// slot drops the frame and counts it.
NDIS_STATUS TxBfNDPRequest(QXMPAdapter* pAd, PUCHAR frame, ULONG length, const PhyCfg* phy);

// Per tick: recomputes the explicit-beamforming bit of the peers' PhyCfg words; the implicit bit
// is cleared.
void TxBfApplyMatrixToPacket(QXMPAdapter* pAd);
