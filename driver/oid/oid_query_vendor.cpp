// The vendor objects of the configuration utility that report one setting or version:
// preamble, country region, wireless mode, tuned channel, EEPROM and firmware versions, the
// link state, the hardware version and the chip capability.
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_query_handlers.h"

namespace {

// Reports single adapter settings as one u32 through AnswerULong, and builds the hardware version
// word and the capability record. The last two handlers check the caller's length first; on a
// refusal they write BytesNeeded themselves and set Direct, so the query tail is skipped. The
// actual values come from OidQueryHwVersion and OidQueryHwChipCapability, which know nothing of
// the answer record.
constexpr ULONG HW_CAPABILITY_RECORD_TAG = 1;     // first u32 of the capability record
constexpr ULONG HW_CAPABILITY_VHT = 0x1;
constexpr ULONG HW_CAPABILITY_FIELD = 1u << 1;    // bits 1-8 hold the value 1

NDIS_STATUS AnswerULong(OidAnswer* answer, ULONG value) {
    OidAnswerU32(answer, value);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

// Packs one generation per byte, MacGen lowest: 1, 2, 3, 4 gives 0x04030201. The casts come before
// the shifts so that a TxPowerGen of 0x80 or more cannot shift into the sign bit of an int.
ULONG OidQueryHwVersion(const QXMPAdapter* pAd) {
    const HwVersionRecord& v = pAd->Chip.HwVersion;
    return ULONG(v.MacGen) | ULONG(v.BbpGen) << 8 | ULONG(v.RfGen) << 16 | ULONG(v.TxPowerGen) << 24;
}

// Sets needed on success too. A short length returns FALSE with the buffer untouched.
BOOLEAN OidQueryHwChipCapability(const QXMPAdapter* pAd, PVOID buffer, ULONG length, PULONG needed) {
    *needed = HW_CHIP_CAPABILITY_LEN;
    if (length < HW_CHIP_CAPABILITY_LEN) return FALSE;
    const PUCHAR record = static_cast<PUCHAR>(buffer);
    PutLe32(record, HW_CAPABILITY_RECORD_TAG);
    // The second word is read before it is written, so bits already in the buffer survive and the
    // caller must have initialised it. From a zeroed record the result is 0x2, or 0x3 with VHT
    // enabled.
    ULONG word = GetLe32(record + 4) | HW_CAPABILITY_FIELD;
    if (pAd->Chip.Vht.StaVhtEnabled == 1) word |= HW_CAPABILITY_VHT;
    PutLe32(record + 4, word);
    return TRUE;
}

NDIS_STATUS OidQueryTxPreamble(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Data.Cfg.TxPreamble);
}

NDIS_STATUS OidQueryCountryRegion(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const StaSettings& cfg = pAd->Sta.Cfg;
    // The A-band region sits one byte above the other: regions 7 and 5 contribute 0x0705, ORed
    // with the base.
    return AnswerULong(answer, COUNTRY_REGION_ANSWER_BASE | ULONG(cfg.CountryRegionABand) << 8 | cfg.CountryRegion);
}

NDIS_STATUS OidQueryPhyMode(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Sta.Cfg.PhyMode);
}

NDIS_STATUS OidQueryTunedChannel(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Radio.TunedChannel.Read());
}

NDIS_STATUS OidQueryEepromVersion(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Chip.EepromSettings.EepromVersion);
}

NDIS_STATUS OidQueryFirmwareVersion(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Chip.Fw.FirmwareVersion);
}

NDIS_STATUS OidQueryMediaConnected(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    // Reduced to 0 or 1, so the caller does not see the flag's bit position.
    return AnswerULong(answer, (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) ? 1 : 0);
}

// Exactly 4 bytes.
NDIS_STATUS OidQueryHwVersionObject(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (request->Length != sizeof(ULONG)) {
        answer->Direct = TRUE;
        *request->BytesNeeded = sizeof(ULONG);
        return NDIS_STATUS_INVALID_LENGTH;
    }
    return AnswerULong(answer, OidQueryHwVersion(pAd));
}

// At least 8 bytes, built in a zeroed record.
NDIS_STATUS OidQueryHwChipCapabilityObject(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    ULONG needed = 0;
    // Checked before any pool is taken. A longer buffer is accepted, but the record stays
    // HW_CHIP_CAPABILITY_LEN bytes.
    if (request->Length < HW_CHIP_CAPABILITY_LEN) {
        answer->Direct = TRUE;
        *request->BytesNeeded = HW_CHIP_CAPABILITY_LEN;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    if (OidAnswerTakePool(answer, HW_CHIP_CAPABILITY_LEN, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    // The result can be ignored: the length passed is exactly the one required, so the length
    // check cannot fail.
    OidQueryHwChipCapability(pAd, answer->Pool, HW_CHIP_CAPABILITY_LEN, &needed);
    return NDIS_STATUS_SUCCESS;
}
