// Spectrum-management, HT and VHT action frames: the handlers the action machine calls for
// received frames (they change the sender's MAC-table entry, or the adapter's channel for a
// channel switch announcement of its own access point), and the senders of Notify Channel
// Width, SM Power Save and VHT Operating Mode Notification frames.
//
// Callers: the received-frame handlers and MlmeVhtOperatingModeNotificationAction run on the
// MLME thread (as action-machine actions); SendNotifyChannelWidthAction and SendSMPSAction on
// the command thread; PeerVHTOperatingModeNotificationAction also from the beacon handler of
// the joined BSS. Passive level. No lock is taken around the entry fields written here.
// Frames sent go to MiniportMMRequest, which owns their MLME buffer from then on.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MlmeQueueElem;

// Action codes.
constexpr UCHAR SPECTRUM_ACTION_CHANNEL_SWITCH = 4;
constexpr UCHAR HT_ACTION_NOTIFY_CHANNEL_WIDTH = 0;
constexpr UCHAR HT_ACTION_SM_POWER_SAVE = 1;
constexpr UCHAR HT_ACTION_PSMP = 5;
constexpr UCHAR HT_ACTION_SET_PCO_PHASE = 6;
constexpr UCHAR HT_ACTION_ASEL_FEEDBACK = 8;
constexpr UCHAR VHT_ACTION_COMPRESSED_BEAMFORMING = 0;
constexpr UCHAR VHT_ACTION_GROUP_ID_MANAGEMENT = 1;
constexpr UCHAR VHT_ACTION_OPERATING_MODE_NOTIFICATION = 2;

// The three-byte-bodied frames these senders build.
constexpr ULONG HT_ACTION_FRAME_LEN = 27;

// Secondary channel offsets of an announcement.
constexpr UCHAR SECONDARY_CHANNEL_NONE = 0;
constexpr UCHAR SECONDARY_CHANNEL_ABOVE = 1;
constexpr UCHAR SECONDARY_CHANNEL_BELOW = 3;

// SM power-save modes (MmpsMode and the SM power-save field of the HT capabilities).
constexpr UCHAR MMPS_STATIC = 0;
constexpr UCHAR MMPS_DYNAMIC = 1;
constexpr UCHAR MMPS_DISABLE = 3;
// SM Power Control field: bit 0 enabled, bit 1 dynamic.
constexpr UCHAR SM_POWER_CONTROL_ENABLED = 0x01;
constexpr UCHAR SM_POWER_CONTROL_DYNAMIC = 0x02;

// Operating Mode field: bits 0-1 channel width, 4-6 RX NSS (streams - 1), 7 RX NSS type.
constexpr UCHAR OP_MODE_WIDTH_MASK = 0x03;
constexpr UCHAR OP_MODE_RX_NSS_SHIFT = 4;
constexpr UCHAR OP_MODE_RX_NSS_MASK = 0x70;
constexpr UCHAR OP_MODE_RX_NSS_TYPE = 0x80;
constexpr UCHAR OP_MODE_WIDTH_160 = 3;         // 160 or 80+80 MHz
// The request of ACTION_MSG_MLME_VHT_OPMODE_NOTIFY: destination (6 bytes), then one byte with
// bits 0-1 width, bits 2-4 RX NSS, bit 5 RX NSS type.
constexpr ULONG VHT_OPMODE_REQUEST_LEN = 7;

// Spectrum-management action: only a channel switch announcement is acted on, and only when
// it comes from the BSS the adapter is part of (see PeerChSwAnnFromOwnBss); others are
// refused and counted in ForgedChSwAnnCount.
void PeerSpectrumAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// TRUE when the announcement's sender may move the radio: on an infrastructure link the
// access point's entry (WCID 1) holding the current BSSID, which is also the transmitter; in
// an ad hoc network a valid MAC-table entry of the transmitter, in a frame of the current BSSID.
BOOLEAN PeerChSwAnnFromOwnBss(QXMPAdapter* pAd, const MlmeQueueElem* elem);
// FALSE for a WCID of 32 or more, channel above 7 with offset above, below 5 with offset
// below (regardless of the band), or a channel outside the channel list.
BOOLEAN PeerChSwAnnSanity(QXMPAdapter* pAd, UCHAR wcid, UCHAR newChannel, UCHAR secondaryOffset);
// Moves the adapter to the announced channel (and 40 MHz pair when the adapter can use it),
// then writes the adapter's channel width into the entry's transmit bandwidth.
void PeerChSwAnnAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR newChannel, UCHAR secondaryOffset);

// HT action: Notify Channel Width and SM Power Save change the sender's entry.
void PeerHTAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// Sends Notify Channel Width (width 0: 20 MHz, else any) to the peer of the WCID.
void SendNotifyChannelWidthAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR width);
// Sends SM Power Save to the peer of the WCID: mode MMPS_STATIC, MMPS_DYNAMIC or MMPS_DISABLE
// (any other mode sends nothing). Also sets the baseband's MIMO power save on the chips that
// have it and, as group owner, the adapter's advertised SM power-save field.
void SendSMPSAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR mode);

// VHT action: an Operating Mode Notification changes the sender's entry.
void PeerVHTAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// Applies a peer's operating mode (width, RX NSS - 1, NSS type) to that peer's entry only.
void PeerVHTOperatingModeNotificationAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR width, UCHAR nss, UCHAR nssType);
// Sends a VHT Operating Mode Notification as the ACTION_MSG_MLME_VHT_OPMODE_NOTIFY request asks.
void MlmeVhtOperatingModeNotificationAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// Writes a 27-byte action frame into `buffer` (an MLME buffer): the action header to
// `destination` with the current BSSID, then category, action and the one-byte field.
// Returns its length.
ULONG BuildActionFieldFrame(QXMPAdapter* pAd, PUCHAR buffer, const UCHAR* destination, UCHAR category, UCHAR action,
                            UCHAR field);
