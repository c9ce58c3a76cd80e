// The vendor records the query front builds from adapter memory: the HT and block-ack
// configuration, the PHY settings towards the access point and the security pair.
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/phy_mode.h"
#include "driver/oid/ht_vht_config.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_query_handlers.h"

namespace {

// Fills fixed-layout byte records from adapter memory. Each query handler takes its record through
// RecordAnswer, gives up with NDIS_STATUS_RESOURCES when that returns null, and then stores fields
// at fixed offsets. The u32 fields go through PutLe32, so their byte order does not depend on the
// host; the other fields are single bytes. The record stays in the answer's Pool, which the query
// tail releases, so no handler frees it.
constexpr ULONG HT_CAP_SMPS_SHIFT = 2;           // HT capability information: SM power save, 2 bits
constexpr ULONG HT_CAP_SMPS_MASK = 0x3;
constexpr ULONG HT_CAP_DELAYED_BA_BIT = 10;
constexpr ULONG HT_CAP_AMSDU_BIT = 11;

UCHAR Bit(ULONG word, ULONG bit) { return static_cast<UCHAR>((word >> bit) & 1); }

// A zeroed answer record of `length` bytes; null when no memory is available.
PUCHAR RecordAnswer(OidAnswer* answer, ULONG length) {
    if (OidAnswerTakePool(answer, length, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS) return nullptr;
    return static_cast<PUCHAR>(answer->Pool);
}

}  // namespace

// Writes all eight bytes, so the buffer may hold anything beforehand. Byte 4 comes from the own
// capability word, bytes 5 and 6 from HtCapability2, and the rest from the block-ack word.
void OidBuildHtConfigRecord(const QXMPAdapter* pAd, UCHAR record[HT_CONFIG_RECORD_LEN]) {
    const ULONG ba = pAd->Mlme.Cfg.HtBaConfig;
    const ULONG own = pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo;
    const ULONG active = pAd->Mlme.Cfg.HtCapability2.HtCapInfo;
    record[0] = static_cast<UCHAR>(ba & BA_CAP_RX_WIN_MASK);
    record[1] = static_cast<UCHAR>((ba & BA_CAP_TX_WIN_MASK) >> BA_CAP_TX_WIN_SHIFT);
    record[2] = static_cast<UCHAR>((ba & BA_CAP_POLICY_MASK) >> BA_CAP_POLICY_SHIFT);
    record[3] = static_cast<UCHAR>((ba & BA_CAP_MPDU_DENSITY_MASK) >> BA_CAP_MPDU_DENSITY_SHIFT);
    record[4] = Bit(own, HT_CAP_DELAYED_BA_BIT);
    record[5] = Bit(active, HT_CAP_AMSDU_BIT);
    // Keeps two bits: a capability word of 0x000C gives 3.
    record[6] = static_cast<UCHAR>((active >> HT_CAP_SMPS_SHIFT) & HT_CAP_SMPS_MASK);
    record[7] = (ba & BA_CAP_AUTO_BA) ? 1 : 0;
}

NDIS_STATUS OidQueryHtConfig(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const PUCHAR record = RecordAnswer(answer, HT_CONFIG_RECORD_LEN);
    if (record == nullptr) return NDIS_STATUS_RESOURCES;
    OidBuildHtConfigRecord(pAd, record);
    return NDIS_STATUS_SUCCESS;
}

// The settings of the access point's entry (entry 1 in station operation).
NDIS_STATUS OidQueryPhyConfigFields(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const PUCHAR record = RecordAnswer(answer, PHY_CONFIG_FIELDS_RECORD_LEN);
    if (record == nullptr) return NDIS_STATUS_RESOURCES;
    const PhyCfg* phy = &pAd->Ap.MacTab.Content[STATION_AP_WCID].HTPhyMode;
    const UCHAR phyMode = pAd->Sta.Cfg.PhyMode;
    // Covers bytes 0 to 3. Byte 4 is not written below and keeps the zero the record started with.
    PutLe32(record, phyMode);
    record[5] = static_cast<UCHAR>(READ_PHY_CFG_MODE(pAd, phy));
    // Equal channels also report above. Central 38 with channel 40 gives below, with channel 36
    // above.
    record[6] = pAd->Sta.Cfg.CentralChannel < pAd->Sta.Cfg.Channel.Read() ? EXT_CHANNEL_BELOW : EXT_CHANNEL_ABOVE;
    ULONG mcs = READ_PHY_CFG_MCS(pAd, phy);
    // In these two modes the byte carries the stream field in its high nibble: MCS 9 with a field
    // of 1 gives 0x19. Other modes report the MCS value unpacked.
    if (phyMode == PHYMODE_A_B_G_N_AC || phyMode == PHYMODE_A_N_AC)
        mcs = (mcs & 0x0F) | (READ_PHY_CFG_NSS(pAd, phy) << 4);
    record[7] = static_cast<UCHAR>(mcs);
    record[8] = static_cast<UCHAR>(READ_PHY_CFG_BW(pAd, phy));
    record[9] = static_cast<UCHAR>(READ_PHY_CFG_STBC(pAd, phy));
    record[10] = static_cast<UCHAR>(READ_PHY_CFG_SHORT_GI(pAd, phy));
    record[11] = pAd->Sta.Cfg.CentralChannel;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidQuerySecurityMode(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const PUCHAR record = RecordAnswer(answer, SECURITY_MODE_RECORD_LEN);
    if (record == nullptr) return NDIS_STATUS_RESOURCES;
    PutLe32(record, pAd->Security.Cfg.AuthMode);
    PutLe32(record + 4, pAd->Security.Cfg.EncryptionStatus.Read());
    return NDIS_STATUS_SUCCESS;
}
