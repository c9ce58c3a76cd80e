// Broadcast and multicast data frames: never fragmented, reordered, deaggregated or routed to
// the MLME; retries are checked against the duplicate cache.
#include "driver/data/rx_data_steps.h"

#include <cstring>

#include "driver/data/rx_duplicates.h"
#include "driver/data/rx_indicate.h"
#include "driver/data/rx_parse.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/security/wpi.h"

namespace {

constexpr USHORT GROUP_PSM_HOLD_OFF_TICKS = 10;   // power save waits a second after group traffic

}  // namespace

RxStepResult RxGroupChecks(QXMPAdapter* pAd, RxDataWork* w) {
    // Raised before the checks, so frames dropped below are counted too. With From DS set, Address
    // 3 names the original sender, which is how our own relayed frame is recognised.
    pAd->Data.Counters.MulticastReceivedFrameCount.Add(1);
    if (w->Fc & FC_MORE_FRAGMENTS) return RX_STEP_DROP;
    // Our own group frame relayed back by the access point.
    if ((w->Fc & FC_FROM_DS) && std::memcmp(w->F->Header + HDR_ADDR3, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN) == 0)
        return RX_STEP_DROP;
    return RX_STEP_CONTINUE;
}

RxStepResult RxGroupWapiDecrypt(QXMPAdapter* pAd, RxDataWork* w) {
    RxFrame* f = w->F;
    if (!(w->Fc & FC_PROTECTED) || (f->Record->RxInfo & RXINFO_DECRYPTED) ||
        !(pAd->Security.Cfg.WapiEnable & WAPI_ENABLE_ON) ||
        pAd->Security.Cfg.EncryptionStatus.Read() != ENCRYPTION_SMS4_ENABLED)
        return RX_STEP_CONTINUE;
    if (!WpiRxDecryptAndVerify(pAd, f->Record->RxInfo, f->Payload, &f->PayloadLength, f->Header, w->Tid))
        return RX_STEP_DROP;
    // The length went in by pointer and stays as the call left it. RxDataStripFront would take the
    // WPI header off it as well, so the pointer and HeaderLength are moved by hand.
    f->Payload += WPI_HEADER_LEN;
    f->HeaderLength += WPI_HEADER_LEN;
    return RX_STEP_CONTINUE;
}

RxStepResult RxGroupDuplicate(QXMPAdapter* pAd, RxDataWork* w) {
    if ((w->Fc & FC_RETRY) && QXMPIsRxDuplicate(pAd, w->F->Header)) {
        pAd->Data.Counters.FrameDuplicateCount.Add(1);
        return RX_STEP_DROP;
    }
    // First transmissions are recorded as well, since a later retry can only be matched against a
    // copy already in the cache.
    QXMPRecordRxDupCache(pAd, w->F->Header);
    return RX_STEP_CONTINUE;
}

RxStepResult RxGroupHoldOff(QXMPAdapter* pAd, RxDataWork*) {
    Shared<USHORT>& ticks = pAd->Mlme.PsmHoldOffTicks;
    // Only raises the count: 4 becomes 10, while the 12 set by a unicast frame stays.
    if (ticks.Read() < GROUP_PSM_HOLD_OFF_TICKS) ticks.Write(GROUP_PSM_HOLD_OFF_TICKS);
    return RX_STEP_CONTINUE;
}

RxStepResult RxGroupIndicate(QXMPAdapter* pAd, RxDataWork* w) {
    // Must come first: it fills EthHeader and may strip the LLC/SNAP header, which changes the
    // payload handed up next.
    RxConvertTo8023(pAd, w, true);
    QXMPIndicateRxPacket(pAd, w->EthHeader, w->F->Payload, w->F->PayloadLength);
    return RX_STEP_QUEUED;
}
