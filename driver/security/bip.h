// BIP: the integrity check of group-addressed robust management frames (AES-128-CMAC with an
// 8-byte MIC in the Management MIC element, the last 18 bytes of the body), with the IPN
// replay check against the last accepted for the integrity group key.
//
// Caller: the receive path (bulk-in completion, dispatch level) for group-addressed
// disassociations and deauthentications while management frame protection is in force.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr UCHAR PMF_BIP_ACCEPT = 0;
constexpr UCHAR PMF_BIP_FAILED = 5;

constexpr ULONG BIP_AAD_LEN = 20;
constexpr ULONG BIP_MIC_LEN = 8;
constexpr ULONG BIP_KEY_LEN = 16;
// Management MIC element: id, length, key id (2), IPN (6), MIC (8).
constexpr UCHAR MGMT_MIC_ELEMENT_BODY_LEN = 16;
constexpr ULONG MGMT_MIC_ELEMENT_LEN = 18;
constexpr ULONG MGMT_MIC_KEY_ID_AT = 2;        // offsets inside the element
constexpr ULONG MGMT_MIC_IPN_AT = 4;
constexpr ULONG MGMT_MIC_MIC_AT = 10;

// The 20-byte AAD: frame control with retry, power management and more data cleared, then
// addresses 1, 2 and 3.
void PmfBuildBipAad(const UCHAR* frame, UCHAR aad[BIP_AAD_LEN]);
// The 8-byte MIC (first half of AES-128-CMAC) over the AAD and `bodyLength` bytes of body,
// computed in an MLME buffer. FALSE (no MIC) when no buffer is free or AAD and body exceed it.
BOOLEAN PMF_CalculateBIPMIC(QXMPAdapter* pAd, const UCHAR aad[BIP_AAD_LEN], const UCHAR* body, ULONG bodyLength,
                            const UCHAR key[BIP_KEY_LEN], UCHAR mic[BIP_MIC_LEN]);
// Checks a group-addressed disassociation or deauthentication of `length` bytes (24-byte
// header first): PMF_BIP_ACCEPT, or PMF_BIP_FAILED when the body cannot hold a Management MIC
// element of length 16, PMF is not configured, the key id is not 4 or 5 or names no installed
// integrity key, the frame is larger than the work buffer, the IPN is not above the last one
// accepted (counted as a replay), or the MIC differs. The frame is not written.
UCHAR PMF_ExtractBIPAction(QXMPAdapter* pAd, const UCHAR* header, ULONG length);
