// The receive error check and the receive address filter.
#include "driver/data/rx_checks.h"

#include "driver/data/rx_descriptors.h"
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

// The frame belongs to the fragment reassembly in progress: one was started by the same
// transmitter, with this sequence number. A cleared record matches nothing.
bool OfReassemblyInProgress(const QXMPAdapter* pAd, const UCHAR* header, ULONG mpduLength) {
    if (mpduLength < HDR_LEN_3ADDR) return false;
    const RxFragFrame& frag = pAd->Data.RxData.Frag;
    if (!frag.InProgress) return false;
    return SameAddress(frag.Header + HDR_ADDR2, header + HDR_ADDR2) &&
           (GetLe16(header + HDR_SEQ_CTRL) >> SEQ_NUMBER_SHIFT) == frag.Sequence;
}

// A hardware cipher error on a frame the hardware decrypted.
NDIS_STATUS CheckDecryptedCipherError(QXMPAdapter* pAd, const UCHAR* header, const RxWiFields* rxwi, ULONG rxInfo,
                                      ULONG cipherErr) {
    RxFrameStats& stats = pAd->Data.RxStats;
    const CipherKey& key = pAd->Security.Cfg.SharedKey[rxwi->KeyIdx % SHARE_KEY_NUM];
    const bool fromBss = (rxInfo & RXINFO_MY_BSS) != 0;
    const bool connected = (ReadShared(pAd->Mlme.OpStatusFlags) & OP_STATUS_MEDIA_CONNECTED) != 0;
    if (cipherErr == RX_CIPHER_ERR_MIC && fromBss && connected && !QXMPTestFlag(pAd, ADAPTER_FLAG_ADD_KEY)) {
        QXMPReportMicError(pAd, &key);
        AddShared(stats.MicErrorCount, 1);
    }
    // A fragment of the reassembly in progress from the same transmitter.
    if (key.CipherAlg == CIPHER_AES && OfReassemblyInProgress(pAd, header, rxwi->MpduLength))
        return NDIS_STATUS_SUCCESS;

    if (cipherErr == RX_CIPHER_ERR_ICV && (rxInfo & RXINFO_U2M) != 0 && fromBss &&
        pAd->P2p.P2pDiscoveryState == P2P_DISABLE && (ReadShared(stats.DecryptErrorState) & DECRYPT_ERROR_ICV) == 0 &&
        connected) {
        OrShared(stats.DecryptErrorState, DECRYPT_ERROR_ICV);
        WriteShared(stats.DecryptEventPending, 1);
    }
    if (key.CipherAlg == CIPHER_TKIP) AddShared(stats.TkipIcvErrorCount, 1);
    else if (key.CipherAlg == CIPHER_AES) AddShared(stats.AesDecryptErrorCount, 1);
    return NDIS_STATUS_FAILURE;
}

bool InMulticastList(const QXMPAdapter* pAd, const UCHAR* address) {
    const OidSettings& cfg = pAd->Oid.Cfg;
    const ULONG count = cfg.MulticastListCount < MAX_MULTICAST_LIST ? cfg.MulticastListCount : MAX_MULTICAST_LIST;
    for (ULONG i = 0; i < count; ++i)
        if (SameAddress(cfg.MulticastList[i], address)) return true;
    return false;
}

NDIS_STATUS Verdict(bool pass) { return pass ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE; }

}  // namespace

NDIS_STATUS QXMPCheckRxError(QXMPAdapter* pAd, const UCHAR* header, const RxWiFields* rxwi, ULONG rxInfo) {
    if (ReadShared(pAd->Data.MonitorMode) != 0) return NDIS_STATUS_SUCCESS;

    CcxChannelLoadStats& load = pAd->Ext.ChannelLoad;
    if (rxInfo & RXINFO_CRC) {
        AddShared(load.NoiseHistogram[NoiseCell(rxwi->Rssi0, pAd->Chip.EepromCfg.RssiToDbmOffset)], 1);
        return NDIS_STATUS_FAILURE;
    }
    const ULONG m = rxwi->MpduLength;
    if (m < sizeof(uint16_t)) return NDIS_STATUS_FAILURE;   // not even a frame control field
    const uint16_t fc = GetLe16(header + HDR_FRAME_CONTROL);

    AddShared(load.ByteCount, m + ETH_HEADER_BYTES);
    if (FrameTypeOf(fc) == FC_TYPE_DATA) {
        AddShared(load.ByteCount, m + ETH_HEADER_BYTES);
        if (pAd->Ext.CcxFrameReportMode == CCX_FRAME_REPORT_ON)
            CcxCollectFrameReport(pAd, rxwi->Rssi0, rxwi->Rssi1, rxwi->Rssi2, rxwi->AgcGain, header);
    }
    if ((fc & FC_TO_DS) != 0 && (pAd->Ext.Cfg.CcxControlWord & CCX_CONTROL_ACCEPT_TO_DS) == 0)
        return NDIS_STATUS_FAILURE;
    if (m > RX_MAX_MPDU_LENGTH) return NDIS_STATUS_FAILURE;

    const ULONG cipherErr = rxInfo >> RXINFO_CIPHER_ERR.Shift & RXINFO_CIPHER_ERR.Mask;
    const bool decrypted = (rxInfo & RXINFO_DECRYPTED) != 0;
    const ULONG encryption = pAd->Security.Cfg.EncryptionStatus;
    if (cipherErr != RX_CIPHER_ERR_NONE && decrypted && encryption == ENCRYPTION_DISABLED) return NDIS_STATUS_FAILURE;
    if (cipherErr == RX_CIPHER_ERR_MIC && encryption == ENCRYPTION_AES_ENABLED &&
        ReadShared(pAd->Data.OneSecTrafficCount) >= RX_AES_MIC_ERROR_BUSY_FPS)
        return NDIS_STATUS_FAILURE;
    if (cipherErr == RX_CIPHER_ERR_NONE) return NDIS_STATUS_SUCCESS;
    // The hardware flagged the frame's protection as broken: never passed on as it stands.
    if (!decrypted) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "cipher error %u on a frame not decrypted: dropped", cipherErr);
        return NDIS_STATUS_FAILURE;
    }
    return CheckDecryptedCipherError(pAd, header, rxwi, rxInfo, cipherErr);
}

NDIS_STATUS QXMPCheckRxPacketFilter(QXMPAdapter* pAd, ULONG rxInfo, const UCHAR* header) {
    const bool mgmt = FrameTypeOf(GetLe16(header + HDR_FRAME_CONTROL)) == FC_TYPE_MGMT;
    if (mgmt && (rxInfo & (RXINFO_U2M | RXINFO_BCAST | RXINFO_MCAST)) != 0) return NDIS_STATUS_SUCCESS;
    if (ReadShared(pAd->Data.MicFailureCount) >= MIC_FAILURE_COUNTERMEASURES) return NDIS_STATUS_FAILURE;

    const ULONG filter = pAd->Oid.Cfg.PacketFilter;
    if (rxInfo & RXINFO_U2M) return Verdict((filter & PACKET_FILTER_DIRECTED) != 0);
    if (rxInfo & RXINFO_BCAST) return Verdict((filter & PACKET_FILTER_BROADCAST) != 0);
    if (rxInfo & RXINFO_MCAST) {
        if (filter & PACKET_FILTER_ALL_MULTICAST) return NDIS_STATUS_SUCCESS;
        if (filter & PACKET_FILTER_MULTICAST) return Verdict(InMulticastList(pAd, header + HDR_ADDR1));
        return NDIS_STATUS_FAILURE;
    }
    return Verdict((filter & PACKET_FILTER_PROMISCUOUS) != 0);
}
