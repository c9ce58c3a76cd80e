/*
 * Builds a probe request piece by piece in a buffer the caller supplies, and picks the rates it
 * offers. The constructor writes the header and sets length_ behind it; each append then writes at
 * length_ and moves it on, so call order is element order and Length() is valid at any point. The
 * buffer must have room for everything appended. ProbeRatesFor returns the lists that AppendRates
 * turns into elements.
 */
#include "driver/sta/scan/probe_request_frame.h"

#include <algorithm>

#include "driver/core/frame_build.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_mode.h"
#include "driver/include/security_ie.h"
#include "driver/include/vendor_ie.h"
#include "driver/oid/phy_mode_rate_lists.h"
#include "driver/pending/wps.h"

namespace {

constexpr ULONG WSC_PROBE_IE_MAX = 256;

}  // namespace

ProbeRequestFrame::ProbeRequestFrame(QXMPAdapter* pAd, PUCHAR buffer, const UCHAR* destination, const UCHAR* bssid)
    : pAd_(pAd), buffer_(buffer), length_(HDR_LEN_3ADDR) {
    MgtMacHeaderInit(pAd, buffer, SUBTYPE_PROBE_REQ, 0, destination, bssid);
}

// An element takes length + 2 bytes, so a 32-byte SSID moves length_ on by 34. Length 0 with a
// null body is used for the wildcard SSID and leaves just id and length.
void ProbeRequestFrame::Element(UCHAR id, const void* body, UCHAR length) {
    ULONG n = 0;
    MakeOutgoingFrame(buffer_ + length_, &n, {{1, &id}, {1, &length}, {length, body}});
    length_ += n;
}

void ProbeRequestFrame::Raw(const void* data, ULONG length) {
    ULONG n = 0;
    MakeOutgoingFrame(buffer_ + length_, &n, {{length, data}});
    length_ += n;
}

void ProbeRequestFrame::Wsc(BOOLEAN p2pForm) {
    UCHAR wsc[WSC_PROBE_IE_MAX];
    USHORT wscLen = 0;
    WscMakeProbeReqIE(pAd_, p2pForm, wsc, &wscLen);
    Raw(wsc, std::min<ULONG>(wscLen, sizeof(wsc)));
}

void ProbeRequestFrame::ClientExtension() {
    if (pAd_->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_RADIO_MEASUREMENT)
        Element(EID_VENDOR_SPECIFIC, CCX_CAPABILITY_BODY, sizeof(CCX_CAPABILITY_BODY));
}

bool Channel14CckOnly(const QXMPAdapter* pAd, UCHAR channel) {
    return channel == LAST_2G_CHANNEL && pAd->Sta.Cfg.Ch14BOnly != 0;
}

// The result points into the adapter's settings or the mode's rate list, so it should be used
// before those settings change. A zero ExtLen tells AppendRates to write no extended element.
ProbeRates ProbeRatesFor(const QXMPAdapter* pAd, UCHAR channel, bool p2p) {
    const StaSettings& cfg = pAd->Sta.Cfg;
    if (p2p || channel > LAST_2G_CHANNEL) {
        const LegacyRateLists* ofdm = LegacyRateListsOfMode(PHYMODE_A);
        return {ofdm->SupRate, ofdm->SupRateLen, nullptr, 0};
    }
    const UCHAR supLen = std::min<UCHAR>(cfg.SupRateLen, sizeof(cfg.SupRate));
    // With only two configured rates the result is two, not four.
    if (Channel14CckOnly(pAd, channel)) return {cfg.SupRate, std::min(supLen, CH14_CCK_RATES), nullptr, 0};
    return {cfg.SupRate, supLen, cfg.ExtRate, std::min<UCHAR>(cfg.ExtRateLen, sizeof(cfg.ExtRate))};
}

void AppendRates(ProbeRequestFrame* frame, const ProbeRates& rates) {
    frame->Element(EID_SUPPORTED_RATES, rates.Sup, rates.SupLen);
    if (rates.ExtLen != 0) frame->Element(EID_EXT_SUPPORTED_RATES, rates.Ext, rates.ExtLen);
}
