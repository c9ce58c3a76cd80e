// Test support of the transmit-rate sets: an adapter on a simulated device of one chip model
// whose rate inputs a test sets by hand, 802.11 rate bytes by name, and PhyCfg words encoded
// from the field positions of the two layouts (written from the layout table, not through
// the driver's accessors).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "driver/include/adapter.h"
#include "driver/rate/tx_rate_sets.h"
#include "tests/support/chip_asic_support.h"

namespace rate_sets_test {

// Supported Rates bytes (500 kb/s units); OR with BASIC for a basic rate.
constexpr UCHAR BASIC = 0x80;
constexpr UCHAR R1 = 2, R2 = 4, R5_5 = 11, R11 = 22;
constexpr UCHAR R6 = 12, R9 = 18, R12 = 24, R18 = 36, R24 = 48, R36 = 72, R48 = 96, R54 = 108;

// The 802.11b set, the 802.11g extension to it, and the 802.11a set as an access point
// advertises them (mandatory rates basic).
inline const std::vector<UCHAR> SET_11B = {R1 | BASIC, R2 | BASIC, R5_5 | BASIC, R11 | BASIC};
inline const std::vector<UCHAR> SET_11G_SUP = {R1 | BASIC, R2 | BASIC, R5_5 | BASIC, R11 | BASIC, R6, R9, R12, R18};
inline const std::vector<UCHAR> SET_11G_EXT = {R24, R36, R48, R54};
inline const std::vector<UCHAR> SET_11A = {R6 | BASIC, R9, R12 | BASIC, R18, R24 | BASIC, R36, R48, R54};
inline const std::vector<UCHAR> ALL_12 = {R1, R2, R5_5, R11, R6, R9, R12, R18, R24, R36, R48, R54};

// Operation-status bits the routines read and write.
constexpr ULONG INFRA_LINK = 0x1;
constexpr ULONG ADHOC_LINK = 0x2;
constexpr ULONG AUTO_TX_RATE = 0x40;

// PhyCfg modes and bandwidths.
constexpr ULONG CCK = 0, OFDM = 1, HTMIX = 2, HTGF = 3, VHT = 4;
constexpr ULONG BW20 = 0, BW40 = 1, BW80 = 2;

struct Word {
    ULONG mode = 0;
    ULONG mcs = 0;
    ULONG bw = 0;
    ULONG sgi = 0;
    ULONG stbc = 0;
    ULONG nss = 0;
};

// Newer layout (MAC generation 2): MCS 0-6, BW 7-9, SGI 10, STBC 11, MODE 14-16, NSS 17-18.
// Older layout: MCS 0-6, BW 7, SGI 8, STBC 9-10, MODE 14-15, no NSS.
inline ULONG Encode(bool newer, const Word& w) {
    if (newer)
        return (w.mcs & 0x7F) | (w.bw & 7) << 7 | (w.sgi & 1) << 10 | (w.stbc & 1) << 11 | (w.mode & 7) << 14 |
               (w.nss & 3) << 17;
    return (w.mcs & 0x7F) | (w.bw & 1) << 7 | (w.sgi & 1) << 8 | (w.stbc & 3) << 9 | (w.mode & 3) << 14;
}

inline void SetList(UCHAR* list, UCHAR* length, const std::vector<UCHAR>& rates) {
    std::fill(list, list + 12, UCHAR(0));
    std::copy(rates.begin(), rates.end(), list);
    *length = static_cast<UCHAR>(rates.size());
}

// A station adapter of the chip, configured defaults loaded, every register write recorded.
// The rate inputs start neutral: infrastructure station, no link, channel 1, no HT or VHT,
// empty desired and configured lists.
class RateRig {
public:
    explicit RateRig(const char* chip) : asic_(chip) {
        QXMPAdapter* pAd = Ad();
        pAd->Ap.OpMode.Write(OP_MODE_STA);
        pAd->Mlme.OpStatusFlags.Write(0);
        pAd->Sta.Cfg.InfrastructureMode = 1;
        pAd->Sta.Cfg.PhyMode = PHYMODE_B_G;
        pAd->Sta.Cfg.Channel.Write(1);
        pAd->Sta.Cfg.Ch14BOnly = 0;
        pAd->Sta.Cfg.AdhocMode = 0;
        pAd->Sta.Cfg.SupRateLen = 0;
        pAd->Sta.Cfg.ExtRateLen = 0;
        std::fill(std::begin(pAd->Rate.DesiredRates), std::end(pAd->Rate.DesiredRates), UCHAR(0));
        pAd->Sta.CurrentLinkParams = {};
        pAd->Mlme.Cfg.CfgHt = {};
        pAd->Mlme.Cfg.VhtEnabled = 0;
        pAd->Mlme.Cfg.OwnHtCapability = {};
        pAd->Mlme.Cfg.OwnVhtCapability = {};
        pAd->Mlme.Cfg.OwnVhtOperation = {};
        pAd->Mlme.Cfg.ChannelWidth = 0;
        pAd->Rate.Cfg.HtTransmitSetting.Write(0);
        SetTxPaths(1);
        asic_.Writes().Clear();
    }

    QXMPAdapter* Ad() { return asic_.Ad(); }
    QXMPAdapter* operator->() { return asic_.Ad(); }
    bool Newer() { return Ad()->Chip.HwVersion.MacGen == 2; }
    ULONG Enc(const Word& w) { return Encode(Newer(), w); }
    asic_test::AsicRig& Asic() { return asic_; }

    void SetTxPaths(ULONG paths) {
        USHORT& antenna = Ad()->Chip.EepromSettings.AntennaWord;
        antenna = static_cast<USHORT>((antenna & ~0x00F0) | (paths & 0xF) << 4);
    }
    void SetDesired(const std::vector<UCHAR>& rates) {
        std::fill(std::begin(Ad()->Rate.DesiredRates), std::end(Ad()->Rate.DesiredRates), UCHAR(0));
        std::copy(rates.begin(), rates.end(), Ad()->Rate.DesiredRates);
    }
    void SetConfigured(const std::vector<UCHAR>& sup, const std::vector<UCHAR>& ext) {
        SetList(Ad()->Sta.Cfg.SupRate, &Ad()->Sta.Cfg.SupRateLen, sup);
        SetList(Ad()->Sta.Cfg.ExtRate, &Ad()->Sta.Cfg.ExtRateLen, ext);
    }
    void SetLinkRates(const std::vector<UCHAR>& sup, const std::vector<UCHAR>& ext) {
        LinkParams& link = Ad()->Sta.CurrentLinkParams;
        SetList(link.SupRate, &link.SupRateLen, sup);
        SetList(link.ExtRate, &link.ExtRateLen, ext);
    }

    ULONG Word32(const PhyCfg& w) { return w.Word; }
    MacTableEntry& Entry(ULONG wcid) { return Ad()->Ap.MacTab.Content[wcid]; }
    std::vector<uint32_t> BasicRateWrites() { return asic_.Writes().MacValues(0x1408); }
    uint32_t BasicRateRegister() { return asic_.Device().ReadMac32(0x1408); }

private:
    asic_test::AsicRig asic_;
};

// One chip of each PhyCfg layout.
constexpr const char* OLDER_CHIP = "C3E4";
constexpr const char* NEWER_CHIP = "E1F6";
constexpr const char* BOTH_LAYOUTS[] = {OLDER_CHIP, NEWER_CHIP};

}  // namespace rate_sets_test
