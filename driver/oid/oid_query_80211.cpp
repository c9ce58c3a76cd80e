// The standard 802.11 objects the query front answers from adapter memory: authentication
// mode, privacy filter, encryption status, network types, transmit power, thresholds,
// antennas and the configuration record.
#include <cstddef>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_id.h"
#include "driver/include/ieee80211.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_query_handlers.h"

namespace {

// NDIS network types.
constexpr ULONG NETWORK_TYPE_DS = 1;
constexpr ULONG NETWORK_TYPE_OFDM5 = 2;
constexpr ULONG NETWORK_TYPE_OFDM24 = 3;
constexpr ULONG NUMBER_OF_ANTENNAS = 2;

// RF IC codes of dual-band boards.
constexpr UCHAR DUAL_BAND_RF_IC[] = {2, 4, 9};
// These chips count as dual-band whatever RF IC code the EEPROM holds.
constexpr USHORT DUAL_BAND_CHIPS[] = {CHIP_ID_C8F1, CHIP_ID_C8D3, CHIP_ID_D6BC, CHIP_ID_E1B3, CHIP_ID_E1D9,
                                      CHIP_ID_E1F6, CHIP_ID_E1B5, CHIP_ID_E1A8, CHIP_ID_E1C7};

// The soft access point's compatible answers use the configuration utility's own numbering.
struct Translation {
    ULONG From;
    ULONG To;
};
// A mode without a row here is reported unchanged.
constexpr Translation SOFT_AP_AUTH_MODES[] = {
    {0, 1}, {1, 2}, {2, 0x80000004}, {9, 0x80000001}, {8, 0x80000000},
};
// Unlike the authentication table, a status without a row here is reported as 0.
constexpr Translation SOFT_AP_ENCRYPTIONS[] = {
    {1, 0}, {0, 0x101}, {4, 2}, {6, 4}, {8, 0x80000000},
};

// The 5 GHz channels reported by their frequency; any other channel above 14 reports 2412 MHz.
constexpr UCHAR CHANNELS_5G[] = {34,  36,  38,  40,  42,  44,  46,  48,  52,  56,  60,  64,  100, 104, 108, 112,
                                 116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161, 165, 167, 169, 171, 173};
// This equals the frequency of channel 1: (2407 + 5) * 1000.
constexpr ULONG DEFAULT_CHANNEL_KHZ = 2412000;

// NDIS_802_11_CONFIGURATION: Length, BeaconPeriod, ATIMWindow, DSConfig, then the 16-byte
// FHConfig, all u32.
constexpr ULONG CONFIGURATION_LEN = 32;

NDIS_STATUS AnswerULong(OidAnswer* answer, ULONG value) {
    OidAnswerU32(answer, value);
    return NDIS_STATUS_SUCCESS;
}

// Taking the array by reference lets N be deduced, so the tables above can grow without a separate
// count.
template <class T, std::size_t N>
bool Listed(const T (&list)[N], ULONG value) {
    for (const auto& v : list)
        if (v == value) return true;
    return false;
}

bool SoftAp(const QXMPAdapter* pAd) { return pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP; }

// The role alone is not enough: a group-owner role counts only while discovery is not disabled.
bool P2pGroupOwner(const QXMPAdapter* pAd) {
    return pAd->P2p.P2pDiscoveryState != P2P_DISABLE && pAd->P2p.P2pRole == P2P_ROLE_GO;
}

}  // namespace

ULONG OidChannelFrequencyKhz(UCHAR channel) {
    // Channels lie 5 MHz apart from a base of 2407 MHz: channel 6 gives 2437 MHz, returned as
    // 2437000. Channel 14 does not follow this spacing and has its own constant below.
    if (channel >= 1 && channel < LAST_2G_CHANNEL) return (2407 + 5 * ULONG(channel)) * 1000;
    if (channel == LAST_2G_CHANNEL) return CHANNEL_14_KHZ;
    // The 5 GHz base is 5000 MHz: channel 36 gives 5180 MHz, returned as 5180000.
    if (Listed(CHANNELS_5G, channel)) return (5000 + 5 * ULONG(channel)) * 1000;
    // Reached by channel 0 and by unlisted numbers such as 50.
    return DEFAULT_CHANNEL_KHZ;
}

// Only the private code on a soft access point gets the translated numbering; the standard code
// reports the stored mode.
NDIS_STATUS OidQueryAuthenticationMode(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    ULONG mode = pAd->Security.Cfg.AuthMode;
    if (request->Oid == OID_QXC_AUTHENTICATION_MODE && SoftAp(pAd))
        for (const Translation& t : SOFT_AP_AUTH_MODES)
            if (t.From == mode) {
                // The loop compares against the variable it changes, so it must stop here. Without
                // the break, mode 0 would become 1, then match the next row and become 2, and then
                // 0x80000004.
                mode = t.To;
                break;
            }
    return AnswerULong(answer, mode);
}

NDIS_STATUS OidQueryPrivacyFilter(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Security.PrivacyFilter);
}

// Disabled without any shared key reads as "key absent"; a pairwise cipher whose port is not
// secured yet reads as its key-absent value (not for a Wi-Fi Direct group owner).
NDIS_STATUS OidQueryEncryptionStatus(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    const SecuritySettings& sec = pAd->Security.Cfg;
    ULONG status = sec.EncryptionStatus.Read();
    bool anyKey = false;
    // One key slot with a non-zero length is enough.
    for (const CipherKey& key : sec.SharedKey) anyKey = anyKey || key.KeyLen != 0;
    // Tested before the group-owner case, so a group owner without shared keys also reads as key
    // absent.
    if (status == ENCRYPTION_DISABLED && !anyKey) {
        status = ENCRYPTION_WEP_KEY_ABSENT;
    } else if (P2pGroupOwner(pAd)) {
        // Returns before the translation below, so a group owner's status keeps the driver's
        // numbering under every code.
        return AnswerULong(answer, status);
    } else if (sec.PortSecured.Read() == PORT_NOT_SECURED) {
        // Only TKIP and AES have a key-absent form here; any other status passes through while the
        // port is not secured.
        if (status == ENCRYPTION_TKIP_ENABLED) status = ENCRYPTION_TKIP_KEY_ABSENT;
        else if (status == ENCRYPTION_AES_ENABLED) status = ENCRYPTION_AES_KEY_ABSENT;
    }
    // The key-absent adjustment above comes first, so the table is searched with the adjusted
    // status.
    if (request->Oid == OID_QXC_WEP_STATUS && SoftAp(pAd)) {
        ULONG translated = 0;
        // Matching against the untouched status keeps a translated value from matching a later
        // row, so no break is needed.
        for (const Translation& t : SOFT_AP_ENCRYPTIONS)
            if (t.From == status) translated = t.To;
        status = translated;
    }
    return AnswerULong(answer, status);
}

// DS and OFDM 2.4 GHz, plus OFDM 5 GHz on dual-band boards.
NDIS_STATUS OidQueryNetworkTypesSupported(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const USHORT chip = AsicChipId(pAd->Chip.AsicVersionId);
    // Any one of the three signs marks a dual-band board, but the two chips excluded at the end
    // override them all.
    const bool dualBand = (Listed(DUAL_BAND_RF_IC, pAd->Chip.EepromSettings.RfIcType) || Listed(DUAL_BAND_CHIPS, chip) ||
                           pAd->Usb.Device.UsbProductId == USB_PRODUCT_ID_E100) &&
                          chip != CHIP_ID_D4B8 && chip != CHIP_ID_D4BC;
    // The first word is the number of types that follow. OFDM 5 GHz stands last so that a
    // single-band answer can simply stop before it: 2, 1, 3 in 12 bytes, against 3, 1, 3, 2 in 16
    // bytes for dual-band.
    const ULONG types[] = {dualBand ? 3u : 2u, NETWORK_TYPE_DS, NETWORK_TYPE_OFDM24, NETWORK_TYPE_OFDM5};
    const ULONG words = dualBand ? 4 : 3;
    if (OidAnswerTakePool(answer, words * sizeof(ULONG), QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    for (ULONG i = 0; i < words; ++i) PutLe32(static_cast<PUCHAR>(answer->Pool) + 4 * i, types[i]);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidQueryNetworkTypeInUse(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    // Decided by the channel alone, so DS is never reported as in use, even though it is listed as
    // supported.
    return AnswerULong(answer, pAd->Sta.Cfg.Channel.Read() <= LAST_2G_CHANNEL ? NETWORK_TYPE_OFDM24 : NETWORK_TYPE_OFDM5);
}

NDIS_STATUS OidQueryTxPowerLevel(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Radio.Cfg.TxPowerPercentage);
}

NDIS_STATUS OidQueryFragmentationThreshold(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Data.Cfg.FragThreshold);
}

NDIS_STATUS OidQueryRtsThreshold(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Data.Cfg.RtsThreshold);
}

NDIS_STATUS OidQueryNumberOfAntennas(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, NUMBER_OF_ANTENNAS);
}

// Serves both the receive and the transmit antenna object with the same fixed index.
NDIS_STATUS OidQueryAntennaSelected(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, 0);
}

NDIS_STATUS OidQueryConfiguration(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    if (OidAnswerTakePool(answer, CONFIGURATION_LEN, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    // The pointer is taken only after the pool request has succeeded, since the record is built in
    // that buffer.
    const PUCHAR record = static_cast<PUCHAR>(answer->Pool);
    // The record states its own full length, 32 bytes: four u32 fields plus the 16-byte FHConfig.
    PutLe32(record, CONFIGURATION_LEN);
    PutLe32(record + 4, pAd->Sta.Cfg.BeaconPeriod);
    PutLe32(record + 8, pAd->Sta.CurrentLinkParams.AtimWin);
    // DSConfig carries a frequency in kHz, not a channel number: channel 1 is written as 2412000.
    PutLe32(record + 12, OidChannelFrequencyKhz(pAd->Sta.Cfg.Channel.Read()));
    return NDIS_STATUS_SUCCESS;
}
