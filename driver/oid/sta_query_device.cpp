// Vendor queries of the device's own state, answered from adapter memory: radio switch, the
// station configuration record, register and status words, U-APSD and power save, USB speed,
// frame counters, antenna paths, the scan SSID filter and the hardware mode code.
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/sta_query_station.h"

namespace {

constexpr UCHAR BBP_GAIN_REGISTER = 17;   // its shadow is what the BBP_R17 query reports
constexpr ULONG ANTENNA_PATH_BITS = ANTENNA_RX_PATH_MASK | ANTENNA_TX_PATH_MASK;

NDIS_STATUS AnswerULong(OidAnswer* answer, ULONG value) {
    OidAnswerU32(answer, value);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS StaQueryRadio(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Lifecycle.Cfg.SwRadioOn);
}

// Exactly 32 bytes: the settings the HT-bandwidth set stores, as StaConfigRecord.
NDIS_STATUS StaQueryHtBandwidth(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (request->Length != sizeof(StaConfigRecord)) return NDIS_STATUS_INVALID_LENGTH;
    if (OidAnswerTakePool(answer, sizeof(StaConfigRecord), QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    const ApThreadSettings& ap = pAd->Ap.Thread;
    StaConfigRecord record{};
    record.ShortSlot = ap.ShortSlotEnabled;
    record.PeerBeaconSetting = ap.PeerBeaconSetting;
    record.SlotFlag = ap.SlotByte;
    record.AdhocMode = pAd->Sta.Cfg.AdhocMode;
    record.HwRadioOn = pAd->Lifecycle.Cfg.HwRadioOn == 1 ? 1 : 0;
    record.TestConnection = pAd->Cmd.CmdThread.MonitorModeOn.Read() == 1 ? 1 : 0;
    NdisMoveMemory(answer->Pool, &record, sizeof(record));
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaQueryBbpR17(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Usb.Regs.BbpShadow[BBP_GAIN_REGISTER].Read());
}

NDIS_STATUS StaQueryConnectionStatus(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Oid.Cfg.RadioStatusCode);
}

NDIS_STATUS StaQueryOpMode(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Ap.OpMode.Read());
}

NDIS_STATUS StaQueryUapsd(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const StaSettings& cfg = pAd->Sta.Cfg;
    ULONG word = pAd->Ext.ApsdCapable != 0 ? 1 : 0;
    for (ULONG ac = 0; ac < 4; ++ac)
        if (cfg.ApsdAc[ac] != 0) word |= 1u << (UAPSD_ANSWER_AC_SHIFT + ac);
    word |= (cfg.MaxSpLength & UAPSD_MAX_SP_MASK) << UAPSD_ANSWER_MAX_SP_SHIFT;
    return AnswerULong(answer, word);
}

// The power-save state the transmit path marks frames with.
NDIS_STATUS StaQueryPsm(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Mlme.Psm.Read());
}

// The USB version code the device descriptor gave (1, 2 or 3); anything else reads 0.
NDIS_STATUS StaQueryUsbSpeed(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const USHORT code = pAd->Usb.Device.UsbVersionClass;
    return AnswerULong(answer, code >= 1 && code <= USB_VERSION_CLASS_3 ? code : 0);
}

// Frames received and sent since the last counter reset or link down.
NDIS_STATUS StaQueryRxFrameCount(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const DataPathBlock& d = pAd->Data;
    return AnswerULong(answer, d.RxDataFrameCount.Read() - d.RxFrameCountMark.Read());
}

NDIS_STATUS StaQueryTxFrameCount(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const DataPathBlock& d = pAd->Data;
    return AnswerULong(answer, d.CompletedSendCount.Read() - d.TxFrameCountMark.Read());
}

// Receive paths (bits 0-3) and transmit paths (bits 4-7) of the antenna word.
NDIS_STATUS StaQueryAntennaConfig(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Chip.EepromSettings.AntennaWord & ANTENNA_PATH_BITS);
}

// Exactly 36 bytes: u32 length and the SSID while the filter is on, else all zero.
NDIS_STATUS StaQueryScanSsidFilter(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (request->Length != SCAN_SSID_FILTER_ANSWER_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (OidAnswerTakePool(answer, SCAN_SSID_FILTER_ANSWER_LEN, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    const PUCHAR record = static_cast<PUCHAR>(answer->Pool);
    const JoinSsidFilterRecord& filter = pAd->Sta.Beacon.JoinSsidFilter;
    if (filter.Enabled != 0) {
        const ULONG length = filter.SsidLen <= MAX_SSID_LEN ? filter.SsidLen : MAX_SSID_LEN;
        PutLe32(record, length);
        NdisMoveMemory(record + sizeof(ULONG), filter.Ssid, length);
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaQueryHwModeCode(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    return AnswerULong(answer, pAd->Lifecycle.Cfg.HwModeCode);
}
