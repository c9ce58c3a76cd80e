// Release of the early frame and of the held TKIP frame once their key (or association) is in
// place.
#include "driver/security/key_install_release.h"

#include <cstring>

#include "driver/core/mlme_pool.h"
#include "driver/data/rx_data.h"
#include "driver/data/rx_data_steps.h"
#include "driver/data/rx_indicate.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/security/rx_protection.h"
#include "driver/security/rx_replay.h"
#include "driver/security/tkip.h"

namespace {

constexpr ULONG TKIP_FRAME_OVERHEAD = 20;   // IV, extended IV, Michael MIC and ICV

void ForgetHeldTkipFrame(DataPathBlock& d) {
    d.HeldRxFrameValid.Write(static_cast<UCHAR>(0));
    d.HeldRxFrameLength = 0;
    d.HeldRxHeaderLength = 0;
    d.HeldRxFrameTid = 0;
}

}  // namespace

void QXMPIndicateEarlyRxFrame(QXMPAdapter* pAd) {
    const RxHeldEapolFrame early = QXMPRxTakeHeldEapol(pAd);
    if (early.Buffer == nullptr) return;
    // The 802.3 header stands in front of the body already.
    if (early.Length != 0) QXMPIndicateRxPacket(pAd, early.Buffer, early.Buffer + ETH_HEADER_BYTES, early.Length);
    MlmeFreeMemory(pAd, early.Buffer);
}

void KeyInstallReleaseHeldTkipFrame(QXMPAdapter* pAd) {
    DataPathBlock& d = pAd->Data;
    if (d.HeldRxFrameValid.Read() == 0 || d.HeldRxFrameBuffer == nullptr) return;
    const ULONG headerLength = d.HeldRxHeaderLength;
    const ULONG frameLength = d.HeldRxFrameLength;
    // A record the receive path could not fill holds nothing to decrypt.
    if (headerLength < HDR_LEN_3ADDR || frameLength < headerLength + TKIP_FRAME_OVERHEAD) return;
    // A fragment alone is no MSDU: its reassembly has gone.
    if (TkipRxOverhead(d.HeldRxFrameBuffer, FALSE) != TKIP_OVERHEAD_LEN) {
        ForgetHeldTkipFrame(d);
        return;
    }

    PUCHAR frame = d.HeldRxFrameBuffer;
    PUCHAR body = frame + headerLength;
    // The frame's TSC goes through its key's replay counter like any other frame's.
    RxProtection p;
    if (!RxReadProtection(body, frameLength - headerLength, true, &p)) return;
    RxReplayWindow& window = pAd->Security.Replay.Shared[p.KeyIndex % SHARE_KEY_NUM];
    const UCHAR counter = RxReplayDataCounter(IsQosDataFrame(GetLe16(frame + HDR_FRAME_CONTROL)), d.HeldRxFrameTid);
    if (!RxReplayIsFresh(window, counter, p.Pn)) {
        ForgetHeldTkipFrame(d);
        return;
    }
    if (!QXMPSoftDecryptTKIP(pAd, frame, body, frameLength - headerLength, d.HeldRxFrameTid,
                             pAd->Security.Cfg.SharedKey, FALSE)) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "held TKIP frame still does not decrypt: kept");
        return;
    }
    if (!RxReplayAccept(window, counter, p.Pn)) {
        ForgetHeldTkipFrame(d);
        return;
    }
    ULONG bodyLength = frameLength - headerLength - TKIP_FRAME_OVERHEAD;
    UCHAR eth[ETH_HEADER_BYTES];
    const bool infra = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0;
    std::memcpy(eth, frame + HDR_ADDR1, MAC_ADDR_LEN);
    std::memcpy(eth + MAC_ADDR_LEN, frame + (infra ? HDR_ADDR3 : HDR_ADDR2), MAC_ADDR_LEN);
    const ULONG strip = RxEtherTypeOfBody(body, bodyLength, eth + ETH_TYPE_OFFSET);
    if (strip == 0) PutBe16(eth + ETH_TYPE_OFFSET, static_cast<USHORT>(bodyLength));
    body += strip;
    bodyLength -= strip;
    // The indication writes the header in front of the body, inside the frame's own buffer.
    QXMPIndicateRxPacket(pAd, eth, body, bodyLength);
    ForgetHeldTkipFrame(d);
}
