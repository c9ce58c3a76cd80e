// The access point's configuration set requests: SSID, channel and beacon period, wireless
// mode, HT mode, the access point's own record, transmit power, operation mode and the
// requests a station would act on that the access point accepts and ignores.
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/ap_channel_choice.h"
#include "driver/oid/ap_oid.h"
#include "driver/sta/scan/scan_channel_list.h"

namespace {

// Checks configuration set requests and hands those that need real work to the command thread.
// Handlers test the length before they read the argument, then store what can take effect at once
// and pass the caller's buffer on through Queue. The status of the enqueue is normally returned as
// it is, so a request may end as pending. Transmit power and ignored requests finish here without
// a command, and desired rates report success even if their command could not be queued.
constexpr ULONG SSID_RECORD_MAX = 36;
constexpr ULONG SSID_FULL_LEN = 32;
// Byte 32 is the ASCII space, so a single byte of 33 or more makes the name a real one.
constexpr UCHAR SSID_PRINTABLE_ABOVE = 32;
constexpr ULONG NETWORK_TYPE_FIRST = 1;
constexpr ULONG NETWORK_TYPE_LAST = 3;
constexpr ULONG DESIRED_RATES_LEN = 8;
constexpr ULONG CONFIGURATION_LEN = 32;
constexpr ULONG HT_PHY_MODE_LEN = 12;

NDIS_STATUS Queue(QXMPAdapter* pAd, InternalCmdCode code, const OidSetRequest* request) {
    return QXUSBEnqueueCmdFromNdis(pAd, code, TRUE, request->Buffer, request->Length);
}

// A 32-byte SSID of nothing but control characters and spaces names no network.
bool BlankFullSsid(const UCHAR* record) {
    // The caller must have checked for the full 36-byte record, since the loop reads up to byte
    // 35.
    if (GetLe32(record) != SSID_FULL_LEN) return false;
    for (ULONG i = 0; i < SSID_FULL_LEN; ++i)
        if (record[4 + i] > SSID_PRINTABLE_ABOVE) return false;
    return true;
}

UCHAR RandomChannel(QXMPAdapter* pAd, UCHAR previous) {
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    UCHAR channels[MAX_CHANNEL_LIST_ENTRIES];
    ULONG count = 0;
    {
        // The list is only read inside this block. The channel numbers are copied out, and the
        // access object is gone before ApAutoChannel chooses among them.
        ChannelListAccess access(pAd);
        count = access.Count();
        for (ULONG i = 0; i < count; ++i) channels[i] = access.List().Entry[i].Channel;
    }
    return ApAutoChannel(channels, count, pAd->Sta.Cfg.BandSelect, previous, static_cast<ULONGLONG>(now.QuadPart));
}

}  // namespace

// The argument is not looked at, so any length succeeds and APSetInformation reports it all as
// read.
NDIS_STATUS ApSetIgnored(QXMPAdapter*, OidSetRequest* request) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "0x%08x accepted and ignored by the access point", request->Oid);
    return NDIS_STATUS_SUCCESS;
}

// NDIS_802_11_SSID: SsidLength, then the SSID; the command thread stores it and restarts.
NDIS_STATUS ApSetSsid(QXMPAdapter* pAd, OidSetRequest* request) {
    // 36 is the 4-byte length plus an SSID of 32 bytes.
    if (request->Length > SSID_RECORD_MAX) return NDIS_STATUS_INVALID_LENGTH;
    if (request->Oid == OID_802_11_SSID) {
        if (pAd->Ap.OidCfg.IsVistaOrLater == 0) return NDIS_STATUS_NOT_SUPPORTED;
        // Reported as success with nothing queued, so the current SSID stays in use. This test and
        // the one above apply to the standard OID only.
        if (request->Length == SSID_RECORD_MAX && BlankFullSsid(SetArgBytes(request))) return NDIS_STATUS_SUCCESS;
    }
    return Queue(pAd, OID_802_11_SSID, request);
}

NDIS_STATUS ApSetNetworkType(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != 4) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG type = SetArgU32(request);
    // Types 1 to 3 pass; 0 and 4 are refused before anything is queued.
    if (type < NETWORK_TYPE_FIRST || type > NETWORK_TYPE_LAST) return NDIS_STATUS_INVALID_DATA;
    return Queue(pAd, OID_802_11_NETWORK_TYPE_IN_USE, request);
}

NDIS_STATUS ApSetDesiredRates(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != DESIRED_RATES_LEN) return NDIS_STATUS_INVALID_LENGTH;
    // The command gets its eight bytes through the internal queue call, and the request completes
    // now whatever the outcome; a failed enqueue is only traced.
    if (QXUSBEnqueueInternalCmd(pAd, INTCMD_UPDATE_TX_RATES, request->Buffer, DESIRED_RATES_LEN) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "desired rates not queued");
    return NDIS_STATUS_SUCCESS;
}

// NDIS_802_11_CONFIGURATION: Length, BeaconPeriod, ATIMWindow, DSConfig (kHz; 0 = choose).
NDIS_STATUS ApSetConfiguration(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != CONFIGURATION_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const UCHAR* b = SetArgBytes(request);
    StaSettings& sta = pAd->Sta.Cfg;
    // Read before the channel is overwritten below, because RandomChannel needs the channel that
    // was in use.
    const UCHAR previous = sta.Channel.Read();
    const ULONG frequency = GetLe32(b + 12);
    sta.BeaconPeriod = static_cast<USHORT>(GetLe32(b + 4));
    const UCHAR channel = ApChannelOfFrequency(frequency);
    sta.Channel.Write(channel);
    sta.CentralChannel = channel;
    // The HT operation element must name the same primary channel as the settings above.
    pAd->Mlme.Cfg.HtOperation[HT_OP_PRIMARY_CHANNEL_BYTE] = channel;
    const NDIS_STATUS status = Queue(pAd, OID_802_11_CONFIGURATION, request);
    if (frequency == 0) sta.Channel.Write(RandomChannel(pAd, previous));
    return status;
}

// A u32 wireless mode; a change goes to the command thread.
NDIS_STATUS ApSetPhyMode(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < 4) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG mode = SetArgU32(request);
    // Asking for the mode already in use queues no command.
    if (mode == pAd->Sta.Cfg.PhyMode) return NDIS_STATUS_SUCCESS;
    // Kept apart from the mode in use: AfterEncryptionChange goes back to this one when the
    // encryption no longer rules out HT.
    pAd->Ap.OidCfg.DesiredPhyMode = static_cast<UCHAR>(mode);
    return Queue(pAd, OID_QX_PHY_MODE_SET, request);
}

NDIS_STATUS ApSetHtPhyMode(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != HT_PHY_MODE_LEN) return NDIS_STATUS_INVALID_LENGTH;
    // Queued under the OID it came with, not under one fixed code.
    return Queue(pAd, request->Oid, request);
}

NDIS_STATUS ApSetApConfig(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != AP_CONFIG_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    return Queue(pAd, OID_QX_AP_CONFIG, request);
}

NDIS_STATUS ApSetTxPowerPercent(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != 4) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG percent = SetArgU32(request);
    // Values above the maximum are lowered to it instead of being refused.
    pAd->Radio.Cfg.TxPowerPercentage = percent > TX_POWER_PERCENT_MAX ? TX_POWER_PERCENT_MAX : percent;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ApSetOpMode(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != 4) return NDIS_STATUS_INVALID_LENGTH;
    // Stored before the command runs, so QueryOpMode reports the new mode at once. Only the low
    // byte is kept: 0x101 is stored as 1.
    pAd->Ap.OpMode.Write(static_cast<UCHAR>(SetArgU32(request)));
    return Queue(pAd, OID_QX_OP_MODE_SET, request);
}
