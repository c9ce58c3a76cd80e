// The HT and 20/40 coexistence test commands of DebugCmdBase+0xC (older MAC map), chosen by the
// low byte of Value: coexistence frames and scans, the CoexTestFlags switches, the test MCS set,
// block-ack and acknowledgement settings, the channel-width test, and a link down with
// re-initialisation that applies the stream forcing. Every command but an interrupted link down
// ends by setting the advertised receive STBC from the receive paths and the no-RX-STBC switch.
#include "driver/oid/debug_actions.h"

#include "driver/chip/asic_init.h"
#include "driver/chip/radio_power.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_delay.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/coex_test_flags.h"
#include "driver/include/ht_cap_record.h"
#include "driver/include/ht_elements.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/sta/auth/assoc_machine.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/link/coexistence.h"
#include "driver/sta/link/ht_action.h"
#include "driver/sta/link/link_down.h"
#include "driver/sta/scan/scan_engine.h"
#include "driver/sta/scan/scan_state.h"
#include "driver/sta/upkeep/upkeep.h"
#include "driver/usb/register_access.h"

namespace {

constexpr UCHAR SUB_COEXIST_SCAN = 0x11;
constexpr UCHAR SUB_COEXIST_WORD = 0x12;
constexpr UCHAR SUB_TEST_FLAGS = 0x13;
constexpr UCHAR SUB_COEXIST_FRAME_FIRST = 0x16;   // 0x16-0x19: one information override each
constexpr UCHAR SUB_COEXIST_FRAME_LAST = 0x19;
constexpr UCHAR SUB_NO_RX_STBC_ON = 0x1A;
constexpr UCHAR SUB_NO_RX_STBC_OFF = 0x1B;
constexpr UCHAR SUB_NOTIFY_WIDTH_20 = 0x1C;
constexpr UCHAR SUB_NOTIFY_WIDTH_ANY = 0x1D;
constexpr UCHAR SUB_ACK_POLICY = 0x1E;
constexpr UCHAR SUB_RDG = 0x20;
constexpr UCHAR SUB_BA_WINDOWS = 0x21;
constexpr UCHAR SUB_TXWI_BA_LIMIT = 0x22;
constexpr UCHAR SUB_CHANNEL_WIDTH = 0x23;
constexpr UCHAR SUB_MAC_134C_BIT30 = 0x24;
constexpr UCHAR SUB_TEST_CHANNEL_REPORT = 0x25;
constexpr UCHAR SUB_MCS_SET = 0x26;
constexpr UCHAR SUB_MCS_SET_ADD = 0x27;
constexpr UCHAR SUB_MCS_SET_OFF = 0x28;
constexpr UCHAR SUB_NO_MCS32_ON = 0x2C;
constexpr UCHAR SUB_NO_MCS32_OFF = 0x2D;
constexpr UCHAR SUB_RELINK_FIRST = 0x2E;          // 0x2E-0x30: one, two or three streams
constexpr UCHAR SUB_RELINK_LAST = 0x30;
constexpr UCHAR SUB_COEXIST_MGMT_ON = 0x31;
constexpr UCHAR SUB_COEXIST_MGMT_OFF = 0x32;
constexpr UCHAR SUB_MCS_ONE_STREAM_FIRST = 0x33;  // 0x33-0x35: MCS 0-7, 8-15, 16-23 only
constexpr UCHAR SUB_MCS_ONE_STREAM_LAST = 0x35;
constexpr UCHAR SUB_MCS_SET_PAUSE = 0x36;
constexpr UCHAR SUB_SHORT_GI_ON = 0x37;
constexpr UCHAR SUB_SHORT_GI_OFF = 0x38;
constexpr UCHAR SUB_GREENFIELD_ON = 0x39;
constexpr UCHAR SUB_GREENFIELD_OFF = 0x3A;

constexpr ULONG ACK_POLICY_SHIFT = 5;
constexpr USHORT MAC_TX_RDG_CONTROL = 0x134C;
constexpr ULONG MAC_134C_BIT30 = 1u << 30;
constexpr USHORT REASON_DISASSOC_LEAVING = 8;
constexpr ULONG RELINK_SETTLE_US = 400000;
constexpr UCHAR SECONDARY_BELOW = 3;
constexpr UCHAR SECONDARY_ABOVE = 1;
constexpr UCHAR LOWEST_CHANNEL_BELOW = 3;   // a lower secondary needs a channel above 2
constexpr ULONG ANTENNA_RX_PATHS = 0x000F;
constexpr ULONG RX_STBC_ONE_STREAM = 1;

UCHAR Byte(ULONG value, ULONG n) { return static_cast<UCHAR>(value >> (8 * n)); }

bool Linked(QXMPAdapter* pAd) { return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0; }

void SetTest(QXMPAdapter* pAd, ULONG bits, bool on) {
    if (on)
        pAd->Mlme.Cfg.CoexTestFlags.Or(bits);
    else
        pAd->Mlme.Cfg.CoexTestFlags.And(~bits);
}

void SetHtBaConfig(QXMPAdapter* pAd, ULONG bits, bool on) {
    ULONG& word = pAd->Mlme.Cfg.HtBaConfig;
    word = on ? word | bits : word & ~bits;
}

// The access point is asked to scan the 2.4 GHz channels for 20/40 coexistence; the MLME
// thread runs the scan (it owns the coexistence list the scan fills).
void CoexistenceScan(QXMPAdapter* pAd) {
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_BSS_COEXIST_2040);
    MarkBgChannelsFlag(pAd);
    MlmeScanReq request{};
    ScanParmFill(pAd, &request, nullptr, 0, BSS_TYPE_ANY, SCAN_ACTIVE_2G_ONLY);
    if (!MlmeEnqueue(pAd, MACHINE_SYNC, SYNC_MSG_MLME_SCAN_REQ, sizeof(request), &request)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "debug coexistence scan not queued");
        return;
    }
    SetCntlState(pAd, CNTL_WAIT_OID_LIST_SCAN);
    pAd->Mlme.Cfg.CoexistInfo = static_cast<UCHAR>(pAd->Mlme.Cfg.CoexistInfo | COEXIST_INFO_REQUEST);
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
}

// One coexistence frame with a test bit held set while it is built.
void CoexistFrameWith(QXMPAdapter* pAd, ULONG bit, UCHAR withReport) {
    SetTest(pAd, bit, true);
    Send2040CoexistAction(pAd, STATION_AP_WCID, withReport);
    SetTest(pAd, bit, false);
}

// b1 0: back to 20 MHz on the configured channel. b1 1: 40 MHz with the secondary channel of
// b2 (3 below, 1 above); a lower secondary needs a channel above 2.
void ChannelWidthTest(QXMPAdapter* pAd, ULONG value) {
    SetTest(pAd, COEX_TEST_FREEZE_WIDTH, Byte(value, 3) != 0);
    PhyCfg* ap = &pAd->Ap.MacTab.Content[STATION_AP_WCID].HTPhyMode;
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
    const UCHAR wide = Byte(value, 1);
    const UCHAR secondary = Byte(value, 2);
    if (wide == 0) {
        pAd->Sta.Cfg.CentralChannel = channel;
        WRITE_PHY_CFG_BW(pAd, ap, PHY_BW_20);
        CntlChannelWidth(pAd, channel, channel, PHY_BW_20, 0);
        return;
    }
    if (wide != 1) return;
    UCHAR central = 0;
    if (channel >= LOWEST_CHANNEL_BELOW && secondary == SECONDARY_BELOW)
        central = static_cast<UCHAR>(channel - 2);
    else if (secondary == SECONDARY_ABOVE)
        central = static_cast<UCHAR>(channel + 2);
    else
        return;
    pAd->Sta.Cfg.CentralChannel = central;
    CntlChannelWidth(pAd, channel, central, PHY_BW_40, secondary);
    WRITE_PHY_CFG_BW(pAd, ap, PHY_BW_40);
}

// Leaves the access point, re-initialises the chip with the stream forcing of `streamBit`
// applied, and reconnects. FALSE when a port reset was already under way (nothing more runs).
bool RelinkWithStreams(QXMPAdapter* pAd, ULONG streamBit) {
    MlmeQueueElem elem{};
    elem.Machine = MACHINE_ASSOC;
    elem.MsgType = ASSOC_MSG_MLME_DISASSOC_REQ;
    elem.MsgLen = MLME_DISASSOC_REQ_LEN;
    DisassocParmFill(pAd, reinterpret_cast<MlmeDisassocReq*>(elem.Msg), pAd->Sta.Bssid.Snapshot().data(),
                     REASON_DISASSOC_LEAVING);
    MlmeDisassocReqAction(pAd, &elem);
    SetCntlState(pAd, CNTL_IDLE);
    QXMPusecDelay(RELINK_SETTLE_US);
    LinkDown(pAd, 0);
    SetTest(pAd, streamBit, true);
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_PORT_RESET)) return false;
    QXMPSetFlag(pAd, ADAPTER_FLAG_PORT_RESET);
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    for (MacTableEntry& entry : pAd->Ap.MacTab.Content) {
        if (!entry.ValidAsClient) continue;
        ApFlushPacketQueue(pAd, &entry.PsQueue);
        entry.PsMode.Write(0);
    }
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    NICReinitAsicAfterRadioOn(pAd);
    SetTest(pAd, COEX_TEST_STREAM_BITS, false);
    QXMPEnableRxTx(pAd);
    QXMPClearFlag(pAd, ADAPTER_FLAG_PORT_RESET);
    MlmeAutoReconnectLastSSID(pAd, 0);
    return true;
}

// Receive STBC of one stream is advertised when there is a receive path and the test does not
// withhold it.
void ApplyRxStbc(QXMPAdapter* pAd) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    const bool rx = (pAd->Chip.EepromSettings.AntennaWord & ANTENNA_RX_PATHS) >= 1 &&
                    (cfg.CoexTestFlags.Read() & COEX_TEST_NO_RX_STBC) == 0;
    const ULONG field = rx ? RX_STBC_ONE_STREAM : 0;
    cfg.CfgHt.CapBits = static_cast<USHORT>((cfg.CfgHt.CapBits & ~HT_REC_CAP_RX_STBC_MASK) |
                                            (field << HT_REC_CAP_RX_STBC_SHIFT));
    cfg.OwnHtCapability.HtCapInfo = static_cast<USHORT>((cfg.OwnHtCapability.HtCapInfo & ~HT_CAP_RX_STBC_MASK) |
                                                        (field << HT_CAP_RX_STBC_SHIFT));
}

// TRUE when the command ran to its end (the receive STBC step follows).
bool SubCommand(QXMPAdapter* pAd, ULONG value) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    const UCHAR sub = Byte(value, 0);
    const UCHAR b1 = Byte(value, 1);
    const bool b1One = (b1 & 0x0F) == 1;
    if (sub >= SUB_COEXIST_FRAME_FIRST && sub <= SUB_COEXIST_FRAME_LAST) {
        if (Linked(pAd)) CoexistFrameWith(pAd, COEX_TEST_FORCE_40_INTOLERANT << (sub - SUB_COEXIST_FRAME_FIRST), 0);
        return true;
    }
    if (sub >= SUB_RELINK_FIRST && sub <= SUB_RELINK_LAST)
        return RelinkWithStreams(pAd, COEX_TEST_FORCE_1_STREAM << (sub - SUB_RELINK_FIRST));
    if (sub >= SUB_MCS_ONE_STREAM_FIRST && sub <= SUB_MCS_ONE_STREAM_LAST) {
        cfg.HtTestMcsSet = 0xFFu << (8 * (sub - SUB_MCS_ONE_STREAM_FIRST));
        SetTest(pAd, COEX_TEST_MCS_SET, true);
        return true;
    }
    switch (sub) {
    case SUB_COEXIST_SCAN:
        if (Linked(pAd)) CoexistenceScan(pAd);
        break;
    case SUB_COEXIST_WORD: pAd->Mlme.BssCoexist2040Word = b1; break;
    case SUB_TEST_FLAGS: cfg.CoexTestFlags.Write(b1); break;
    case SUB_NO_RX_STBC_ON: SetTest(pAd, COEX_TEST_NO_RX_STBC, true); break;
    case SUB_NO_RX_STBC_OFF: SetTest(pAd, COEX_TEST_NO_RX_STBC, false); break;
    case SUB_NOTIFY_WIDTH_20:
        if (Linked(pAd)) SendNotifyChannelWidthAction(pAd, STATION_AP_WCID, 0);
        break;
    case SUB_NOTIFY_WIDTH_ANY:
        if (Linked(pAd)) SendNotifyChannelWidthAction(pAd, STATION_AP_WCID, 1);
        break;
    case SUB_ACK_POLICY:
        for (UCHAR& policy : pAd->Data.Cfg.AckPolicy) policy = static_cast<UCHAR>((b1 & 0x0F) << ACK_POLICY_SHIFT);
        break;
    case SUB_RDG: cfg.RdgSwitch = b1One ? 1 : 0; break;
    case SUB_BA_WINDOWS: {
        const ULONG windows = value >> 8 & (BA_CAP_RX_WIN_MASK | BA_CAP_TX_WIN_MASK);
        cfg.HtBaConfig = (cfg.HtBaConfig & ~(BA_CAP_RX_WIN_MASK | BA_CAP_TX_WIN_MASK)) | windows;
        cfg.HtBaConfigSaved = (cfg.HtBaConfigSaved & ~(BA_CAP_RX_WIN_MASK | BA_CAP_TX_WIN_MASK)) | windows;
        break;
    }
    case SUB_TXWI_BA_LIMIT: pAd->Data.TxDesc.BaWindowLimit = b1; break;
    case SUB_CHANNEL_WIDTH: ChannelWidthTest(pAd, value); break;
    case SUB_MAC_134C_BIT30: {
        ULONG word = 0;
        QXUSBReadMACRegister(pAd, MAC_TX_RDG_CONTROL, &word);
        QXUSBWriteMACRegister(pAd, MAC_TX_RDG_CONTROL, b1One ? word | MAC_134C_BIT30 : word & ~MAC_134C_BIT30);
        break;
    }
    case SUB_TEST_CHANNEL_REPORT: CoexistFrameWith(pAd, COEX_TEST_CHANNEL_REPORT, 1); break;
    case SUB_MCS_SET:
        cfg.HtTestMcsSet = value >> 16;
        SetTest(pAd, COEX_TEST_MCS_SET, true);
        break;
    case SUB_MCS_SET_ADD:
        cfg.HtTestMcsSet |= value & 0xFFFF0000;
        SetTest(pAd, COEX_TEST_MCS_SET, true);
        break;
    case SUB_MCS_SET_OFF:
        SetTest(pAd, COEX_TEST_MCS_SET, false);
        cfg.HtTestMcsSet = HT_TEST_MCS_SET_OFF;
        break;
    case SUB_NO_MCS32_ON: SetTest(pAd, COEX_TEST_NO_MCS32, true); break;
    case SUB_NO_MCS32_OFF: SetTest(pAd, COEX_TEST_NO_MCS32, false); break;
    case SUB_COEXIST_MGMT_ON: SetHtBaConfig(pAd, BA_CAP_COEXIST_2040, true); break;
    case SUB_COEXIST_MGMT_OFF: SetHtBaConfig(pAd, BA_CAP_COEXIST_2040, false); break;
    case SUB_MCS_SET_PAUSE: SetTest(pAd, COEX_TEST_MCS_SET, false); break;
    case SUB_SHORT_GI_ON: SetTest(pAd, COEX_TEST_FORCE_SHORT_GI, true); break;
    case SUB_SHORT_GI_OFF: SetTest(pAd, COEX_TEST_FORCE_SHORT_GI, false); break;
    case SUB_GREENFIELD_ON: SetTest(pAd, COEX_TEST_FORCE_GREENFIELD, true); break;
    case SUB_GREENFIELD_OFF: SetTest(pAd, COEX_TEST_FORCE_GREENFIELD, false); break;
    default: break;
    }
    return true;
}

}  // namespace

void QXMPDebugSubCommand(QXMPAdapter* pAd, const HwRegisterAccess* access) {
    if (SubCommand(pAd, access->Value)) ApplyRxStbc(pAd);
}
