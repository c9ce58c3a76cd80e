// OID_GEN_LINK_SPEED in units of 100 bit/s, by the adapter's report mode: the rate of its own
// frames (0), the link's maximum (1) or the rate of the frames received (2). Rates come from
// the HT and VHT rate tables (500 kb/s units); an index outside a table reads 0.
#include <iterator>

#include "driver/chip/eeprom_params.h"
#include "driver/data/rate_airtime.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/ht_elements.h"
#include "driver/include/phy_rates.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_query_handlers.h"
#include "driver/pending/sta.h"

namespace {

constexpr ULONG LINK_SPEED_11M = 110000;
constexpr ULONG LINK_SPEED_54M = 540000;
constexpr ULONG LINK_SPEED_108M = 1080000;     // a connect on a board restricted to legacy rates
constexpr ULONG LINK_SPEED_150M = 1500000;     // one transmit path
constexpr ULONG LINK_SPEED_CCK_OTHER = 10000;  // an MCS outside the CCK and OFDM lists
// CCK MCS 0-3 and OFDM MCS 0-7 in 100 bit/s.
constexpr ULONG CCK_SPEED[] = {10000, 20000, 55000, 110000};
constexpr ULONG OFDM_SPEED[] = {60000, 90000, 120000, 180000, 240000, 360000, 480000, 540000};

// Offsets into the HT rate table of the two- and three-stream maximum (MCS 15 and 23 at
// 20 MHz, long guard interval) before the capability's bandwidth and guard-interval steps.
constexpr ULONG HT_MAX_TWO_STREAMS = 31;
constexpr ULONG HT_MAX_THREE_STREAMS = 87;
constexpr ULONG HT_TABLE_BASE = 16;            // MCS 0-15
constexpr ULONG HT_TABLE_BASE_HIGH = 64;       // MCS 16-23
constexpr ULONG HT_BW_STEP = 16;
constexpr ULONG HT_SGI_STEP = 32;
constexpr USHORT HT_CAP_LOW_BITS = 0x3;
constexpr ULONG HT_MCS_ONE_STREAM_TOP = 7;
constexpr ULONG HT_MCS_TWO_STREAM_TOP = 15;
constexpr ULONG HT_MCS_THREE_STREAM_TOP = 23;
constexpr ULONG VHT_MCS_REPORT = 7;
constexpr ULONG VHT_MCS_REPORT_E1F6 = 9;       // two receive paths on the E1F6 class

ULONG HtSpeed(ULONG index) { return index < HT_RATE_TABLE_SIZE ? HtRateTable.Entry[index] * LINK_SPEED_PER_RATE_UNIT : 0; }

// A VHT combination the table leaves out reads the entry below it.
ULONG VhtSpeed(const QXMPAdapter* pAd, ULONG bw, ULONG nss, ULONG sgi, ULONG mcs) {
    ULONG i = GetVhtRateTableIdx(pAd, bw, nss, sgi, mcs);
    if (i != 0 && VhtRateTable.Entry[i] == 0) --i;
    return VhtRateTable.Entry[i] * LINK_SPEED_PER_RATE_UNIT;
}

class LinkSpeed {
public:
    explicit LinkSpeed(QXMPAdapter* pAd)
        : pAd_(pAd),
          cap_(pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo),
          txPaths_(AntennaTxPaths(pAd->Chip.EepromSettings.AntennaWord)),
          rxPaths_(AntennaRxPaths(pAd->Chip.EepromSettings.AntennaWord)),
          vht_(pAd->Chip.Vht.StaVhtEnabled == 1),
          maxWord_(pAd->Rate.MaxHtPhy) {}

    ULONG Report(UCHAR mode) {
        const bool station = !QXMPAccessPointLike(pAd_);
        switch (mode) {
        case LINK_SPEED_REPORT_TX: return station ? StationOwnFrames() : AccessPointOwnFrames();
        case LINK_SPEED_REPORT_MAX: return station ? StationMaximum() : AccessPointMaximum(true);
        case LINK_SPEED_REPORT_RX: return station ? RateOf(pAd_->Data.RxData.LastRxDataPhyCfg) : AccessPointMaximum(false);
        default: return 0;
        }
    }

private:
    // The rate of one PHY word.
    ULONG RateOf(PhyCfg word) const {
        const ULONG mcs = READ_PHY_CFG_MCS(pAd_, &word);
        const ULONG bw = READ_PHY_CFG_BW(pAd_, &word);
        ULONG sgi = READ_PHY_CFG_SHORT_GI(pAd_, &word);
        switch (READ_PHY_CFG_MODE(pAd_, &word)) {
        case PHYCFG_MODE_CCK: return mcs < std::size(CCK_SPEED) ? CCK_SPEED[mcs] : LINK_SPEED_CCK_OTHER;
        case PHYCFG_MODE_OFDM: return mcs < std::size(OFDM_SPEED) ? OFDM_SPEED[mcs] : LINK_SPEED_CCK_OTHER;
        case PHYCFG_MODE_VHT: return VhtSpeed(pAd_, bw, READ_PHY_CFG_NSS(pAd_, &word), sgi, mcs);
        default:
            // The rate adaptation's low-traffic rule reports MCS 7 and 15 with the short GI.
            if (!vht_ && pAd_->Rate.RateReportSgiHint.Read() == 1 && (mcs == 7 || mcs == 15)) sgi = 1;
            return HtSpeed((mcs > 15 ? HT_TABLE_BASE_HIGH : HT_TABLE_BASE) + bw * HT_BW_STEP + sgi * HT_SGI_STEP + mcs);
        }
    }

    ULONG CapSteps() const { return (cap_ & HT_CAP_LOW_BITS) * HT_BW_STEP + ((cap_ & HT_CAP_SGI_40) ? HT_SGI_STEP : 0); }

    // The highest HT rate of the transmit paths; `otherwise` for a path count without one.
    ULONG HtMax(ULONG otherwise) const {
        switch (txPaths_) {
        case 1: return LINK_SPEED_150M;
        case 2: return HtSpeed(HT_MAX_TWO_STREAMS + CapSteps());
        case 3: return HtSpeed(HT_MAX_THREE_STREAMS + CapSteps());
        default: return otherwise;
        }
    }

    ULONG Legacy() const { return pAd_->Sta.Cfg.PhyMode == PHYMODE_B ? LINK_SPEED_11M : LINK_SPEED_54M; }

    bool LegacyCipherOnly() const {
        const ULONG cipher = pAd_->Security.Cfg.EncryptionStatus.Read();
        return pAd_->Rate.Cfg.ProhibitTkipOnHt != 0 && (cipher == ENCRYPTION_WEP_ENABLED || cipher == ENCRYPTION_TKIP_ENABLED);
    }

    // Boards without HT, and legacy ciphers where HT is kept off for them.
    bool Restricted() const {
        const ChipEepromSettings& ee = pAd_->Chip.EepromSettings;
        return ee.RfIcType == RF_IC_NO_HT || ee.EfuseBoardId == EFUSE_BOARD_ID_NO_HT || LegacyCipherOnly();
    }

    ULONG VhtMaximum(ULONG mcs) const {
        return VhtSpeed(pAd_, READ_PHY_CFG_BW(pAd_, &maxWord_), rxPaths_ == 2 ? 1 : 0, READ_PHY_CFG_SHORT_GI(pAd_, &maxWord_),
                        mcs);
    }

    // A connect not yet indicated reports the link's best instead of the current word.
    ULONG StationOwnFrames() const {
        const ULONG speed = RateOf(pAd_->Rate.Cfg.HtTxPhy);
        const StaSettings& cfg = pAd_->Sta.Cfg;
        const ULONG media = cfg.MediaState.Read();
        if (media == MEDIA_STATE_CONNECTED && media != cfg.MediaStateReported.Read())
            return Restricted() ? LINK_SPEED_108M : HtMax(speed);
        return speed;
    }

    ULONG AccessPointOwnFrames() const {
        if (Restricted() || (pAd_->Ap.OpMode.Read() == OP_MODE_SOFT_AP && pAd_->Sta.Cfg.PhyMode <= PHYMODE_G)) return Legacy();
        if (vht_) return VhtMaximum(VHT_MCS_REPORT);
        const ULONG top = txPaths_ == 1 ? HT_MCS_ONE_STREAM_TOP : txPaths_ == 3 ? HT_MCS_THREE_STREAM_TOP : HT_MCS_TWO_STREAM_TOP;
        const ULONG base = txPaths_ == 3 ? HT_TABLE_BASE_HIGH : HT_TABLE_BASE;
        return HtSpeed(base + CapSteps() + top);
    }

    // The maximum of the link; report mode 2 takes MCS 7 on every VHT chip.
    ULONG AccessPointMaximum(bool chipBest) const {
        if (!vht_) return HtMax(0);
        const bool nineOnE1F6 = chipBest && rxPaths_ == 2 && IS_E1F6_CLASS_CHIP(pAd_);
        return VhtMaximum(nineOnE1F6 ? VHT_MCS_REPORT_E1F6 : VHT_MCS_REPORT);
    }

    // HT maximum by the receive paths; `withWordSteps` adds the max word's bandwidth and GI.
    ULONG StationHtMaximum(bool withWordSteps) const {
        if (vht_) return VhtMaximum(VHT_MCS_REPORT);
        ULONG base = HT_TABLE_BASE;
        ULONG top = rxPaths_ >= 2 ? HT_MCS_TWO_STREAM_TOP : HT_MCS_ONE_STREAM_TOP;
        if (AsicChipId(pAd_->Chip.AsicVersionId) == CHIP_ID_C8F1 && rxPaths_ == 3) {
            base = HT_TABLE_BASE_HIGH;
            top = HT_MCS_THREE_STREAM_TOP;
        }
        if (withWordSteps)
            base += READ_PHY_CFG_BW(pAd_, &maxWord_) * HT_BW_STEP + READ_PHY_CFG_SHORT_GI(pAd_, &maxWord_) * HT_SGI_STEP;
        return HtSpeed(base + top);
    }

    ULONG StationMaximum() const {
        const bool joinedHt = pAd_->Sta.StaHtLink == 1;
        if (pAd_->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) {
            if (pAd_->Sta.Cfg.AdhocNMode != 0 && (joinedHt || pAd_->Sta.HtOperating != 0)) return StationHtMaximum(false);
            return StaAdhocPeersCckOnly(pAd_) ? LINK_SPEED_11M : LINK_SPEED_54M;
        }
        if (joinedHt) return StationHtMaximum(true);
        return pAd_->Rate.MaxTxRate < LEGACY_RATE_FIRST_OFDM ? LINK_SPEED_11M : LINK_SPEED_54M;
    }

    QXMPAdapter* pAd_;
    USHORT cap_;
    ULONG txPaths_;
    ULONG rxPaths_;
    bool vht_;
    PhyCfg maxWord_;
};

}  // namespace

ULONG OidLinkSpeed(QXMPAdapter* pAd) { return LinkSpeed(pAd).Report(pAd->Oid.Cfg.LinkSpeedReportMode); }

NDIS_STATUS OidQueryLinkSpeed(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    OidAnswerU32(answer, OidLinkSpeed(pAd));
    return NDIS_STATUS_SUCCESS;
}
