// HT and VHT capability negotiation. When the station joins or associates with a BSS, and
// whenever a beacon of the joined BSS announces new HT or VHT parameters, what the peer
// advertises is reduced to what both sides can do: the legacy rates the adapter can send,
// the common HT capabilities (into MlmeAux.HtCapability and the peer's MAC-table entry), the
// VHT capabilities and operation (into MlmeAux), and the rate of management frames.
//
// Callers: the association post-processing, the ad hoc start, the beacon-at-join and the
// beacon handlers, all in the MLME thread; QXMPCheckHt40ChannelPair also from the soft
// access point's and Wi-Fi Direct's start-up. No lock: the MLME thread is the only writer of
// MlmeAux and of the station's peer entry during join and association.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The largest block-ack window offered to a peer, by the peer's maximum A-MPDU length
// exponent (0-3).
constexpr ULONG AMPDU_EXPONENTS = 4;
extern const UCHAR MaxAmpduBaWindowTable[AMPDU_EXPONENTS];

// Keeps, in order, the rates of `rates` (basic bit kept) that the adapter can send in the
// current wireless mode: only the four CCK rates in the CCK-only mode and in an ad hoc
// network on 2.4 GHz whose ad hoc mode is 0, else the twelve legacy rates. Stores the new
// count through `length`; at most 12 input bytes are read. The list may end up empty.
void QXMPCheckRates(QXMPAdapter* pAd, UCHAR* rates, UCHAR* length);

// TRUE when both 20 MHz channels of the 40 MHz channel (centre, primary) are in the channel
// list: primary and centre - 2 when the centre lies below, centre + 2 and primary when above;
// FALSE when the centre is the primary. Reads only.
BOOLEAN QXMPCheckHt40ChannelPair(const QXMPAdapter* pAd, UCHAR centralChannel, UCHAR channel);

// Reduces the peer's HT capabilities (26-byte body), with its HT operation (22-byte body), to
// the common set in MlmeAux.HtCapability, which the caller has filled with the BSS's body;
// sets the HT fields and flags of the entry at `wcid` (flags are only ever set here). A
// refused 40 MHz pair falls back to 20 MHz for this link; CfgHt.CapBits stays. In mode 11 with
// vhtPresent 1 the entry takes the peer's VHT capabilities (12-byte body). Always TRUE; the
// entry is left alone for a WCID outside the MAC table.
BOOLEAN QXMPCheckHt(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* peerHtCapability, const UCHAR* peerAddHtInfo,
                    UCHAR vhtPresent, const UCHAR* peerVhtCapability);

// Reduces the peer's VHT capabilities and operation (12- and 5-byte bodies, each may be null)
// into MlmeAux.VhtCapability and MlmeAux.VhtOperation and sets MlmeAux.VhtCapable. FALSE,
// changing nothing, for a WCID of 32 or more or a wireless mode other than 11.
BOOLEAN QXMPCheckVht(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* peerVhtCapability, const UCHAR* peerVhtOperation);

// Chooses MgmtRateIndex and MgmtPhyCfg from MlmeAux.SupRate and MlmeAux.ExtRate: the lowest
// rate the BSS offers, or the mode's floor rate as soon as the BSS offers it (6 Mb/s in the
// OFDM modes and on 5 GHz). Entry 0's transmit setting follows.
void MlmeUpdateMgmtRate(QXMPAdapter* pAd, UCHAR channel);
