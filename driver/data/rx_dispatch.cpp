// The dispatch of a checked frame by type: data frames to the data-frame steps, management
// frames through the protected-management-frame rules to the MLME queue, block-ack requests
// to the reordering.
#include "driver/data/rx_frame_steps.h"

#include <cstring>

#include "driver/core/mlme_queue.h"
#include "driver/data/ba/ba_reorder.h"
#include "driver/data/rx_data.h"
#include "driver/data/rx_drop.h"
#include "driver/data/rx_mic_failure.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_address.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/security/bip.h"
#include "driver/security/ccmp_frame.h"
#include "driver/security/ccmp_rx.h"
#include "driver/security/pmf.h"
#include "driver/security/rx_protection.h"
#include "driver/security/tkip.h"

namespace {

// What software decryption removes from a protected management frame.
constexpr ULONG TKIP_MGMT_OVERHEAD = 20;   // IV, extended IV, MIC, ICV

bool IsDisassocOrDeauth(uint8_t subtype) { return subtype == SUBTYPE_DISASSOC || subtype == SUBTYPE_DEAUTH; }

bool TkipLink(const QXMPAdapter* pAd) { return pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_TKIP_ENABLED; }

// The replay rule of protected management frames: the management counter of the key the frame
// names, checked before the MIC and moved on after it passed.
RxReplayWindow& MgmtWindow(QXMPAdapter* pAd, const RxProtection& p) {
    return pAd->Security.Replay.Shared[p.KeyIndex % SHARE_KEY_NUM];
}

bool MgmtFresh(QXMPAdapter* pAd, const RxProtection& p) {
    if (!p.HasPn || RxReplayIsFresh(MgmtWindow(pAd, p), RX_REPLAY_MGMT, p.Pn)) return true;
    RxDropReplay(pAd, "management frame: packet number not above the key's counter");
    return false;
}

bool MgmtAdvance(QXMPAdapter* pAd, const RxProtection& p) {
    if (!p.HasPn || RxReplayAccept(MgmtWindow(pAd, p), RX_REPLAY_MGMT, p.Pn)) return true;
    RxDropReplay(pAd, "management frame: packet number taken meanwhile");
    return false;
}

// Software decryption of a protected unicast management frame the hardware left encrypted.
bool DecryptMgmtFrame(QXMPAdapter* pAd, RxFrame* f) {
    CipherKey* keys = pAd->Security.Cfg.SharedKey;
    const ULONG status = pAd->Security.Cfg.EncryptionStatus.Read();
    // No other cipher protects management frames: such a frame is never taken as it stands.
    if (status != ENCRYPTION_TKIP_ENABLED && status != ENCRYPTION_AES_ENABLED) {
        RxDropFrame(pAd, RX_DROP_DECRYPT, "protected management frame under no management cipher");
        return false;
    }
    RxProtection p;
    const ULONG overhead = status == ENCRYPTION_TKIP_ENABLED ? TKIP_MGMT_OVERHEAD : CCMP_OVERHEAD;
    if (f->PayloadLength < overhead || !RxReadProtection(f->Payload, f->PayloadLength, TkipLink(pAd), &p)) {
        RxDropFrame(pAd, RX_DROP_DECRYPT, "management frame shorter than its protection");
        return false;
    }
    if (!MgmtFresh(pAd, p)) return false;
    const BOOLEAN ok = status == ENCRYPTION_TKIP_ENABLED
                           ? QXMPSoftDecryptTKIP(pAd, f->Header, f->Payload, f->PayloadLength, 0, keys, 1)
                           : CcmpRxDecrypt(pAd, f->Header, f->Payload, f->PayloadLength, keys, nullptr, RX_REPLAY_MGMT,
                                           TRUE);
    if (!ok) {
        RxDropFrame(pAd, RX_DROP_DECRYPT, "management frame not decrypted");
        return false;
    }
    f->PayloadLength -= overhead;
    return MgmtAdvance(pAd, p);
}

// A protected management frame the device decrypted: its status, then the security header the
// device left in front of the body, taken out so the body follows the header.
bool UnwrapDeviceDecrypted(QXMPAdapter* pAd, RxFrame* f) {
    const ULONG status = f->Record->RxInfo >> RXINFO_CIPHER_ERR.Shift & RXINFO_CIPHER_ERR.Mask;
    RxProtection p;
    if (!RxReadProtection(f->Payload, f->PayloadLength, TkipLink(pAd), &p)) {
        RxDropFrame(pAd, RX_DROP_DECRYPT, "management frame shorter than its security header");
        return false;
    }
    // The packet number first: a replay is refused as one, whatever the device found in it.
    if (!MgmtFresh(pAd, p)) return false;
    const CipherKey& key = pAd->Security.Cfg.SharedKey[f->Record->RxWi.KeyIdx % SHARE_KEY_NUM];
    if (status == RX_CIPHER_ERR_MIC && p.ExtIv && IsTkipKey(key)) {
        QXMPReportDeviceMicError(pAd, f->Record->RxInfo, &key);
        RxDropFrame(pAd, RX_DROP_MIC, "management frame: Michael MIC failure");
        return false;
    }
    if (status != RX_CIPHER_ERR_NONE) {
        RxDropFrame(pAd, RX_DROP_DECRYPT, "management frame the device could not decrypt");
        return false;
    }
    f->PayloadLength -= p.HeaderBytes;
    std::memmove(f->Payload, f->Payload + p.HeaderBytes, f->PayloadLength);
    return MgmtAdvance(pAd, p);
}

// The unicast robust-frame rules: decryption, then which disassociations, deauthentications
// and action frames may reach the MLME.
bool RobustUnicastFramePasses(QXMPAdapter* pAd, RxFrame* f, uint8_t subtype) {
    const bool isProtected = (GetLe16(f->Header + HDR_FRAME_CONTROL) & FC_PROTECTED) != 0;
    if (isProtected && (f->Record->RxInfo & RXINFO_DECRYPTED) == 0 && !DecryptMgmtFrame(pAd, f)) return false;
    if (subtype == SUBTYPE_ACTION) {
        if (f->PayloadLength <= BODY_ACTION_CATEGORY) return false;
        const bool isPublic = f->Payload[BODY_ACTION_CATEGORY] == CATEGORY_PUBLIC;
        return isProtected ? !isPublic : isPublic;
    }
    if (isProtected) return true;
    if (f->PayloadLength < BODY_REASON_CODE + sizeof(uint16_t)) return false;
    const USHORT reason = GetLe16(f->Payload + BODY_REASON_CODE);
    return reason == REASON_CLASS2_FRAME_FROM_NONAUTH || reason == REASON_CLASS3_FRAME_FROM_NONASSOC;
}

// The unicast robust-frame rules apply: they decrypt what the device left encrypted.
bool RobustUnicastRulesApply(const QXMPAdapter* pAd, const RxFrame* f, uint8_t subtype) {
    const SecuritySettings& sec = pAd->Security.Cfg;
    const bool rulesApply = (PmfInForce(pAd) && sec.PortSecured.Read() == PORT_SECURED) || sec.PmfOption != 0;
    const bool robust = IsDisassocOrDeauth(subtype) || subtype == SUBTYPE_ACTION;
    return rulesApply && robust && (f->Record->RxInfo & RXINFO_U2M) != 0;
}

bool PmfRulesPass(QXMPAdapter* pAd, RxFrame* f, uint8_t subtype) {
    if (IsDisassocOrDeauth(subtype) && MacAddressIsGroup(f->Header + HDR_ADDR1))
        return !PmfInForce(pAd) || PMF_ExtractBIPAction(pAd, f->Header, f->MpduLength) == 0;
    if (!RobustUnicastRulesApply(pAd, f, subtype)) return true;
    return RobustUnicastFramePasses(pAd, f, subtype);
}

void RecordMgmtPhyCfg(QXMPAdapter* pAd, const RxWiFields& wi) {
    WritePhyCfgOfRxWi(pAd, &pAd->Data.RxStats.LastRxMgmtPhyCfg, wi);
}

RxStepResult ManagementFrame(QXMPAdapter* pAd, RxFrame* f, uint8_t subtype) {
    const bool isProtected = (GetLe16(f->Header + HDR_FRAME_CONTROL) & FC_PROTECTED) != 0;
    const bool byDevice = (f->Record->RxInfo & RXINFO_DECRYPTED) != 0;
    if (isProtected && byDevice && !UnwrapDeviceDecrypted(pAd, f)) return RX_STEP_DROP;
    // A protected frame the device left encrypted and no rule decrypts is ciphertext: the MLME
    // would read it as a body.
    if (isProtected && !byDevice && !RobustUnicastRulesApply(pAd, f, subtype)) {
        RxDropFrame(pAd, RX_DROP_DECRYPT, "protected management frame nobody decrypts");
        return RX_STEP_DROP;
    }
    if (!PmfRulesPass(pAd, f, subtype)) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "management subtype %u refused by the protected-frame rules", subtype);
        return RX_STEP_DROP;
    }
    const RxWiFields& wi = f->Record->RxWi;
    RecordMgmtPhyCfg(pAd, wi);
    // The frame as it now stands: software decryption may have shortened its body.
    MlmeEnqueueForRecv(pAd, wi.Wcid, wi.Rssi0, wi.Rssi1, wi.Rssi2, wi.AgcGain, f->HeaderLength + f->PayloadLength,
                       f->Header);
    return RX_STEP_QUEUED;
}

RxStepResult ControlFrame(QXMPAdapter* pAd, RxFrame* f, uint8_t subtype) {
    const UCHAR mode = pAd->Sta.Cfg.PhyMode;
    if (subtype != SUBTYPE_BLOCK_ACK_REQ || mode < PHYMODE_HT_FIRST || mode > PHYMODE_HT_LAST) return RX_STEP_DROP;
    CntlEnqueueForRecv(pAd, f->Record->RxWi.Wcid, f->MpduLength, f->Header);
    return RX_STEP_QUEUED;
}

}  // namespace

RxStepResult RxStepDispatch(QXMPAdapter* pAd, RxFrame* f) {
    const uint16_t fc = GetLe16(f->Header + HDR_FRAME_CONTROL);
    switch (FrameTypeOf(fc)) {
    case FC_TYPE_DATA:
        QXMPRxDataFrame(pAd, f);
        return RX_STEP_QUEUED;
    case FC_TYPE_MGMT:
        return ManagementFrame(pAd, f, FrameSubtypeOf(fc));
    case FC_TYPE_CONTROL:
        return ControlFrame(pAd, f, FrameSubtypeOf(fc));
    default:
        return RX_STEP_DROP;
    }
}
