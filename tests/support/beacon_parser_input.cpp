/*
 * Turns one byte string into a full pass over the station's frame parsers: the first byte sets up
 * the adapter, the remaining bytes become the frame, and the parsers then read it one after
 * another. The adapter, queue element and output buffers are reused between runs, so each run
 * rewrites the settings it varies and clears the output fields before parsing. A broken output
 * rule ends the process through abort, while a refused frame is an ordinary result.
 */
#include "tests/support/beacon_parser_input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/core/mlme_queue.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_id.h"
#include "driver/sta/checks/mlme_sanity.h"
#include "driver/sta/connect/cntl_state.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_INPUT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// Clang answers through __has_feature, GCC through this macro; the two definitions are identical,
// so meeting both is legal.
#define QX_INPUT_ASAN 1
#endif
#ifdef QX_INPUT_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace beacon_input {
namespace {

constexpr ULONG CHIPS[4] = {0xC8F10000, 0xE1A40000, 0xE1F60000, 0xE1B30000};
constexpr UCHAR CHANNELS_5G[] = {36, 40, 44, 48, 52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161, 165};
constexpr ULONG WAPI_SUPPLICANT_KEEPING = 7;

void Poison(void* p, size_t n) {
#ifdef QX_INPUT_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n;
#endif
}
void Unpoison(void* p, size_t n) {
#ifdef QX_INPUT_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n;
#endif
}

// Writes both the set and the unset value of every option, so nothing carries over from the
// previous input. With options 0x4D the chip index is 1, VHT wins over HT, and the channel is 36.
void Configure(QXMPAdapter* pAd, uint8_t options, const UCHAR* frame, ULONG frameLen) {
    pAd->Chip.AsicVersionId = CHIPS[options & BEACON_INPUT_CHIP_MASK];
    pAd->Sta.Cfg.PhyMode = (options & BEACON_INPUT_VHT_MODE) ? PHYMODE_A_B_G_N_AC
                           : (options & BEACON_INPUT_HT_MODE) ? PHYMODE_B_G_N
                                                               : PHYMODE_B_G;
    SetCntlState(pAd, (options & BEACON_INPUT_JOINING) ? CNTL_WAIT_JOIN : CNTL_IDLE);
    pAd->Mlme.OpStatusFlags.Write((options & BEACON_INPUT_LINK_UP) ? OP_STATUS_INFRA_ON : 0);
    // The shift drops the fragment number below the sequence number; a frame too short to hold the
    // field gives 0 instead of being read.
    pAd->Sta.CurrentLinkParams.Aid =
        frameLen >= HDR_SEQ_CTRL + 2 ? static_cast<USHORT>(GetLe16(frame + HDR_SEQ_CTRL) >> SEQ_NUMBER_SHIFT) : 0;
    pAd->Radio.TunedChannel.Write((options & BEACON_INPUT_5GHZ) ? BEACON_INPUT_RX_CHANNEL_5G : BEACON_INPUT_RX_CHANNEL_24G);
    const bool security = (options & BEACON_INPUT_SECURITY) != 0;
    pAd->Ext.Cfg.CcxControlWord.Write(security ? CCX_CONTROL_CCKM : 0);
    pAd->Security.Cfg.WpaSupplicantState = security ? WAPI_SUPPLICANT_KEEPING : 0;
    pAd->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
    pAd->Sta.Cfg.Adhoc5GDisable = security ? 1 : 0;
    pAd->Sta.Cfg.InfrastructureMode = BSS_TYPE_INFRA;
    MacTableEntry& ap = pAd->Ap.MacTab.Content[1];
    // Cleared first, so the record stays zero when security is off or the frame ends before its
    // third address.
    std::memset(&ap.WapiPeer, 0, sizeof(ap.WapiPeer));
    if (security && frameLen >= HDR_ADDR3 + MAC_ADDR_LEN) std::memcpy(ap.WapiPeer.AddId, frame + HDR_ADDR3, MAC_ADDR_LEN);
    std::memset(&pAd->Sta.PeerVendor, 0, sizeof(pAd->Sta.PeerVendor));
}

// The outputs never claim more than their buffers hold.
void CheckOutputs(const BeaconFields& f) {
    // VarIeLen must stay strictly below its buffer size, while the other lengths may equal theirs.
    // The multi-SSID element's length byte counts only once the vendor id is there, so a field
    // left zero passes.
    const bool inBounds = f.SsidLen <= MAX_SSID_LEN && f.SupRateLen <= BSS_RATE_LEN && f.ExtRateLen <= BSS_RATE_LEN &&
                          f.VarIeLen < BEACON_VAR_IE_BUFFER_LEN && f.BeaconP2pIeLen <= BEACON_P2P_IE_BUFFER_LEN &&
                          f.ProbeRspP2pIeLen <= BEACON_P2P_IE_BUFFER_LEN &&
                          (f.MultiSsidIe[0] != EID_VENDOR_SPECIFIC ||
                           f.MultiSsidIe[1] + ELEMENT_HEADER_BYTES <= BEACON_MULTI_SSID_IE_LEN);
    if (!inBounds) std::abort();
}

// The first TIM element that lies inside the frame, decoded for every AID byte of the input.
void DecodeTim(const UCHAR* frame, ULONG frameLen, USHORT aid) {
    // Each step advances by at least the element header, so zero-length elements cannot stall the
    // walk; a frame shorter than the fixed fields never enters it.
    for (ULONG pos = HDR_LEN_3ADDR + BEACON_FIXED_BYTES; pos + ELEMENT_HEADER_BYTES <= frameLen;) {
        const UCHAR* e = frame + pos;
        if (pos + ELEMENT_HEADER_BYTES + e[1] > frameLen) return;
        // A TIM body shorter than four bytes is passed over, and a later, longer one can still be
        // decoded.
        if (e[0] == EID_TIM && e[1] >= 4) {
            UCHAR length, bcast, count, period, mine;
            ParseTimElement(e, aid, &length, &bcast, &count, &period, &mine);
            if (mine > 1 || bcast > 1) std::abort();
            return;
        }
        pos += ELEMENT_HEADER_BYTES + e[1];
    }
}

// The verdicts are ignored, since a refusal is as valid as an acceptance; ssidLen starts at 0 so
// that the check below is defined even if nothing is written.
void RunFrameChecks(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLen) {
    auto assoc = std::make_unique<AssocRspFields>();
    PeerAssocRspSanity(pAd, frame, frameLen, assoc.get());
    UCHAR addr2[MAC_ADDR_LEN];
    USHORT reason, alg, seq, status;
    PeerDisassocDeauthSanity(pAd, frame, frameLen, addr2, &reason);
    UCHAR challenge[CHALLENGE_TEXT_LEN];
    PeerAuthSanity(pAd, frame, frameLen, addr2, &alg, &seq, &status, challenge);
    UCHAR ssid[MAX_SSID_LEN];
    UCHAR ssidLen = 0;
    PeerProbeReqSanity(pAd, frame, frameLen, addr2, ssid, &ssidLen);
    if (ssidLen > MAX_SSID_LEN) std::abort();
}

}  // namespace

BeaconInputAdapter::BeaconInputAdapter()
    : ad_(new QXMPAdapter{}),
      elem_(new MlmeQueueElem{}),
      fields_(new BeaconFields{}),
      beaconP2p_(new UCHAR[BEACON_P2P_IE_BUFFER_LEN]),
      probeRspP2p_(new UCHAR[BEACON_P2P_IE_BUFFER_LEN]),
      varIes_(new UCHAR[BEACON_VAR_IE_BUFFER_LEN]) {
    // Count starts at zero from the value-initialised adapter and serves as the write index.
    ScanChannelList& list = ad_->Sta.Cfg.ChannelList;
    for (UCHAR ch = 1; ch <= LAST_2G_CHANNEL; ++ch) list.Entry[list.Count++].Channel = ch;
    for (UCHAR ch : CHANNELS_5G) list.Entry[list.Count++].Channel = ch;
}

BeaconInputResult BeaconInputAdapter::Run(const uint8_t* data, size_t size) {
    BeaconInputResult result;
    if (size == 0) return result;
    QXMPAdapter* pAd = ad_.get();
    const uint8_t options = data[0];
    // A one-byte input gives an empty frame, and bytes beyond the element's capacity are dropped.
    const ULONG frameLen = static_cast<ULONG>(std::min<size_t>(size - 1, MLME_MSG_MAX_LEN));
    MlmeQueueElem* elem = elem_.get();
    std::memcpy(elem->Msg, data + 1, frameLen);
    elem->MsgLen = frameLen;
    elem->Channel = (options & BEACON_INPUT_5GHZ) ? BEACON_INPUT_RX_CHANNEL_5G : BEACON_INPUT_RX_CHANNEL_24G;
    // Must follow the copy, because it takes the AID and the WAPI address from the frame.
    Configure(pAd, options, elem->Msg, frameLen);

    BeaconFields* f = fields_.get();
    // This also wipes the three buffer pointers, so they are set again afterwards.
    std::memset(f, 0, sizeof(*f));
    f->BeaconP2pIe = beaconP2p_.get();
    f->ProbeRspP2pIe = probeRspP2p_.get();
    f->VarIes = varIes_.get();

    Poison(elem->Msg + frameLen, MLME_MSG_MAX_LEN - frameLen);
    result.Usable = PeerBeaconAndProbeRspSanity(pAd, elem, f) == TRUE;
    CheckOutputs(*f);
    UCHAR obss[14];
    UCHAR operatingClass;
    result.ObssFound = PeerBeaconAndProbeRspSanity2(pAd, elem->Msg, frameLen, obss, &operatingClass) == TRUE;
    DecodeTim(elem->Msg, frameLen, pAd->Sta.CurrentLinkParams.Aid);
    RunFrameChecks(pAd, elem->Msg, frameLen);
    // The element is reused: without this, the next run's copy of a longer frame would itself be
    // reported.
    Unpoison(elem->Msg + frameLen, MLME_MSG_MAX_LEN - frameLen);
    return result;
}

}  // namespace beacon_input
