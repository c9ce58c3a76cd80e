// The command thread's deferred device requests: MAC and EEPROM block reads and writes, and
// the statistics, counters and RSSI queries. The reads are by reference: they write into
// the caller's NDIS buffer, and write nothing for a request that a reset made stale (the
// thread completes it as a failure). A block request never reaches past the argument it
// came with.
#include <iterator>

#include "driver/chip/chip_id.h"
#include "driver/chip/raw_counters.h"
#include "driver/cmd/cmd_handlers.h"
#include "driver/cmd/cmd_thread.h"
#include "driver/core/cmd_args.h"
#include "driver/core/qxmp_alloc.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/hw_register_decode.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG STATS_COUNTERS_OFFSET = 8;         // after the length field and its alignment
constexpr ULONG STATS_COUNTERS_END = 104;
constexpr ULONG WLAN_COUNTERS_INDICATED_OFFSET = 176;
constexpr UCHAR BBP_RX_PATH_REG = 3;               // bits 3-4: receive chains minus one
constexpr USHORT SETTING_WORD_RSSI_OFFSET = 0x8000;  // bit 15 of the EEPROM setting word
constexpr UCHAR RSSI_OFFSET_BLANK = 0xFF;

// The block request's header, when the argument holds the header and `length` data bytes.
bool ReadBlockHeader(const CmdWork* work, BlockRequestHeader* request) {
    if (!CmdArgRecord(work, request)) return false;
    if (!CmdArgHasRange(work, BLOCK_HEADER_LEN, request->Length)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_CMD, "block request of %u bytes in an argument of %u refused",
                 request->Length, work->Elem->BufferLength);
        return false;
    }
    return true;
}

// A block write stays inside its space: the 64 KiB MAC space, or the chip's configuration
// memory (as the register poke's EEPROM words do).
constexpr ULONG MAC_SPACE_BYTES = 0x10000;

bool BlockInside(const BlockRequestHeader& request, ULONG spaceBytes) {
    if (ULONG(request.Offset) + request.Length <= spaceBytes) return true;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_CMD, "block write of %u bytes at 0x%04x outside its %u bytes refused",
             request.Length, request.Offset, spaceBytes);
    return false;
}

enum class BlockSource { MAC, EEPROM };

void BlockRead(QXMPAdapter* pAd, CmdWork* work, BlockSource source) {
    BlockRequestHeader request;
    if (!ReadBlockHeader(work, &request)) return;
    const ULONG size = request.Length != 0 ? request.Length : 1;
    PUCHAR temp = nullptr;
    if (QXMPAllocTyped(&temp, size, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS) return;  // buffer untouched
    NdisZeroMemory(temp, size);
    if (source == BlockSource::MAC)
        QXUSBMultiRead(pAd, request.Offset, temp, request.Length);
    else
        QXUSBReadEEPROM(pAd, request.Offset, reinterpret_cast<PUSHORT>(temp), request.Length);
    if (!QXUSBCmdIsStale(pAd, work)) NdisMoveMemory(CmdArgBytes(work) + BLOCK_HEADER_LEN, temp, request.Length);
    QXMPFreeMemory(&temp, size);
}

// The device's transmit outcomes as the statistics record counts them, from the driver's
// transmit statistics: retries are tries after a frame's first, failures frames given up;
// every retry follows a try without an ACK, and so does a given-up frame's last try. The
// device does not count frames by their number of retries: a frame retried more than once
// is reported by the retries the counts prove to be second or later ones.
struct TxOutcomes {
    ULONGLONG Failed, Retry, MultipleRetry, AckFailure;
};

TxOutcomes TxOutcomesOf(const RateBlock& r) {
    const ULONGLONG success = r.DriverTxCounts[TX_COUNT_SUCCESS].Read();
    const ULONGLONG retry = r.DriverTxCounts[TX_COUNT_RETRY].Read();
    const ULONGLONG fail = r.DriverTxCounts[TX_COUNT_FAIL].Read();
    const ULONGLONG frames = success + fail;
    return {fail, retry, retry > frames ? retry - frames : 0, retry + fail};
}

// The twelve counters of the standard statistics record from byte 8, in the standard order.
void BuildStatistics(QXMPAdapter* pAd, PUCHAR record) {
    NICUpdateRawCounters(pAd);
    WlanCounters& c = pAd->Data.Counters;
    const TxOutcomes tx = TxOutcomesOf(pAd->Rate);
    if (c.TransmittedFragmentCount.Read() < tx.Retry) c.TransmittedFragmentCount.Write(tx.Retry);
    const ULONGLONG duplicates = c.FrameDuplicateCount.Read();
    const ULONGLONG reportedDuplicates = (duplicates & 0xFFFFFFFF00000000ull) | (duplicates & 0xFFFFFFFFull) / 100;
    const ULONGLONG fields[] = {
        c.TransmittedFragmentCount.Read(), c.MulticastTransmittedFrameCount.Read(), tx.Failed, tx.Retry,
        tx.MultipleRetry,                  c.RTSSuccessCount.Read(),                c.RTSFailureCount.Read(), tx.AckFailure,
        reportedDuplicates,                c.ReceivedFragmentCount.Read(),          c.MulticastReceivedFrameCount.Read(),
        c.FCSErrorCount.Read(),
    };
    static_assert(STATS_COUNTERS_OFFSET + sizeof(fields) == STATS_COUNTERS_END);
    for (ULONG i = 0; i < std::size(fields); ++i) PutLe64(record + STATS_COUNTERS_OFFSET + 8 * i, fields[i]);
}

void Rssi(QXMPAdapter* pAd, CmdWork* work, ULONG chain) {
    if (!CmdArgHas(work, sizeof(LONG))) return;
    UCHAR bbp = 0;
    QXUSBReadBBPRegister(pAd, BBP_RX_PATH_REG, &bbp);
    const ULONG extraChains = (bbp >> 3) & 3;
    LONG result = RSSI_NO_CHAIN;
    const bool present = chain == 1 ? extraChains >= 1 : extraChains == 2;
    if (present) {
        const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
        const CHAR average = RxAvgRssiOfChain(pAd->Data.RxSignal, chain);
        if (ee.LnaGain[0] != RSSI_OFFSET_BLANK && (ee.NicConfig2 & SETTING_WORD_RSSI_OFFSET) && !IS_E1XX_CHIP(pAd)) {
            const UCHAR channel = pAd->Radio.TunedChannel.Read();
            const ULONG band = channel <= LAST_2G_CHANNEL ? 0 : channel <= 64 ? 1 : channel <= 128 ? 2 : 3;
            result = average + static_cast<CHAR>(ee.LnaGain[band]);
        } else if (pAd->P2p.P2pDiscoveryState != P2P_DISABLE && pAd->P2p.Ctl.ConnectState >= P2P_I_AM_GO_OP &&
                   pAd->Ap.OpMode.Read() == OP_MODE_STA) {
            result = pAd->P2p.Ctl.GoLinkRssi[chain];
        } else {
            result = average;
        }
    }
    if (!QXUSBCmdIsStale(pAd, work)) PutLe32(CmdArgBytes(work), static_cast<ULONG>(result));
}

}  // namespace

void QXUSBCmdMacBlockRead(QXMPAdapter* pAd, CmdWork* work) { BlockRead(pAd, work, BlockSource::MAC); }

void QXUSBCmdEepromRead(QXMPAdapter* pAd, CmdWork* work) { BlockRead(pAd, work, BlockSource::EEPROM); }

void QXUSBCmdMacBlockWrite(QXMPAdapter* pAd, CmdWork* work) {
    BlockRequestHeader request;
    if (!ReadBlockHeader(work, &request) || !BlockInside(request, MAC_SPACE_BYTES)) return;
    const PUCHAR data = CmdArgBytes(work) + BLOCK_HEADER_LEN;
    const ULONG encryption = pAd->Security.Cfg.EncryptionStatus.Read();
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) && (pAd->Ext.ClientExtFlags & 0x2) &&
        (encryption == ENCRYPTION_TKIP_ENABLED || encryption == ENCRYPTION_AES_ENABLED))
        QXUSBMultiWriteBlock(pAd, request.Offset, data, request.Length);
    else
        QXUSBMultiWrite(pAd, request.Offset, data, request.Length);
}

void QXUSBCmdEepromWrite(QXMPAdapter* pAd, CmdWork* work) {
    BlockRequestHeader request;
    if (!ReadBlockHeader(work, &request) || !BlockInside(request, HwRegConfigMemoryBytes(pAd))) return;
    PUCHAR data = CmdArgBytes(work) + BLOCK_HEADER_LEN;
    USHORT offset = request.Offset;
    ULONG left = request.Length;
    while (left > EEPROM_WRITE_PIECE) {
        QXUSBWriteEEPROM(pAd, offset, data, EEPROM_WRITE_PIECE);
        offset = static_cast<USHORT>(offset + EEPROM_WRITE_PIECE);
        data += EEPROM_WRITE_PIECE;
        left -= EEPROM_WRITE_PIECE;
    }
    // A request without data would be taken as a one-word write of its value field (0): the
    // rest goes out only when there is one.
    if (left != 0) QXUSBWriteEEPROM(pAd, offset, data, static_cast<USHORT>(left));
}

void QXUSBCmdStatistics(QXMPAdapter* pAd, CmdWork* work) {
    const ULONG length = work->Elem->BufferLength;
    if (work->Elem->Buffer == nullptr || (length != STATISTICS_RECORD_FULL && length != STATISTICS_RECORD_SHORT)) return;
    UCHAR record[STATISTICS_RECORD_FULL] = {};
    BuildStatistics(pAd, record);
    if (QXUSBCmdIsStale(pAd, work)) return;
    if (!work->FromReset && work->Elem->Command != pAd->Oid.LastQueryOid.Read()) {
        work->Deliver = 0;  // a later query has taken its place
        return;
    }
    NdisMoveMemory(work->Elem->Buffer, record, length);
}

void QXUSBCmdWlanCounters(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, WLAN_COUNTERS_RECORD)) return;
    UCHAR record[WLAN_COUNTERS_RECORD] = {};
    BuildStatistics(pAd, record);
    PutLe64(record + WLAN_COUNTERS_INDICATED_OFFSET, pAd->Data.IndicatedFrameCount.Read());
    if (!QXUSBCmdIsStale(pAd, work)) NdisMoveMemory(work->Elem->Buffer, record, WLAN_COUNTERS_RECORD);
}

void QXUSBCmdRssi1(QXMPAdapter* pAd, CmdWork* work) { Rssi(pAd, work, 1); }

void QXUSBCmdRssi2(QXMPAdapter* pAd, CmdWork* work) { Rssi(pAd, work, 2); }
