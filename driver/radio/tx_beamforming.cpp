// The beamforming configuration: set-up, the advertised capability bits and the three sets.
#include "driver/radio/tx_beamforming.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/vht_elements.h"
#include "driver/newgen/vht_beamformer_e1f6.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG TXBF_VALUE_LENGTH = sizeof(ULONG);
constexpr ULONG VHT_BFEE_STS_SHIFT = VHT_CAP_BFEE_STS_SHIFT;
constexpr ULONG VHT_SOUNDING_DIMS_SHIFT = VHT_CAP_SOUNDING_DIMS_SHIFT;

// C8F1 is matched by its exact chip ID, whereas the E1F6 class is a chip group that may take in
// several IDs; the two tests are not interchangeable.
bool IsC8F1(const QXMPAdapter* pAd) { return CHIP_ID_OF(pAd) == CHIP_ID_C8F1; }
bool IsE1F6Class(const QXMPAdapter* pAd) { return CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1F6; }

// Replaces one field of a packed word and keeps every other bit. `mask` is the field's width at
// bit 0, and a value too wide is cut to it. For word 0x6000, shift 13, mask 3, value 2: bits 13-14
// are cleared, then 2 << 13 gives 0x4000.
ULONG WithField(ULONG word, ULONG shift, ULONG mask, ULONG value) {
    return (word & ~(mask << shift)) | (value & mask) << shift;
}

ULONG WithHtField(ULONG word, ULONG shift, ULONG value) { return WithField(word, shift, HT_TXBF_FIELD2_MASK, value); }

// Checks neither pointer nor length, so the sets call it only after TxBfCheckSwitchValue or
// TxBfCheckTimeoutValue has accepted the buffer.
ULONG ValueOf(const void* buffer) { return GetLe32(static_cast<const UCHAR*>(buffer)); }

// Read-modify-write, because the other bits of these RF registers must keep their values.
void UpdateRfBits(QXMPAdapter* pAd, UCHAR reg, UCHAR bit, bool on) {
    UCHAR value = 0;
    QXUSBReadRFReg(pAd, reg, &value);
    QXUSBWriteRFReg(pAd, reg, on ? static_cast<UCHAR>(value | bit) : static_cast<UCHAR>(value & ~bit));
}

// E1B3, E1D9 and the E1F6 class with beamforming on.
void AdvertiseE1xx(QXMPAdapter* pAd, ULONG mode) {
    const bool e1f6 = IsE1F6Class(pAd);
    ULONG ht = pAd->Mlme.Cfg.OwnHtCapability.TxBfCap;
    // Transmitting NDPs is withdrawn for the whole family first; the E1F6 branch below puts it
    // back, so the order matters.
    ht = (ht | HT_TXBF_RX_NDP) & ~HT_TXBF_TX_NDP;
    if (e1f6) {
        ht |= HT_TXBF_TX_NDP | HT_TXBF_NONCOMPRESSED_STEERING | HT_TXBF_COMPRESSED_STEERING;
        // 2 offers immediate feedback only; the other chips offer immediate and delayed (3).
        ht = WithHtField(WithHtField(ht, HT_TXBF_NONCOMPRESSED_FB_SHIFT, 2), HT_TXBF_COMPRESSED_FB_SHIFT, 2);
    } else {
        ht &= ~(HT_TXBF_NONCOMPRESSED_STEERING | HT_TXBF_COMPRESSED_STEERING);
        ht = WithHtField(WithHtField(ht, HT_TXBF_NONCOMPRESSED_FB_SHIFT, 3), HT_TXBF_COMPRESSED_FB_SHIFT, 3);
    }
    // The antenna and channel-estimation fields count from zero, so 1 stands for two.
    // AdvertiseC8F1 uses 2, for three.
    ht = WithHtField(ht, HT_TXBF_NONCOMPRESSED_ANTENNAS_SHIFT, 1);
    ht = WithHtField(ht, HT_TXBF_COMPRESSED_ANTENNAS_SHIFT, 1);
    ht = WithHtField(ht, HT_TXBF_GROUPING_SHIFT, 3);
    ht &= ~(HT_TXBF_RX_STAGGERED | HT_TXBF_TX_STAGGERED);
    ht = WithHtField(ht, HT_TXBF_CHANNEL_ESTIMATION_SHIFT, 1);
    pAd->Mlme.Cfg.OwnHtCapability.TxBfCap = ht;

    ULONG vht = pAd->Mlme.Cfg.OwnVhtCapability.VhtCapInfo;
    if (e1f6) {
        if (mode == TXBF_BFER_AND_BFEE || mode == TXBF_BFER_ONLY) vht |= VHT_CAP_SU_BEAMFORMER;
    } else {
        vht &= ~VHT_CAP_SU_BEAMFORMER;
    }
    if (mode == TXBF_BFER_AND_BFEE || mode == TXBF_BFEE_ONLY) vht |= VHT_CAP_SU_BEAMFORMEE;
    // The VHT masks are defined in place, so they are shifted down to bit 0 before WithField
    // shifts them up again.
    vht = WithField(vht, VHT_BFEE_STS_SHIFT, VHT_CAP_BFEE_STS_MASK >> VHT_BFEE_STS_SHIFT, 1);
    vht = WithField(vht, VHT_SOUNDING_DIMS_SHIFT, VHT_CAP_SOUNDING_DIMS_MASK >> VHT_SOUNDING_DIMS_SHIFT, 0);
    // Multi-user beamforming is never advertised here, whatever the mode.
    vht &= ~(VHT_CAP_MU_BEAMFORMER | VHT_CAP_MU_BEAMFORMEE);
    pAd->Mlme.Cfg.OwnVhtCapability.VhtCapInfo = vht;
}

// Edits the HT word only and, unlike AdvertiseE1xx, does not depend on which non-zero mode is set.
void AdvertiseC8F1(QXMPAdapter* pAd) {
    ULONG ht = pAd->Mlme.Cfg.OwnHtCapability.TxBfCap;
    ht |= HT_TXBF_RX_NDP | HT_TXBF_TX_NDP | HT_TXBF_NONCOMPRESSED_STEERING | HT_TXBF_COMPRESSED_STEERING;
    ht = WithHtField(ht, HT_TXBF_NONCOMPRESSED_FB_SHIFT, 2);
    ht = WithHtField(ht, HT_TXBF_COMPRESSED_FB_SHIFT, 2);
    ht = WithHtField(ht, HT_TXBF_NONCOMPRESSED_ANTENNAS_SHIFT, 2);
    ht = WithHtField(ht, HT_TXBF_COMPRESSED_ANTENNAS_SHIFT, 2);
    ht = WithHtField(ht, HT_TXBF_GROUPING_SHIFT, 3);
    ht = WithHtField(ht, HT_TXBF_CHANNEL_ESTIMATION_SHIFT, 2);
    ht &= ~(HT_TXBF_IMPLICIT_RX | HT_TXBF_IMPLICIT_TX);
    pAd->Mlme.Cfg.OwnHtCapability.TxBfCap = ht;
}

}  // namespace

NDIS_STATUS TxBfCheckSwitchValue(const void* buffer, ULONG length) {
    // The length and null tests come first, since the value test below reads four bytes. A null
    // buffer is reported as a length error.
    if (length != TXBF_VALUE_LENGTH || buffer == nullptr) return NDIS_STATUS_INVALID_LENGTH;
    return ValueOf(buffer) <= 1 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_DATA;
}

NDIS_STATUS TxBfCheckTimeoutValue(const void* buffer, ULONG length) {
    if (length != TXBF_VALUE_LENGTH || buffer == nullptr) return NDIS_STATUS_INVALID_LENGTH;
    // The limit itself passes: 65535 is accepted, 65536 is refused.
    return ValueOf(buffer) <= TXBF_TIMEOUT_MAX ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_DATA;
}

// Writes the chip's fixed set-up words first, then replays the stored configuration through the
// same sets that serve requests. The sets must come second, because the set-up words would
// overwrite what they write.
void InitTxBfCtrl(QXMPAdapter* pAd) {
    TxBfCtrl& bf = pAd->Radio.Cfg.TxBf;
    const ULONG mode = bf.ETxBfEn.Read();
    if (!(IsC8F1(pAd) || IsE1F6Class(pAd)) || mode == TXBF_OFF) return;
    if (IsE1F6Class(pAd)) {
        QXUSBWriteMACRegister(pAd, MAC_TXBF_CTRL_E1XX, TXBF_CTRL_E1F6_SETUP);
        QXUSBWriteMACRegister(pAd, MAC_TXBF_CFG_E1XX, TXBF_CFG_E1F6_SETUP);
        QXUSBWriteMACRegister(pAd, MAC_TXBF_MASK_E1XX, TXBF_MASK_E1F6_SETUP);
        for (ULONG bank = 0; bank < 2; ++bank) {
            ULONG value = 0;
            // Bit 0 is added to the value read, so the register's other bits survive in both
            // banks.
            QXUSBReadJx4xRfReg(pAd, bank, TXBF_RF_REG_E1F6, &value);
            QXUSBWriteJx4xRfReg(pAd, bank, TXBF_RF_REG_E1F6, value | 0x01);
        }
        // Beamformee-only mode never steers its own transmissions, so the beamformer part is left
        // out.
        if (mode != TXBF_BFEE_ONLY) EnableE1F6VHTTxBFer(pAd);
    }
    if (IsC8F1(pAd)) {
        QXUSBWriteMACRegister(pAd, MAC_TXBF_CTRL_C8F1, TXBF_CTRL_C8F1_SETUP);
        // A default only: the timeout set below replaces it with the configured value, and it
        // stays if that value exceeds TXBF_TIMEOUT_MAX and is refused.
        QXUSBWriteMACRegister(pAd, MAC_TXBF_TIMEOUT, TXBF_TIMEOUT_SETUP);
    }
    // Modes 2 and 3 are refused by the enable set and leave its registers as they are.
    UCHAR value[TXBF_VALUE_LENGTH];
    // The sets take a little-endian byte buffer, so the stored numbers are packed into that form.
    PutLe32(value, mode);
    TxBfOidSetETxEn(pAd, value, sizeof value);
    PutLe32(value, bf.ETxBfTimeout);
    TxBfOidSetETxBfTimeout(pAd, value, sizeof value);
    // Needed for modes 2 and 3: the enable set returned before its own refresh, so without this
    // call their capability bits would not be built.
    UpdateTxBfCapabilitiesField(pAd);
    pAd->Radio.TxBfSoundingCtrl.Write(0);
}

void UpdateTxBfCapabilitiesField(QXMPAdapter* pAd) {
    // The mode comes from the configuration, not from a parameter, so a caller changing it must
    // store it first.
    const ULONG mode = pAd->Radio.Cfg.TxBf.ETxBfEn.Read();
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    if (group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1F6) {
        if (mode != TXBF_OFF) {
            AdvertiseE1xx(pAd, mode);
        } else {
            QXUSBWriteMACRegister(pAd, MAC_TXBF_CTRL_E1XX, 0);
            QXUSBWriteMACRegister(pAd, MAC_TXBF_CFG_E1XX, 0);
        }
    } else if (IsC8F1(pAd) && mode != TXBF_OFF) {
        AdvertiseC8F1(pAd);
    }
}

NDIS_STATUS TxBfOidSetETxEn(QXMPAdapter* pAd, PVOID buffer, ULONG length) {
    const NDIS_STATUS check = TxBfCheckSwitchValue(buffer, length);
    if (check != NDIS_STATUS_SUCCESS) return check;
    const ULONG value = ValueOf(buffer);
    const USHORT ctrl = IsE1F6Class(pAd) ? MAC_TXBF_CTRL_E1XX : MAC_TXBF_CTRL_C8F1;
    ULONG word = 0;
    QXUSBReadMACRegister(pAd, ctrl, &word);
    // Only the enable bit changes. After InitTxBfCtrl it is already on, as both control set-up
    // words end in 0x21, which contains 0x20.
    QXUSBWriteMACRegister(pAd, ctrl, value != 0 ? word | TXBF_CTRL_ENABLE : word & ~TXBF_CTRL_ENABLE);
    // Must precede UpdateTxBfCapabilitiesField, which reads the mode back from here.
    pAd->Radio.Cfg.TxBf.ETxBfEn.Write(value);
    UpdateRfBits(pAd, TXBF_RF_R39, TXBF_RF_R39_BIT, value != 0);
    UpdateRfBits(pAd, TXBF_RF_R49, TXBF_RF_R49_BIT, value != 0);
    UpdateTxBfCapabilitiesField(pAd);
    // On any other chip BBP R163 gets the off value even when the switch is 1.
    const bool on = (IsC8F1(pAd) || IsE1F6Class(pAd)) && value != 0;
    QXUSBWriteBBPRegister(pAd, TXBF_BBP_R163, on ? TXBF_BBP_R163_ON : TXBF_BBP_R163_OFF);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "explicit beamforming %u", value);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS TxBfOidSetETxBfTimeout(QXMPAdapter* pAd, PVOID buffer, ULONG length) {
    const NDIS_STATUS check = TxBfCheckTimeoutValue(buffer, length);
    if (check != NDIS_STATUS_SUCCESS) return check;
    const ULONG value = ValueOf(buffer);
    // Kept as well as written to the register, so that InitTxBfCtrl can apply it again at the next
    // set-up.
    pAd->Radio.Cfg.TxBf.ETxBfTimeout = value;
    QXUSBWriteMACRegister(pAd, MAC_TXBF_TIMEOUT, value);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS TxBfOidSetETxBfNonCompressedFeedback(QXMPAdapter* pAd, PVOID buffer, ULONG length) {
    const NDIS_STATUS check = TxBfCheckSwitchValue(buffer, length);
    if (check != NDIS_STATUS_SUCCESS) return check;
    // TxBfPeerGivesFeedback reads this to choose which of the peer's feedback fields counts.
    pAd->Radio.Cfg.TxBf.ETxBfNonCompressedFeedback.Write(ValueOf(buffer));
    UpdateTxBfCapabilitiesField(pAd);
    return NDIS_STATUS_SUCCESS;
}

bool TxBfPeerGivesFeedback(const QXMPAdapter* pAd, ULONG peerHtTxBf) {
    const ULONG shift = pAd->Radio.Cfg.TxBf.ETxBfNonCompressedFeedback.Read() == 1 ? HT_TXBF_NONCOMPRESSED_FB_SHIFT
                                                                                  : HT_TXBF_COMPRESSED_FB_SHIFT;
    // The shift binds before the mask. For a peer word of 0x10000, the compressed field (shift 15)
    // gives 2 and is accepted; the non-compressed one (shift 13) gives 8 & 3 = 0 and is not.
    const ULONG feedback = peerHtTxBf >> shift & HT_TXBF_FIELD2_MASK;
    // A peer offering delayed feedback alone (1) does not qualify.
    return feedback == 2 || feedback == 3;
}
