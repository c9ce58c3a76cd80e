// Software decryption of protected data frames the hardware left encrypted, the check of
// hardware-decrypted ones, and the privacy filter of unprotected frames.
#include "driver/data/rx_data_steps.h"

#include <cstring>

#include "driver/data/rx_parse.h"
#include "driver/include/adapter.h"
#include "driver/include/encap_headers.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/ext.h"
#include "driver/security/ccmp_frame.h"
#include "driver/security/ccmp_rx.h"
#include "driver/security/ckip.h"
#include "driver/security/peer_group_keys.h"
#include "driver/security/tkip.h"
#include "driver/security/wpi.h"
#include "driver/security/pmf.h"

namespace {

constexpr ULONG TKIP_OVERHEAD = 20;     // IV, extended IV, Michael MIC and ICV
constexpr ULONG CKIP_HEADER_AFTER_SNAP = 16;   // where the EtherType follows the CKIP MIC and sequence
constexpr ULONG CKIP_SOFT_OVERHEAD = 18;
constexpr ULONG CKIP_HW_OVERHEAD = 10;
constexpr ULONG WEP_OVERHEAD = 8;       // IV and ICV
constexpr ULONG CKIP_OUI_OFFSET = 3;
constexpr UCHAR WEP_KEY_ID_BYTE = 3;
constexpr UCHAR KEY_ID_SHIFT = 6;

bool Is(const QXMPAdapter* pAd, ULONG encryption) {
    return ReadShared(pAd->Security.Cfg.EncryptionStatus) == encryption;
}
bool TkipOrAes(const QXMPAdapter* pAd) {
    return Is(pAd, ENCRYPTION_TKIP_ENABLED) || Is(pAd, ENCRYPTION_AES_ENABLED);
}
bool WapiOn(const QXMPAdapter* pAd) { return (pAd->Security.Cfg.WapiEnable & WAPI_ENABLE_ON) != 0; }
bool U2M(const RxDataWork* w) { return (w->F->Record->RxInfo & RXINFO_U2M) != 0; }

// Chips that decrypt protected unicast frames with PMF in hardware.
bool HardwarePmfChip(const QXMPAdapter* pAd) {
    const USHORT id = CHIP_ID_OF(pAd);
    return id == CHIP_ID_C8F1 || id == CHIP_ID_D4B8 || id == CHIP_ID_D4BC || id == CHIP_ID_D6BC || IS_E1XX_CHIP(pAd);
}

// Counts a frame too short for the security fields it must carry.
RxStepResult TooShort(QXMPAdapter* pAd) {
    ++pAd->Data.RxData.RxShortCount;
    return RX_STEP_DROP;
}

// The CKIP header in front of the EtherType goes: the OUI bytes are cleared and the EtherType
// moved up behind the LLC/SNAP header.
bool UnwrapCkip(QXMPAdapter* pAd, RxDataWork* w, ULONG overhead) {
    if (w->F->PayloadLength < overhead || w->F->PayloadLength < CKIP_HEADER_AFTER_SNAP) {
        TooShort(pAd);
        return false;
    }
    PUCHAR p = w->F->Payload;
    std::memset(p + CKIP_OUI_OFFSET, 0, 3);
    std::memmove(p + LLC_SNAP_ETHERTYPE, p + CKIP_HEADER_AFTER_SNAP, w->F->PayloadLength - CKIP_HEADER_AFTER_SNAP);
    w->F->PayloadLength -= overhead;
    return true;
}

// A CKIP MIC body (bodyLength bytes from the CKIP header) must carry its right MIC.
bool CkipMicPasses(QXMPAdapter* pAd, RxDataWork* w, ULONG bodyLength, UCHAR keyIndex) {
    if (CkipRxVerifyCMIC(pAd, w->F->Header, w->F->Payload, bodyLength, keyIndex)) return true;
    ++pAd->Data.RxData.RxRefusedCount;
    return false;
}

RxStepResult SoftTkip(QXMPAdapter* pAd, RxDataWork* w) {
    RxFrame* f = w->F;
    if (f->PayloadLength < TKIP_OVERHEAD) return TooShort(pAd);
    if (!QXMPSoftDecryptTKIP(pAd, f->Header, f->Payload, f->PayloadLength, w->Tid, pAd->Security.Cfg.SharedKey, FALSE))
        return RX_STEP_DROP;
    f->PayloadLength -= TKIP_OVERHEAD;
    return RX_STEP_CONTINUE;
}

// `windows`: the replay windows of the four `keys`, or null for keys that keep none.
RxStepResult SoftCcmp(QXMPAdapter* pAd, RxDataWork* w, CipherKey* keys, RxReplayWindow* windows) {
    RxFrame* f = w->F;
    if (f->PayloadLength < CCMP_OVERHEAD) return TooShort(pAd);
    RxReplayWindow* window = windows != nullptr ? &windows[CcmpRxKeyIndex(f->Payload)] : nullptr;
    if (!CcmpRxDecrypt(pAd, f->Header, f->Payload, f->PayloadLength, keys, window, w->Tid, FALSE))
        return RX_STEP_DROP;
    f->PayloadLength -= CCMP_OVERHEAD;
    return RX_STEP_CONTINUE;
}

// A TKIP frame that failed before its key arrived is kept for the key-installation code to
// retry; a frame that does not fit leaves the earlier one in place.
void SavePendingTkip(QXMPAdapter* pAd, const RxDataWork* w) {
    DataPathBlock& d = pAd->Data;
    if (d.HeldRxFrameBuffer == nullptr &&
        NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&d.HeldRxFrameBuffer), HELD_RX_FRAME_SIZE, QX_TAG_DRIVER) !=
            NDIS_STATUS_SUCCESS) {
        d.HeldRxFrameBuffer = nullptr;
        return;
    }
    d.HeldRxFrameValid = 1;
    const ULONG total = w->F->HeaderLength + w->F->PayloadLength;
    if (total > HELD_RX_FRAME_SIZE) return;
    // The header with its QoS and HT-control fields, then the payload (padding left out).
    std::memcpy(d.HeldRxFrameBuffer, w->F->Header, w->F->HeaderLength);
    std::memcpy(d.HeldRxFrameBuffer + w->F->HeaderLength, w->F->Payload, w->F->PayloadLength);
    d.HeldRxFrameLength = total;
    d.HeldRxHeaderLength = w->F->HeaderLength;
    d.HeldRxFrameTid = w->Tid;
}

// Case B: the pairwise key may not be in the hardware yet while the port is not secured.
RxStepResult PortNotSecured(QXMPAdapter* pAd, RxDataWork* w) {
    const SecuritySettings& s = pAd->Security.Cfg;
    if (Is(pAd, ENCRYPTION_TKIP_ENABLED)) {
        if ((s.AuthMode == AUTH_MODE_WPA_PSK || s.AuthMode == AUTH_MODE_WPA2_PSK) && s.SharedKey[0].KeyLen == 0) {
            w->Hold = true;
            pAd->Data.RxData.HeldEapol.Length = 0;
        }
        if (SoftTkip(pAd, w) == RX_STEP_DROP) {
            SavePendingTkip(pAd, w);
            return RX_STEP_DROP;
        }
    } else if (SoftCcmp(pAd, w, pAd->Security.Cfg.SharedKey, pAd->Security.Replay.Shared) == RX_STEP_DROP) {
        return RX_STEP_DROP;
    }
    if (pAd->Ext.DirectLinkEnable != 0 && pAd->Ext.DirectLinkMode == DIRECT_LINK_MODE_DLS)
        DlsRxCheck(pAd, w->F->Header, w->F->PayloadLength + w->F->HeaderLength, w->F->Record->RxInfo);
    return RX_STEP_CONTINUE;
}

RxStepResult NotDecryptedByHardware(QXMPAdapter* pAd, RxDataWork* w) {
    RxFrame* f = w->F;
    const ULONG info = f->Record->RxInfo;
    if ((pAd->Ext.CkipFlags & CKIP_FLAG_KEY_PERMUTATION) && pAd->Ext.CkipActive == 1 && Is(pAd, ENCRYPTION_WEP_ENABLED)) {
        if (f->PayloadLength < WEP_OVERHEAD) return TooShort(pAd);
        const UCHAR keyIndex = f->Payload[WEP_KEY_ID_BYTE] >> KEY_ID_SHIFT;
        if (!QXMPCkipRxCheck(pAd, f->Header, f->MpduLength, (info & RXINFO_L2PAD) ? TRUE : FALSE)) return RX_STEP_DROP;
        if (RxPayloadStartsWith(w, CkipSnapHeader, CKIP_SNAP_HEADER_LEN))
            return CkipMicPasses(pAd, w, f->PayloadLength - WEP_OVERHEAD, keyIndex) &&
                           UnwrapCkip(pAd, w, CKIP_SOFT_OVERHEAD)
                       ? RX_STEP_CONTINUE
                       : RX_STEP_DROP;
        return RxDataTrimTail(pAd, w, WEP_OVERHEAD) ? RX_STEP_CONTINUE : RX_STEP_DROP;
    }
    if (TkipOrAes(pAd)) {
        const bool portSecured = pAd->Security.Cfg.PortSecured == PORT_SECURED;
        if (((PmfInForce(pAd) && portSecured) || pAd->Security.Cfg.PmfOption != 0) && !HardwarePmfChip(pAd) && U2M(w))
            return Is(pAd, ENCRYPTION_AES_ENABLED)
                       ? SoftCcmp(pAd, w, pAd->Security.Cfg.SharedKey, pAd->Security.Replay.Shared)
                       : SoftTkip(pAd, w);
        if (RxInfraLinkUp(pAd) && pAd->Security.Cfg.PortSecured == PORT_NOT_SECURED && U2M(w))
            return PortNotSecured(pAd, w);
        const bool group = (info & (RXINFO_BCAST | RXINFO_MCAST)) != 0;
        if ((ReadShared(pAd->Mlme.OpStatusFlags) & OP_STATUS_ADHOC_ON) &&
            pAd->Security.Cfg.AuthMode == AUTH_MODE_WPA2_PSK && Is(pAd, ENCRYPTION_AES_ENABLED) && group) {
            if (f->PayloadLength < CCMP_OVERHEAD) return TooShort(pAd);
            const UCHAR keyIndex = CcmpRxKeyIndex(f->Payload);
            CipherKey* keys = QXMPLookupPeerGroupKey(pAd, f->Header + HDR_ADDR2, keyIndex);
            RxReplayWindow* windows = QXMPLookupPeerGroupReplay(pAd, f->Header + HDR_ADDR2, keyIndex);
            return keys == nullptr ? RX_STEP_DROP : SoftCcmp(pAd, w, keys, windows);
        }
        return RX_STEP_CONTINUE;
    }
    if (WapiOn(pAd) && U2M(w) && Is(pAd, ENCRYPTION_SMS4_ENABLED)) {
        if (!WpiRxDecryptAndVerify(pAd, info, f->Payload, &f->PayloadLength, f->Header, w->Tid)) return RX_STEP_DROP;
        f->Payload += WPI_HEADER_LEN;
        f->HeaderLength += WPI_HEADER_LEN;
    }
    return RX_STEP_CONTINUE;   // WEP and the rest go on unchanged
}

RxStepResult DecryptedByHardware(QXMPAdapter* pAd, RxDataWork* w) {
    if (!HardwarePmfChip(pAd) &&
        pAd->Security.Cfg.SharedKey[w->F->Record->RxWi.KeyIdx % SHARE_KEY_NUM].KeyLen == 0)
        return RX_STEP_DROP;
    if (RxPayloadStartsWith(w, CkipSnapHeader, CKIP_SNAP_HEADER_LEN))
        return CkipMicPasses(pAd, w, w->F->PayloadLength, w->F->Record->RxWi.KeyIdx % SHARE_KEY_NUM) &&
                       UnwrapCkip(pAd, w, CKIP_HW_OVERHEAD)
                   ? RX_STEP_CONTINUE
                   : RX_STEP_DROP;
    return RX_STEP_CONTINUE;
}

// Counts a frame refused for its lack of protection.
RxStepResult Refuse(QXMPAdapter* pAd, const char* why) {
    ++pAd->Data.RxData.RxRefusedCount;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "unprotected data frame refused: %s", why);
    return RX_STEP_DROP;
}

}  // namespace

RxStepResult RxDataDecrypt(QXMPAdapter* pAd, RxDataWork* w) {
    if (!(w->Fc & FC_PROTECTED)) return RX_STEP_CONTINUE;
    // The command thread installs keys while frames arrive: the records and their replay
    // windows are read and advanced under the key lock.
    NdisAcquireSpinLock(&pAd->Locks.KeyLock);
    const RxStepResult result =
        (w->F->Record->RxInfo & RXINFO_DECRYPTED) ? DecryptedByHardware(pAd, w) : NotDecryptedByHardware(pAd, w);
    NdisReleaseSpinLock(&pAd->Locks.KeyLock);
    return result;
}

RxStepResult RxDataPrivacyFilter(QXMPAdapter* pAd, RxDataWork* w) {
    if (w->Fc & FC_PROTECTED) return RX_STEP_CONTINUE;
    const bool filter8021x = pAd->Security.PrivacyFilter == PRIVACY_FILTER_8021X_ONLY;
    if (Is(pAd, ENCRYPTION_WEP_ENABLED) || TkipOrAes(pAd)) {
        // Only 802.1X frames go unencrypted; a later fragment of one starts without its header.
        const bool eapol = RxPayloadIsEapol(w) || RxFragContinuesEapol(pAd, w);
        if (filter8021x && !eapol) return Refuse(pAd, "802.1X only");
        if ((w->F->Record->RxInfo & RXINFO_MCAST) && !eapol) return Refuse(pAd, "group frame");
    } else if (Is(pAd, ENCRYPTION_SMS4_ENABLED) && filter8021x && !RxPayloadIsWai(w)) {
        return Refuse(pAd, "WAI only");
    }
    return RX_STEP_CONTINUE;
}
