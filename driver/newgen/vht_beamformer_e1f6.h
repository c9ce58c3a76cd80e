// Explicit VHT beamforming of the E1F6 class: the baseband's beamformer logic and the VHT NDP
// Announcement that starts a sounding exchange with a peer. PASSIVE_LEVEL; no results.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Baseband registers of the beamformer (32-bit, in the MAC space).
constexpr USHORT BB_REG_TXBF_CTRL = 0x2F04;          // bits 4, 9 and 31 set
constexpr ULONG TXBF_CTRL_ENABLE_BITS = 0x80000210;
constexpr USHORT BB_REG_TXBF_STEERING = 0x2F24;      // only bit 4 and bits 8-15 kept
constexpr ULONG TXBF_STEERING_KEEP = 0x0000FF10;
constexpr USHORT BB_REG_TXBF_SOUNDING = 0x2FD8;
constexpr ULONG TXBF_SOUNDING_BITS = 0x00000150;
constexpr USHORT BB_REG_TXBF_FEEDBACK = 0x2934;
constexpr ULONG TXBF_FEEDBACK_BIT = 0x00000100;

// The announcement as sent: 19 bytes before the FCS, one station, single-user feedback.
constexpr ULONG VHT_NDPA_LENGTH = 19;
constexpr USHORT VHT_NDPA_DURATION = 112;            // microseconds
constexpr UCHAR VHT_NDPA_DIALOG_TOKEN = 0x04;        // token number 1 in bits 2-7

// Switches the beamformer on with four read-modify-writes; changes nothing on E1A4.
void EnableE1F6VHTTxBFer(QXMPAdapter* pAd);
// Queues a VHT NDP Announcement to `receiver` from `transmitter` on the management path;
// skipped silently when no MLME buffer is free. The chip is not checked here.
void SendE1F6VHTNDPA(QXMPAdapter* pAd, const UCHAR* receiver, const UCHAR* transmitter);
