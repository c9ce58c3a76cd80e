// The protected-frame steps of the receive path, the same whichever side decrypted the frame
// (the security header read from the frame itself, the key's replay counter checked before and
// moved on after the MIC passed), and the plaintext filter of unprotected frames.
#include "driver/data/rx_data_steps.h"

#include <cstring>

#include "driver/data/rx_drop.h"
#include "driver/data/rx_mic_failure.h"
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
#include "driver/security/pmf.h"
#include "driver/security/rx_protection.h"
#include "driver/security/tkip.h"
#include "driver/security/wep.h"
#include "driver/security/wpi.h"

namespace {

constexpr ULONG CKIP_HEADER_AFTER_SNAP = 16;   // where the EtherType follows the CKIP MIC and sequence
constexpr ULONG CKIP_SOFT_OVERHEAD = 18;
constexpr ULONG CKIP_HW_OVERHEAD = 10;
constexpr ULONG WEP_OVERHEAD = WEP_IV_FIELD_LEN + WEP_ICV_LEN;
constexpr ULONG CKIP_OUI_OFFSET = 3;

bool Is(const QXMPAdapter* pAd, ULONG encryption) {
    return pAd->Security.Cfg.EncryptionStatus.Read() == encryption;
}
bool TkipOrAes(const QXMPAdapter* pAd) {
    return Is(pAd, ENCRYPTION_TKIP_ENABLED) || Is(pAd, ENCRYPTION_AES_ENABLED);
}
bool WapiOn(const QXMPAdapter* pAd) { return (pAd->Security.Cfg.WapiEnable & WAPI_ENABLE_ON) != 0; }
bool WapiLink(const QXMPAdapter* pAd) { return WapiOn(pAd) && Is(pAd, ENCRYPTION_SMS4_ENABLED); }
bool U2M(const RxDataWork* w) { return (w->F->Record->RxInfo & RXINFO_U2M) != 0; }
bool Group(const RxDataWork* w) { return (w->F->Record->RxInfo & (RXINFO_BCAST | RXINFO_MCAST)) != 0; }
bool ByDevice(const RxDataWork* w) { return (w->F->Record->RxInfo & RXINFO_DECRYPTED) != 0; }

// Chips that decrypt protected unicast frames with PMF in hardware.
bool HardwarePmfChip(const QXMPAdapter* pAd) {
    const USHORT id = CHIP_ID_OF(pAd);
    return id == CHIP_ID_C8F1 || id == CHIP_ID_D4B8 || id == CHIP_ID_D4BC || id == CHIP_ID_D6BC || IS_E1XX_CHIP(pAd);
}

// Ad hoc WPA2 with AES: every peer sends group frames under its own group keys.
bool AdhocPeerGroupFrame(const QXMPAdapter* pAd, const RxDataWork* w) {
    return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) &&
           pAd->Security.Cfg.AuthMode == AUTH_MODE_WPA2_PSK && Is(pAd, ENCRYPTION_AES_ENABLED) && Group(w);
}

// Whether a header with an extended IV is TKIP's: the cipher of the key it names, else the
// link's cipher.
bool TkipKeyIndex(const QXMPAdapter* pAd, UCHAR keyIndex) {
    const UCHAR cipher = pAd->Security.Cfg.SharedKey[keyIndex % SHARE_KEY_NUM].CipherAlg;
    if (cipher == CIPHER_TKIP || cipher == CIPHER_TKIP_NO_MIC) return true;
    if (cipher == CIPHER_AES) return false;
    return Is(pAd, ENCRYPTION_TKIP_ENABLED);
}

RxStepResult Undecryptable(QXMPAdapter* pAd, const char* rule) { return RxDropFrame(pAd, RX_DROP_DECRYPT, rule); }

// A frame too short for the security fields it must carry.
RxStepResult TooShort(QXMPAdapter* pAd, const char* rule) {
    ++pAd->Data.RxData.RxShortCount;
    return Undecryptable(pAd, rule);
}

// The CKIP header in front of the EtherType goes: the OUI bytes are cleared and the EtherType
// moved up behind the LLC/SNAP header.
bool UnwrapCkip(QXMPAdapter* pAd, RxDataWork* w, ULONG overhead) {
    if (w->F->PayloadLength < overhead || w->F->PayloadLength < CKIP_HEADER_AFTER_SNAP) {
        ++pAd->Data.RxData.RxShortCount;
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

// A CKIP body: its MIC checked when it carries one, its header taken off.
RxStepResult CkipBody(QXMPAdapter* pAd, RxDataWork* w, ULONG micBody, UCHAR keyIndex, ULONG overhead) {
    if (!CkipMicPasses(pAd, w, micBody, keyIndex)) return Undecryptable(pAd, "CKIP MIC mismatch");
    return UnwrapCkip(pAd, w, overhead) ? RX_STEP_CONTINUE : Undecryptable(pAd, "CKIP body too short");
}

RxStepResult SoftTkip(QXMPAdapter* pAd, RxDataWork* w) {
    RxFrame* f = w->F;
    const ULONG overhead = TkipRxOverhead(f->Header, FALSE);
    if (f->PayloadLength < overhead) return TooShort(pAd, "shorter than TKIP's overhead");
    switch (QXMPSoftDecryptTKIPStatus(pAd, f->Header, f->Payload, f->PayloadLength, w->Tid,
                                      pAd->Security.Cfg.SharedKey, FALSE)) {
    case TKIP_RX_OK:
        f->PayloadLength -= overhead;
        return RX_STEP_CONTINUE;
    case TKIP_RX_MIC:
        return RX_STEP_DROP;   // reported and counted by the Michael check
    case TKIP_RX_ICV:
        return Undecryptable(pAd, "TKIP ICV mismatch");
    default:
        return Undecryptable(pAd, "no TKIP key for the frame's key index");
    }
}

// The replay rule is the protected-frame steps': the decryption itself takes no window.
RxStepResult SoftCcmp(QXMPAdapter* pAd, RxDataWork* w, CipherKey* keys) {
    RxFrame* f = w->F;
    if (f->PayloadLength < CCMP_OVERHEAD) return TooShort(pAd, "shorter than CCMP's overhead");
    if (!CcmpRxDecrypt(pAd, f->Header, f->Payload, f->PayloadLength, keys, nullptr, w->ReplayCounter, FALSE))
        return Undecryptable(pAd, "CCMP MIC mismatch or no key");
    f->PayloadLength -= CCMP_OVERHEAD;
    return RX_STEP_CONTINUE;
}

// WEP under the shared key the frame's key id names: the device had no key for it, or left it
// to the driver.
RxStepResult SoftWep(QXMPAdapter* pAd, RxDataWork* w) {
    RxFrame* f = w->F;
    if (f->PayloadLength < WEP_OVERHEAD) return TooShort(pAd, "shorter than WEP's overhead");
    if (!QXMPSoftDecryptWEP(pAd, f->Payload, nullptr, f->PayloadLength))
        return Undecryptable(pAd, "WEP ICV mismatch or no key");
    f->PayloadLength -= WEP_OVERHEAD;
    return RX_STEP_CONTINUE;
}

// Software decryption under the shared keys with the link's cipher.
RxStepResult SoftByLinkCipher(QXMPAdapter* pAd, RxDataWork* w) {
    return Is(pAd, ENCRYPTION_AES_ENABLED) ? SoftCcmp(pAd, w, pAd->Security.Cfg.SharedKey) : SoftTkip(pAd, w);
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
    d.HeldRxFrameValid.Write(1);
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
            w->HoldForLinkUpOnly = false;
            RxForgetHeldEapol(pAd);
        }
        // Copied before the decryption moves the body: a frame whose key is not in yet waits.
        const bool keyMissing = s.SharedKey[w->KeyIndex % SHARE_KEY_NUM].KeyLen == 0;
        if (keyMissing) SavePendingTkip(pAd, w);
        if (SoftTkip(pAd, w) != RX_STEP_CONTINUE) return RX_STEP_DROP;
    } else if (SoftCcmp(pAd, w, pAd->Security.Cfg.SharedKey) != RX_STEP_CONTINUE) {
        return RX_STEP_DROP;
    }
    if (pAd->Ext.DirectLinkEnable != 0 && pAd->Ext.DirectLinkMode == DIRECT_LINK_MODE_DLS)
        DlsRxCheck(pAd, w->F->Header, w->F->PayloadLength + w->F->HeaderLength, w->F->Record->RxInfo);
    return RX_STEP_CONTINUE;
}

RxStepResult DecryptedBySoftware(QXMPAdapter* pAd, RxDataWork* w) {
    RxFrame* f = w->F;
    const ULONG info = f->Record->RxInfo;
    if ((pAd->Ext.CkipFlags & CKIP_FLAG_KEY_PERMUTATION) && pAd->Ext.CkipActive == 1 && Is(pAd, ENCRYPTION_WEP_ENABLED)) {
        if (f->PayloadLength < WEP_OVERHEAD) return TooShort(pAd, "shorter than WEP's overhead");
        if (!QXMPCkipRxCheck(pAd, f->Header, f->MpduLength, (info & RXINFO_L2PAD) ? TRUE : FALSE))
            return Undecryptable(pAd, "CKIP ICV mismatch");
        if (RxPayloadStartsWith(w, CkipSnapHeader, CKIP_SNAP_HEADER_LEN))
            return CkipBody(pAd, w, f->PayloadLength - WEP_OVERHEAD, w->KeyIndex, CKIP_SOFT_OVERHEAD);
        return RxDataTrimTail(pAd, w, WEP_OVERHEAD) ? RX_STEP_CONTINUE : Undecryptable(pAd, "CKIP body too short");
    }
    if (TkipOrAes(pAd)) {
        const bool portSecured = pAd->Security.Cfg.PortSecured.Read() == PORT_SECURED;
        if (((PmfInForce(pAd) && portSecured) || pAd->Security.Cfg.PmfOption != 0) && !HardwarePmfChip(pAd) && U2M(w))
            return SoftByLinkCipher(pAd, w);
        if (RxInfraLinkUp(pAd) && pAd->Security.Cfg.PortSecured.Read() == PORT_NOT_SECURED && U2M(w))
            return PortNotSecured(pAd, w);
        if (AdhocPeerGroupFrame(pAd, w)) {
            CipherKey* keys = QXMPLookupPeerGroupKey(pAd, f->Header + HDR_ADDR2, w->KeyIndex);
            return keys == nullptr ? Undecryptable(pAd, "no group key of that peer") : SoftCcmp(pAd, w, keys);
        }
        // The device had no key for it (one just installed, not yet in its table): the
        // driver's copy of the keys decrypts and verifies it, or nothing does.
        return SoftByLinkCipher(pAd, w);
    }
    if (Is(pAd, ENCRYPTION_WEP_ENABLED)) return SoftWep(pAd, w);
    if (WapiLink(pAd)) {
        if (Group(w)) return RX_STEP_CONTINUE;   // the group steps decrypt it
        if (!U2M(w) || !WpiRxDecryptAndVerify(pAd, info, f->Payload, &f->PayloadLength, f->Header, w->Tid))
            return Undecryptable(pAd, "WPI frame not decrypted");
        f->Payload += WPI_HEADER_LEN;
        f->HeaderLength += WPI_HEADER_LEN;
        return RX_STEP_CONTINUE;
    }
    return Undecryptable(pAd, "protected frame the device left encrypted");
}

RxStepResult DecryptedByDevice(QXMPAdapter* pAd, RxDataWork* w) {
    const RxFrame* f = w->F;
    const ULONG status = f->Record->RxInfo >> RXINFO_CIPHER_ERR.Shift & RXINFO_CIPHER_ERR.Mask;
    const UCHAR slot = f->Record->RxWi.KeyIdx % SHARE_KEY_NUM;
    // The TSC was found fresh before this step: a Michael failure, not a replay.
    if (status == RX_CIPHER_ERR_MIC && w->ExtIvTkip) {
        QXMPReportDeviceMicError(pAd, f->Record->RxInfo, &pAd->Security.Cfg.SharedKey[slot]);
        return RxDropFrame(pAd, RX_DROP_MIC, "device: Michael MIC failure");
    }
    if (status != RX_CIPHER_ERR_NONE) return Undecryptable(pAd, "device: ICV or MIC failure");
    if (!HardwarePmfChip(pAd) && pAd->Security.Cfg.SharedKey[slot].KeyLen == 0)
        return Undecryptable(pAd, "device: no key in its slot");
    // The device leaves the security header in front of the plaintext.
    if (!RxDataStripFront(pAd, w, w->IvBytes)) return Undecryptable(pAd, "shorter than its security header");
    if (RxPayloadStartsWith(w, CkipSnapHeader, CKIP_SNAP_HEADER_LEN))
        return CkipBody(pAd, w, w->F->PayloadLength, slot, CKIP_HW_OVERHEAD);
    return RX_STEP_CONTINUE;
}

// Counts a frame refused for its lack of protection.
RxStepResult Refuse(QXMPAdapter* pAd, const char* rule) {
    ++pAd->Data.RxData.RxRefusedCount;
    return RxDropFrame(pAd, RX_DROP_PLAINTEXT, rule);
}

// The link protects its data: its port is secured or a cipher is set.
bool LinkProtected(const QXMPAdapter* pAd) {
    return pAd->Security.Cfg.PortSecured.Read() == PORT_SECURED || Is(pAd, ENCRYPTION_WEP_ENABLED) || TkipOrAes(pAd) ||
           Is(pAd, ENCRYPTION_SMS4_ENABLED);
}

}  // namespace

// ---- The protected-frame steps ----

RxStepResult RxSecReadHeader(QXMPAdapter* pAd, RxDataWork* w) {
    const RxFrame* f = w->F;
    if (WapiLink(pAd)) {
        // The WPI header's key index; its 16-byte packet number stays with the WPI code.
        if (f->PayloadLength > 0) w->KeyIndex = f->Payload[0];
        return RX_STEP_CONTINUE;
    }
    if (f->PayloadLength < RX_IV_BYTES) return TooShort(pAd, "shorter than its security header");
    const bool tkip = TkipKeyIndex(pAd, static_cast<UCHAR>(f->Payload[3] >> 6));
    RxProtection p;
    if (!RxReadProtection(f->Payload, f->PayloadLength, tkip, &p)) return TooShort(pAd, "shorter than its security header");
    w->KeyIndex = p.KeyIndex;
    w->Pn = p.Pn;
    w->HasPn = p.HasPn;
    w->ExtIvTkip = p.ExtIv && tkip;
    w->IvBytes = p.HeaderBytes;
    return RX_STEP_CONTINUE;
}

RxStepResult RxSecChooseWindow(QXMPAdapter* pAd, RxDataWork* w) {
    w->ReplayCounter = RxReplayDataCounter(w->Qos, w->Tid);
    if (!w->HasPn) return RX_STEP_CONTINUE;
    if (!ByDevice(w) && AdhocPeerGroupFrame(pAd, w)) {
        RxReplayWindow* windows = QXMPLookupPeerGroupReplay(pAd, w->F->Header + HDR_ADDR2, w->KeyIndex);
        w->Replay = windows != nullptr ? &windows[w->KeyIndex] : nullptr;
    } else {
        w->Replay = &pAd->Security.Replay.Shared[w->KeyIndex % SHARE_KEY_NUM];
    }
    return RX_STEP_CONTINUE;
}

RxStepResult RxSecFresh(QXMPAdapter* pAd, RxDataWork* w) {
    if (w->Replay != nullptr && !RxReplayIsFresh(*w->Replay, w->ReplayCounter, w->Pn))
        return RxDropReplay(pAd, "packet number not above the key's counter");
    return RX_STEP_CONTINUE;
}

RxStepResult RxSecUnprotect(QXMPAdapter* pAd, RxDataWork* w) {
    return ByDevice(w) ? DecryptedByDevice(pAd, w) : DecryptedBySoftware(pAd, w);
}

RxStepResult RxSecAdvance(QXMPAdapter* pAd, RxDataWork* w) {
    // A copy of the frame may have been accepted since the first look.
    if (w->Replay != nullptr && !RxReplayAccept(*w->Replay, w->ReplayCounter, w->Pn))
        return RxDropReplay(pAd, "packet number taken meanwhile");
    return RX_STEP_CONTINUE;
}

// ---- The plaintext filter ----

RxStepResult RxDataPrivacyFilter(QXMPAdapter* pAd, RxDataWork* w) {
    if ((w->Fc & FC_PROTECTED) || !LinkProtected(pAd)) return RX_STEP_CONTINUE;
    // Only the handshake frames to this station go unprotected, and never in fragments.
    if (w->Frag != 0 || (w->Fc & FC_MORE_FRAGMENTS)) return Refuse(pAd, "unprotected fragment on a protected link");
    if (!U2M(w)) return Refuse(pAd, "unprotected group frame on a protected link");
    const bool handshake = Is(pAd, ENCRYPTION_SMS4_ENABLED) ? RxPayloadIsWai(w) : RxPayloadIsEapol(w);
    if (!handshake) return Refuse(pAd, "unprotected data frame on a protected link");
    return RX_STEP_CONTINUE;
}
