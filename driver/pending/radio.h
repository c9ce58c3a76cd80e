// Placeholders of radio and baseband control, with their real signatures. NOT DONE: each
// says below what it does in place of the real service.
#pragma once

#include "platform/kernel/nt_types.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Sends sounding announcements to the beamforming-capable peers. Placeholder: sends nothing.
void TxBfNDPAnnouncementGeneration(QXMPAdapter* pAd);

// ---- Start-up and bring-up steps of radio and baseband control ----
// Transmit-beamforming defaults (C8F1 and E1F6 class). Placeholder: nothing.
void InitTxBfCtrl(QXMPAdapter* pAd);

// ---- Timers that MlmeInit sets up and the tick's beamforming step ----
// Per tick (dispatch level): re-evaluates the implicit and explicit beamforming bits of the
// valid MAC-table entries' PHY words. Placeholder: nothing.
void TxBfApplyMatrixToPacket(QXMPAdapter* pAd);

// ---- Services of the HT/VHT configuration ----
// Rebuilds the beamforming fields of the advertised HT and VHT capabilities from the
// beamforming configuration. Placeholder: the fields are left as they are (traced).
void UpdateTxBfCapabilitiesField(QXMPAdapter* pAd);
// ---- Services of the beamforming sets ----
// The beamforming requests of the configuration utility; each returns the request's status.
// Placeholders (NOT DONE): a u32 argument (4 bytes or more, else NDIS_STATUS_INVALID_LENGTH)
// is stored into the beamforming configuration (ETxBfEn, ETxBfTimeout,
// ETxBfNonCompressedFeedback) and NDIS_STATUS_SUCCESS returned; nothing is reprogrammed and
// the advertised capabilities are not rebuilt.
NDIS_STATUS TxBfOidSetETxEn(QXMPAdapter* pAd, PVOID buffer, ULONG length);
NDIS_STATUS TxBfOidSetETxBfTimeout(QXMPAdapter* pAd, PVOID buffer, ULONG length);
NDIS_STATUS TxBfOidSetETxBfNonCompressedFeedback(QXMPAdapter* pAd, PVOID buffer, ULONG length);

