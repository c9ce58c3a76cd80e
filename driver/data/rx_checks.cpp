// The receive error check and the receive address filter.
#include "driver/data/rx_checks.h"

#include "driver/data/rx_data_steps.h"
#include "driver/data/rx_descriptors.h"
#include "driver/data/rx_drop.h"
#include "driver/data/rx_mic_failure.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/ext.h"

namespace {

// Upper bounds (dBm, after the offset) of the noise-histogram cells 0-6; above the last,
// cell 7.
constexpr CHAR NOISE_CELL_BOUNDS[CCX_NOISE_HISTOGRAM_CELLS - 1] = {-87, -82, -77, -72, -67, -62, -57};

ULONG NoiseCell(UCHAR rawRssi, CHAR offset) {
    const CHAR v = static_cast<CHAR>(rawRssi - static_cast<UCHAR>(offset));
    ULONG cell = 0;
    while (cell < CCX_NOISE_HISTOGRAM_CELLS - 1 && v > NOISE_CELL_BOUNDS[cell]) ++cell;
    return cell;
}

bool SameAddress(const UCHAR* a, const UCHAR* b) { return NdisEqualMemory(a, b, MAC_ADDR_LEN) != 0; }

// A frame whose protection failed: counted by cause, and the reassembly it belongs to goes
// with it.
NDIS_STATUS DropFailed(QXMPAdapter* pAd, const UCHAR* header, const RxWiFields* rxwi, RxDropCause cause,
                       const char* rule) {
    RxFragFailed(pAd, header, rxwi->MpduLength);
    RxDropFrame(pAd, cause, rule);
    return NDIS_STATUS_FAILURE;
}

// A MIC error under a TKIP key in a protected frame: a Michael failure only when the frame's
// TSC is fresh, which the data and management paths check first (a replay with a changed body
// draws no report).
bool MichaelLeftToReplayCheck(const UCHAR* header, bool michael) {
    return michael && (GetLe16(header + HDR_FRAME_CONTROL) & FC_PROTECTED) != 0;
}

// A hardware cipher error on a frame the hardware decrypted. A MIC error under a TKIP key
// comes after a good ICV: a Michael failure, reported (the countermeasures count it) once the
// frame is known to be no replay. A MIC error under CCMP and an ICV error are decryption
// failures: counted, never reported as Michael failures.
NDIS_STATUS CheckDecryptedCipherError(QXMPAdapter* pAd, const UCHAR* header, const RxWiFields* rxwi, ULONG rxInfo,
                                      ULONG cipherErr) {
    RxFrameStats& stats = pAd->Data.RxStats;
    const CipherKey& key = pAd->Security.Cfg.SharedKey[rxwi->KeyIdx % SHARE_KEY_NUM];
    const bool fromBss = (rxInfo & RXINFO_MY_BSS) != 0;
    const bool connected = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) != 0;
    const bool michael = cipherErr == RX_CIPHER_ERR_MIC && IsTkipKey(key);
    if (IsTkipKey(key)) stats.TkipIcvErrorCount.Add(1);
    if (MichaelLeftToReplayCheck(header, michael)) return NDIS_STATUS_SUCCESS;
    if (michael) QXMPReportDeviceMicError(pAd, rxInfo, &key);
    if (cipherErr == RX_CIPHER_ERR_ICV && (rxInfo & RXINFO_U2M) != 0 && fromBss &&
        pAd->P2p.P2pDiscoveryState == P2P_DISABLE && (stats.DecryptErrorState.Read() & DECRYPT_ERROR_ICV) == 0 &&
        connected) {
        stats.DecryptErrorState.Or(DECRYPT_ERROR_ICV);
        stats.DecryptEventPending.Write(1);
    }
    if (key.CipherAlg == CIPHER_AES) stats.AesDecryptErrorCount.Add(1);
    if (michael) return DropFailed(pAd, header, rxwi, RX_DROP_MIC, "Michael MIC failure");
    return DropFailed(pAd, header, rxwi, RX_DROP_DECRYPT,
                      cipherErr == RX_CIPHER_ERR_MIC ? "CCMP MIC failure" : "ICV failure");
}

bool InMulticastList(const QXMPAdapter* pAd, const UCHAR* address) {
    const OidSettings& cfg = pAd->Oid.Cfg;
    const ULONG count = cfg.MulticastListCount.Read() < MAX_MULTICAST_LIST ? cfg.MulticastListCount.Read() : MAX_MULTICAST_LIST;
    for (ULONG i = 0; i < count; ++i)
        if (SameAddress(cfg.MulticastList[i], address)) return true;
    return false;
}

NDIS_STATUS Verdict(bool pass) { return pass ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE; }

}  // namespace

NDIS_STATUS QXMPCheckRxError(QXMPAdapter* pAd, const UCHAR* header, const RxWiFields* rxwi, ULONG rxInfo) {
    if (pAd->Data.MonitorMode.Read() != 0) return NDIS_STATUS_SUCCESS;

    CcxChannelLoadStats& load = pAd->Ext.ChannelLoad;
    if (rxInfo & RXINFO_CRC) {
        load.NoiseHistogram[NoiseCell(rxwi->Rssi0, pAd->Chip.EepromCfg.RssiToDbmOffset)].Add(1);
        return NDIS_STATUS_FAILURE;
    }
    const ULONG m = rxwi->MpduLength;
    if (m < sizeof(uint16_t)) return NDIS_STATUS_FAILURE;   // not even a frame control field
    const uint16_t fc = GetLe16(header + HDR_FRAME_CONTROL);

    load.ByteCount.Add(m + ETH_HEADER_BYTES);
    if (FrameTypeOf(fc) == FC_TYPE_DATA) {
        load.ByteCount.Add(m + ETH_HEADER_BYTES);
        if (pAd->Ext.CcxFrameReportMode == CCX_FRAME_REPORT_ON)
            CcxCollectFrameReport(pAd, rxwi->Rssi0, rxwi->Rssi1, rxwi->Rssi2, rxwi->AgcGain, header);
    }
    if ((fc & FC_TO_DS) != 0 && (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ACCEPT_TO_DS) == 0)
        return NDIS_STATUS_FAILURE;
    if (m > RX_MAX_MPDU_LENGTH) return NDIS_STATUS_FAILURE;

    const ULONG cipherErr = rxInfo >> RXINFO_CIPHER_ERR.Shift & RXINFO_CIPHER_ERR.Mask;
    const bool decrypted = (rxInfo & RXINFO_DECRYPTED) != 0;
    const ULONG encryption = pAd->Security.Cfg.EncryptionStatus.Read();
    if (cipherErr == RX_CIPHER_ERR_NONE) return NDIS_STATUS_SUCCESS;
    if (decrypted && encryption == ENCRYPTION_DISABLED)
        return DropFailed(pAd, header, rxwi, RX_DROP_DECRYPT, "cipher error without a cipher");
    if (cipherErr == RX_CIPHER_ERR_MIC && encryption == ENCRYPTION_AES_ENABLED &&
        pAd->Data.OneSecTrafficCount.Read() >= RX_AES_MIC_ERROR_BUSY_FPS)
        return DropFailed(pAd, header, rxwi, RX_DROP_DECRYPT, "CCMP MIC failure under heavy traffic");
    // The hardware flagged the frame's protection as broken: never passed on as it stands.
    if (!decrypted) return DropFailed(pAd, header, rxwi, RX_DROP_DECRYPT, "cipher error on a frame not decrypted");
    return CheckDecryptedCipherError(pAd, header, rxwi, rxInfo, cipherErr);
}

NDIS_STATUS QXMPCheckRxPacketFilter(QXMPAdapter* pAd, ULONG rxInfo, const UCHAR* header) {
    const bool mgmt = FrameTypeOf(GetLe16(header + HDR_FRAME_CONTROL)) == FC_TYPE_MGMT;
    if (mgmt && (rxInfo & (RXINFO_U2M | RXINFO_BCAST | RXINFO_MCAST)) != 0) return NDIS_STATUS_SUCCESS;
    if (pAd->Data.MicFailureCount.Read() >= MIC_FAILURE_COUNTERMEASURES) return NDIS_STATUS_FAILURE;

    const ULONG filter = pAd->Oid.Cfg.PacketFilter.Read();
    if (rxInfo & RXINFO_U2M) return Verdict((filter & PACKET_FILTER_DIRECTED) != 0);
    if (rxInfo & RXINFO_BCAST) return Verdict((filter & PACKET_FILTER_BROADCAST) != 0);
    if (rxInfo & RXINFO_MCAST) {
        if (filter & PACKET_FILTER_ALL_MULTICAST) return NDIS_STATUS_SUCCESS;
        if (filter & PACKET_FILTER_MULTICAST) return Verdict(InMulticastList(pAd, header + HDR_ADDR1));
        return NDIS_STATUS_FAILURE;
    }
    return Verdict((filter & PACKET_FILTER_PROMISCUOUS) != 0);
}
