// Reading the registry parameter table into the adapter, the fix-ups that make the settings
// consistent with each other, the chip and the USB connection, and the single-value reads
// and writes around it.
#include <algorithm>
#include <cstring>

#include "driver/core/bare_file_name.h"
#include "driver/core/role_ops.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/registry_params.h"
#include "driver/radio/key_tables.h"
#include "driver/usb/register_access.h"

namespace {

// Longest 8-bit texts the fix-ups take from the slots.
constexpr ULONG SSID_TEXT_LIMIT = 32;
constexpr ULONG VENDOR_DESC_TEXT_LIMIT = 64;
constexpr ULONG WEP_KEY_TEXT_LIMIT = 64;
constexpr ULONG NETWORK_ADDRESS_TEXT_LIMIT = 64;
constexpr ULONG SHORT_TEXT_LIMIT = 32;  // WPS device name, country code, second SSID, file name
// One more than the longest limit above, 64, because SlotText writes a terminating zero behind the
// last character.
constexpr ULONG TEXT_BUFFER_SIZE = 65;

constexpr UCHAR BSS0 = 0;
constexpr UCHAR WCID_AP = 1;  // the access point's entry in station operation

NDIS_STRING g_SafelyRemoveOffName = NDIS_STRING_CONST("SafelyRemoveOff");
NDIS_STRING g_UsbSpeedSwitchCountName = NDIS_STRING_CONST("UsbSpeedSwitchCount");
NDIS_STRING g_MaxPlatformUsbSpeedName = NDIS_STRING_CONST("MaxPlatformUsbSpeed");
NDIS_STRING g_EncodedKeyName = NDIS_STRING_CONST(REG_ENCODED_KEY_NAME);

// The slots belong to the driver object, and the next table read through it clears them; the
// fix-ups therefore copy what they need into the adapter instead of keeping pointers.
RegStringSlot* Slots(QXMPAdapter* pAd) { return pAd->Lifecycle.Driver->RegStrings; }

// Has to run before a string is stored or converted, as it gives each Text its buffer and
// capacity. Clearing Present lets later code tell a value that was not read from one that was read
// as empty.
void InitStringSlots(QXMPAdapter* pAd) {
    RegStringSlot* slots = Slots(pAd);
    for (ULONG i = 0; i < REG_STRING_SLOT_COUNT; ++i) {
        std::memset(slots[i].Storage, 0, sizeof(slots[i].Storage));
        slots[i].Text.Buffer = slots[i].Storage;
        slots[i].Text.Length = 0;
        slots[i].Text.MaximumLength = RegStringSlotCapacity[i];
        slots[i].Present = 0;
    }
}

// Copies a read string into its slot, cut to the slot's capacity (whole characters).
void StoreString(RegStringSlot* slot, const NDIS_STRING& value) {
    // Lengths are in bytes: with a capacity of 64, a value of 70 bytes is cut to 64. Clearing the
    // lowest bit then turns an odd length such as 13 into 12, so no half UTF-16 unit is kept.
    USHORT bytes = value.Length < slot->Text.MaximumLength ? value.Length : slot->Text.MaximumLength;
    bytes &= static_cast<USHORT>(~1u);
    if (bytes != 0 && value.Buffer != nullptr) std::memcpy(slot->Storage, value.Buffer, bytes);
    slot->Text.Length = bytes;
    // Set for an empty value too; FixWapiDefaultKey depends on that difference.
    slot->Present = 1;
}

// Writes over the field at the row's offset, in the field's own width. Narrower fields keep only
// the low-order bits, so the range check must come first. memcpy avoids storing through a pointer
// whose type may not match the field.
void StoreInteger(QXMPAdapter* pAd, const RegParamEntry& entry, ULONG value) {
    PUCHAR target = reinterpret_cast<PUCHAR>(pAd) + entry.Target;
    if (entry.Size == 1) {
        *target = static_cast<UCHAR>(value);
    } else if (entry.Size == 2) {
        const USHORT v = static_cast<USHORT>(value);
        std::memcpy(target, &v, sizeof(v));
    } else {
        std::memcpy(target, &value, sizeof(value));
    }
}

// A slot as 8-bit text of at most `limit` characters into `text` (limit + 1 bytes).
// Returns the length; a conversion that fails gives the empty text.
ULONG SlotText(QXMPAdapter* pAd, RegStringSlotId id, ULONG limit, CHAR* text) {
    // The limit becomes the buffer size offered to the conversion, so a text that is too long
    // fails and counts as empty instead of being cut.
    ANSI_STRING ansi{0, static_cast<USHORT>(limit), text};
    text[0] = 0;
    if (!NT_SUCCESS(RtlUnicodeStringToAnsiString(&ansi, &Slots(pAd)[id].Text, FALSE))) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "registry string %u does not convert within %u characters", id,
                 limit);
        text[0] = 0;
        return 0;
    }
    text[ansi.Length] = 0;
    return ansi.Length;
}

// Clears key material left in a stack buffer.
void Scrub(void* buffer, size_t length) {
    // The volatile pointer forces the writes to happen; plain stores to a buffer that is not read
    // again could be dropped by the optimiser.
    volatile UCHAR* p = static_cast<volatile UCHAR*>(buffer);
    while (length-- != 0) *p++ = 0;
}

// Yields the key for decoding the WEP key strings. A configured one is usable only if it fits 17
// bits and its check value stays within REG_ENCODED_CHECK_MAX; a missing or rejected one gives the
// default, so the caller gets a key in every case.
ULONG ReadEncodedStringKey(NDIS_HANDLE config) {
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    PNDIS_CONFIGURATION_PARAMETER value = nullptr;
    NdisReadConfiguration(&status, &value, config, &g_EncodedKeyName, NdisParameterInteger);
    if (status != NDIS_STATUS_SUCCESS || value == nullptr) return REG_ENCODED_KEY_DEFAULT;
    const ULONG key = value->ParameterData.IntegerData;
    if (key > 0x1FFFF || RegEncodedCheckValue(key) > REG_ENCODED_CHECK_MAX) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "encoded-string key 0x%x out of range: default used", key);
        return REG_ENCODED_KEY_DEFAULT;
    }
    return key;
}

// ---- Fix-ups ----

// 1-3: the wireless mode by chip when none is configured, the modes the chip cannot run,
// and the HT and VHT flags.
void FixWirelessMode(QXMPAdapter* pAd) {
    StaSettings& cfg = pAd->Sta.Cfg;
    const USHORT chip = CHIP_ID_OF(pAd);
    const bool productE100 = pAd->Usb.Device.UsbProductId == USB_PRODUCT_ID_E100;
    // Zero asks for a choice by hardware. Two examples: an E1B3 chip counts as dual band and gets
    // 11; a D4B8 chip gets 9 with any RF part, since both the single-band and the dual-band path
    // end there.
    if (cfg.PhyMode == 0) {
        const UCHAR rfIc = pAd->Chip.EepromSettings.RfIcType;
        const bool dualBand = rfIc == 2 || rfIc == 4 || rfIc == 9 || chip == CHIP_ID_C8F1 || chip == CHIP_ID_C8D3 ||
                              chip == CHIP_ID_D6BC || chip == CHIP_ID_E1B3 || chip == CHIP_ID_E1D9 ||
                              chip == CHIP_ID_E1F6 || chip == CHIP_ID_E1B5 || chip == CHIP_ID_E1A8 ||
                              chip == CHIP_ID_E1C7 || productE100;
        if (!dualBand) cfg.PhyMode = 9;
        else if (chip == CHIP_ID_D4B8 || chip == CHIP_ID_D4BC) cfg.PhyMode = 9;
        else if (chip == CHIP_ID_E1C7 || productE100) cfg.PhyMode = 5;
        else if (chip == CHIP_ID_E1B3 || chip == CHIP_ID_E1D9 || chip == CHIP_ID_E1F6 || chip == CHIP_ID_E1B5 ||
                 chip == CHIP_ID_E1A8)
            cfg.PhyMode = 11;
        else cfg.PhyMode = 5;
    }
    // Applies to a configured mode as well as to a chosen one: 11 becomes 5 and 12 becomes 10,
    // which also keeps these devices out of the VHT test below.
    if (chip == CHIP_ID_E1C7 || productE100) {
        if (cfg.PhyMode == 11) cfg.PhyMode = 5;
        else if (cfg.PhyMode == 12) cfg.PhyMode = 10;
    }
    // The two flags are only set here, not cleared, so a mode outside the ranges leaves them as
    // they were. Mode 9 sets HT alone, mode 11 both.
    if (cfg.PhyMode >= 5 && cfg.PhyMode <= 12) pAd->Mlme.Cfg.CfgHt.Enabled = 1;
    if (cfg.PhyMode == 11 || cfg.PhyMode == 12) pAd->Mlme.Cfg.VhtEnabled = 1;
}

// 4: the interoperability test mode refuses every block-ack session.
void FixBlockAckForWifiTest(QXMPAdapter* pAd) {
    if (pAd->Sta.Cfg.WifiTest != 1) return;
    ULONG& ba = pAd->Mlme.Cfg.HtBaConfig;
    ba &= ~BA_CAP_AUTO_BA;
    // The policy field is emptied before the new policy goes in; a plain OR would mix it with the
    // old bits. FixHtCapabilities and the saved copy in FixAdhocHt read the word later and see
    // this change.
    ba = (ba & ~BA_CAP_POLICY_MASK) | (BA_POLICY_REFUSE << BA_CAP_POLICY_SHIFT);
}

// 5: the WPS version and the version-1-only option.
void FixWpsVersion(QXMPAdapter* pAd) {
    WpsSettings& wps = pAd->Wps.Cfg;
    wps.WscVersion2Saved = wps.WscVersion2Setting;
    if (wps.WscOptions & WSC_OPTION_TEST_MODE) wps.WscVersion2Setting = WSC_VERSION_TEST;
    if (wps.WscVersion2Setting < WSC_VERSION_2) wps.WscOptions |= WSC_OPTION_V1_ONLY;
}

// 9: the configured SSID; the SSID of automatic reconnection starts as 32 zero bytes.
void FixSsid(QXMPAdapter* pAd) {
    StaSettings& cfg = pAd->Sta.Cfg;
    CHAR text[TEXT_BUFFER_SIZE];
    const ULONG length = SlotText(pAd, REG_STR_SSID, SSID_TEXT_LIMIT, text);
    std::memset(cfg.Ssid, 0, sizeof(cfg.Ssid));
    std::memcpy(cfg.Ssid, text, length);
    cfg.SsidLen = static_cast<UCHAR>(length);
    std::memset(cfg.AutoReconnectSsid, 0, sizeof(cfg.AutoReconnectSsid));
    cfg.AutoReconnectSsidLen = MAX_SSID_LEN;
}

// 10: the vendor description, or the built-in one.
void FixVendorDescription(QXMPAdapter* pAd) {
    OidSettings& cfg = pAd->Oid.Cfg;
    CHAR text[TEXT_BUFFER_SIZE];
    ULONG length = SlotText(pAd, REG_STR_VENDOR_DESC, VENDOR_DESC_TEXT_LIMIT, text);
    const CHAR* source = text;
    if (length == 0) {
        source = QX_BUILTIN_VENDOR_DESC;
        length = static_cast<ULONG>(std::strlen(QX_BUILTIN_VENDOR_DESC));
    }
    std::memset(cfg.VendorDesc, 0, sizeof(cfg.VendorDesc));
    std::memcpy(cfg.VendorDesc, source, length);
    cfg.VendorDescLen = static_cast<UCHAR>(length);
}

// 12: the four shared keys; the default one is also installed in the hardware.
void FixSharedKeys(QXMPAdapter* pAd) {
    SecuritySettings& sec = pAd->Security.Cfg;
    for (UCHAR k = 0; k < SHARE_KEY_NUM; ++k) {
        CHAR text[TEXT_BUFFER_SIZE];
        UCHAR decoded[TEXT_BUFFER_SIZE];
        const ULONG textLength =
            SlotText(pAd, static_cast<RegStringSlotId>(REG_STR_WEP_KEY1 + k), WEP_KEY_TEXT_LIMIT, text);
        const ULONG decodedLength =
            QXMPDecodeRegString(reinterpret_cast<const UCHAR*>(text), decoded, textLength, sec.EncodedStringKey);
        // Two hexadecimal characters make one key byte: 10 give 5 bytes and WEP64, 26 give 13
        // bytes and WEP128. An odd last character is dropped by the division.
        ULONG keyLength = decodedLength / 2;

        CipherKey& key = sec.SharedKey[k];
        std::memset(key.Key, 0, sizeof(key.Key));
        if (keyLength > CIPHER_KEY_LEN) {
            // More than 32 hexadecimal characters would run past the 16-byte key field.
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "WEP key %u refused: %u bytes do not fit a key", k, keyLength);
            keyLength = 0;
        } else {
            QXMPHexStringToBytes(decoded, key.Key, keyLength);
        }
        // Both buffers hold the key as text. They are cleared before the continue statements
        // below, so no path through the loop skips it.
        Scrub(text, sizeof(text));
        Scrub(decoded, sizeof(decoded));
        key.KeyLen = static_cast<UCHAR>(keyLength);
        key.CipherAlg = keyLength == 5 ? CIPHER_WEP64 : CIPHER_WEP128;

        // k counts from 0, so DefaultKeyIndex must already have been converted from the registry's
        // 1 to 4; ApplyFixUps does that before the call.
        if (k != sec.DefaultKeyIndex) continue;
        if (keyLength == 0) {
            // Nothing to install: an empty key cannot be spread over the key-table entry.
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "default WEP key %u is empty: not installed", k);
            continue;
        }
        AsicAddSharedKeyEntry(pAd, 0, BSS0, k, &key, FALSE, TRUE);
        // The key number sits in the top two bits of the IV word: key 2 gives 0x80000000.
        AsicUpdateWcidIvEiv(pAd, WCID_AP, static_cast<ULONG>(k) << 30, 0);
        AsicUpdateWcidAttribute(pAd, WCID_AP, BSS0, key.CipherAlg, 0);
    }
}

// 13: a soft access point without a configured channel picks one of the channel list.
void FixSoftApChannel(QXMPAdapter* pAd) {
    StaSettings& cfg = pAd->Sta.Cfg;
    // The registry byte, where 1 asks for the radio off, is not followed here: a soft access point
    // starts with the radio on.
    pAd->Lifecycle.Cfg.SwRadioOn = 1;
    if (cfg.Channel.Read() == 0) {
        const ScanChannelList& list = cfg.ChannelList;
        // The stored count is capped to the array size so that neither the scan nor the pick can
        // leave the list. n24 counts the leading 2.4 GHz entries, so the list must have those
        // first.
        const ULONG n = list.Count <= MAX_CHANNEL_LIST_ENTRIES ? list.Count : MAX_CHANNEL_LIST_ENTRIES;
        ULONG n24 = 0;
        while (n24 < n && list.Entry[n24].Channel <= LAST_2G_CHANNEL) ++n24;
        LARGE_INTEGER now;
        NdisGetCurrentSystemTime(&now);
        const ULONGLONG t = static_cast<ULONGLONG>(now.QuadPart);
        // With BandSelect 2 the pick is made among the entries after the 2.4 GHz ones: n of 17 and
        // n24 of 13 give index 13 plus 0 to 3. If there are none, the other branch is used.
        if (cfg.BandSelect == 2 && n > n24) {
            cfg.Channel.Write(list.Entry[n24 + t % (n - n24)].Channel);
        } else {
            const ULONG n2 = n24 > 1 ? n24 : 1;
            // A list that starts at channel 1 and reaches at least 11 yields 1, 6 or 11, for
            // remainders 0, 1 and 2 of the time divided by 3. Otherwise one of the first n2
            // entries is taken.
            if (list.Entry[0].Channel == 1 && list.Entry[n2 - 1].Channel >= 11)
                cfg.Channel.Write(static_cast<UCHAR>(1 + 5 * (t % 3)));
            else
                cfg.Channel.Write(list.Entry[static_cast<ULONG>(t & 0xFFFFFFFF) % n2].Channel);
        }
    }
    cfg.CentralChannel = cfg.Channel.Read();
}

// 14: in station operation the registry byte asks for the radio off with 1.
void FixStationRadio(QXMPAdapter* pAd) {
    // Inverts the byte, so it may run only once for each table read; a second run would flip the
    // setting back. Afterwards 1 stands for radio on.
    UCHAR& sw = pAd->Lifecycle.Cfg.SwRadioOn;
    if (sw == 1) {
        sw = 0;
        pAd->Oid.Cfg.RadioStatusCode = RADIO_STATUS_OFF_BY_REQUEST;
    } else if (sw == 0) {
        sw = 1;
    }
}

// 16: power-save mode and the beacons between wake-ups.
void FixPowerSave(QXMPAdapter* pAd) {
    StaSettings& cfg = pAd->Sta.Cfg;
    // Only this mode sets the wake-up count; the others leave it alone. Other numbers from 3 up
    // fall back to PS_MODE_CAM, and the saved copy is taken after that correction.
    if (cfg.PsMode == PS_MODE_MAX_PSP) cfg.BeaconWakeupCount = 5;
    else if (cfg.PsMode >= 3) cfg.PsMode = PS_MODE_CAM;
    cfg.PsModeSaved = cfg.PsMode;
}

// 17-21: MAC address, second SSID, power-table file, WPS device name, country code.
void FixTexts(QXMPAdapter* pAd) {
    CHAR text[TEXT_BUFFER_SIZE];

    ULONG length = SlotText(pAd, REG_STR_NETWORK_ADDRESS, NETWORK_ADDRESS_TEXT_LIMIT, text);
    // Twelve hexadecimal digits make the six address bytes; a 13th character is tolerated but not
    // converted, as only MAC_ADDR_LEN bytes are requested. The form with separators has 17
    // characters and is ignored.
    if (length == 12 || length == 13) {
        QXMPHexStringToBytes(reinterpret_cast<const UCHAR*>(text), pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
        pAd->Chip.Cfg.CurrentAddressValid = 1;
    }

    OidSettings& oid = pAd->Oid.Cfg;
    length = SlotText(pAd, REG_STR_KARSEL_SSID, SHORT_TEXT_LIMIT, text);
    // A text that does not fit the field is rejected rather than cut. Only the valid flag is
    // cleared then, so readers must look at the flag before the text.
    if (length >= 1 && length <= sizeof(oid.KarselSsid)) {
        std::memset(oid.KarselSsid, 0, sizeof(oid.KarselSsid));
        std::memcpy(oid.KarselSsid, text, length);
        oid.KarselSsidLen = static_cast<UCHAR>(length);
        oid.KarselSsidValid = 1;
    } else {
        oid.KarselSsidValid = 0;
    }

    TxPowerSettings& txp = pAd->TxPower.Cfg;
    length = SlotText(pAd, REG_STR_EXT_PWR_TABLE_FILE, SHORT_TEXT_LIMIT, text);
    if (length != 0 && !IsBareFileName(text, length)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "power-table file name refused: not a bare file name");
        length = 0;
    }
    if (length != 0) {
        std::memset(txp.ExtPwrTabFileName, 0, sizeof(txp.ExtPwrTabFileName));
        std::memcpy(txp.ExtPwrTabFileName, text, length);
    }
    txp.ExtPwrTabFileNameLen = static_cast<UCHAR>(length);

    WpsSettings& wps = pAd->Wps.Cfg;
    length = SlotText(pAd, REG_STR_WPS_DEV_NAME, SHORT_TEXT_LIMIT, text);
    const CHAR* name = text;
    if (length == 0) {
        name = QX_BUILTIN_WPS_DEVICE_NAME;
        length = static_cast<ULONG>(std::strlen(QX_BUILTIN_WPS_DEVICE_NAME));
    }
    std::memset(wps.DeviceName, 0, sizeof(wps.DeviceName));
    std::memcpy(wps.DeviceName, name, length);
    wps.DeviceNameLen = static_cast<UCHAR>(length);

    UCHAR* code = pAd->Sta.Cfg.CountryCode;
    length = SlotText(pAd, REG_STR_COUNTRY_CODE, SHORT_TEXT_LIMIT, text);
    if (length >= 1 && length <= COUNTRY_CODE_LEN) {
        std::memset(code, 0, COUNTRY_CODE_LEN);
        std::memcpy(code, text, length);
    } else {
        std::memcpy(code, "XXX", COUNTRY_CODE_LEN);
    }
}

// The access point's default WAPI key: the built-in one when the registry has none, the
// registry's when it is 1 to 10 printable characters, and none at all for any other value.
// The key is never traced.
void FixWapiDefaultKey(QXMPAdapter* pAd) {
    WapiAdapterState& wapi = pAd->Security.Wapi;
    // Erases the previous key and its flag first, so the early return for a refused value leaves
    // no key behind.
    Scrub(wapi.ApDefaultPsk, sizeof(wapi.ApDefaultPsk));
    wapi.ApDefaultPskRead = 0;
    CHAR text[TEXT_BUFFER_SIZE];
    const CHAR* key = QX_BUILTIN_WAPI_DEFAULT_KEY;
    ULONG length = WAPI_DEFAULT_PSK_LEN;
    if (Slots(pAd)[REG_STR_WAPI_DEFAULT_KEY].Present) {
        length = SlotText(pAd, REG_STR_WAPI_DEFAULT_KEY, SHORT_TEXT_LIMIT, text);
        key = text;
        // Works for a signed or an unsigned CHAR: bytes from 0x80 up are either negative or above
        // 0x7E. An empty text passes all_of, so the length is tested separately.
        const bool printable = std::all_of(text, text + length, [](CHAR c) { return c >= 0x20 && c <= 0x7E; });
        if (length == 0 || length > WAPI_DEFAULT_PSK_LEN || !printable) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "WAPI default key refused (%u characters): no default key", length);
            Scrub(text, sizeof(text));
            return;
        }
    } else {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "WAPI default key: the built-in well-known value is in use");
    }
    std::memcpy(wapi.ApDefaultPsk, key, length);
    wapi.ApDefaultPskRead = 1;
    Scrub(text, sizeof(text));
}

// 23: the HT capability fields that follow the block-ack capability word.
void FixHtCapabilities(QXMPAdapter* pAd) {
    // Needs the final block-ack word, so it has to follow the test-mode change and the window cap
    // in ApplyFixUps. Density, A-MSDU size and SM power save go to both records, the delayed
    // block-ack bit only to the first.
    MlmeSettings& mlme = pAd->Mlme.Cfg;
    const ULONG ba = mlme.HtBaConfig;
    const UCHAR density = static_cast<UCHAR>((ba & BA_CAP_MPDU_DENSITY_MASK) >> BA_CAP_MPDU_DENSITY_SHIFT);
    const USHORT smPs = static_cast<USHORT>((ba & BA_CAP_MIMO_PS_MASK) >> BA_CAP_MIMO_PS_SHIFT);
    HtCapabilityIe* records[2] = {&mlme.OwnHtCapability, &mlme.HtCapability2};
    for (int r = 0; r < 2; ++r) {
        HtCapabilityIe& cap = *records[r];
        cap.AmpduParams = static_cast<UCHAR>((cap.AmpduParams & ~AMPDU_DENSITY_MASK) | (density << AMPDU_DENSITY_SHIFT));
        USHORT info = cap.HtCapInfo;
        if (r == 0) info = (ba & BA_CAP_DELAYED_BA) ? (info | HT_CAP_DELAYED_BA) : (info & ~HT_CAP_DELAYED_BA);
        info = (ba & BA_CAP_AMSDU_SIZE) ? (info | HT_CAP_MAX_AMSDU) : (info & ~HT_CAP_MAX_AMSDU);
        info = static_cast<USHORT>((info & ~HT_CAP_SM_PS_MASK) | (smPs << HT_CAP_SM_PS_SHIFT));
        cap.HtCapInfo = info;
    }
    // Exponent 2 announces A-MPDUs of up to 2^(13+2) - 1 = 32767 bytes, in this record only.
    mlme.OwnHtCapability.AmpduParams = static_cast<UCHAR>((mlme.OwnHtCapability.AmpduParams & ~AMPDU_FACTOR_MASK) | 2);
}

// 24: a full-speed connection (64-byte bulk-in packets) sends one transfer at a time.
void FixUsbFullSpeed(QXMPAdapter* pAd) {
    if (pAd->Usb.Device.BulkInMaxPacketSize == 64) {
        pAd->Usb.BulkOut.DualBulkOutMode.Write(0);
        pAd->Data.PiggyBackSwitch.Write(0);
    }
    // Taken after the full-speed override: 64-byte packets force the mode to 0 and so a depth of
    // 1; otherwise a MultipleIRP value of 1 gives 8.
    pAd->Usb.BulkIn.BulkInQueueDepth = pAd->Usb.BulkOut.DualBulkOutMode.Read() ? 8 : 1;
    pAd->Data.PiggyBackConfigured = pAd->Data.PiggyBackSwitch.Read();
}

// 25: the configured block-ack word and the ad hoc HT setting.
void FixAdhocHt(QXMPAdapter* pAd) {
    pAd->Mlme.Cfg.HtBaConfigSaved = pAd->Mlme.Cfg.HtBaConfig;
    StaSettings& cfg = pAd->Sta.Cfg;
    if (pAd->Chip.EepromSettings.RfIcType == 6 || pAd->Chip.EepromSettings.EfuseBoardId == 0x27) cfg.AdhocNMode = 0;
    cfg.AdhocNModeSaved = cfg.AdhocNMode;
}

// 26: explicit beamforming of the E1F6 class follows its disable setting.
void FixExplicitBeamforming(QXMPAdapter* pAd) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    TxBfCtrl& bf = pAd->Radio.Cfg.TxBf;
    // With the disable setting at 0, a registry value of 1 to 3 is kept and 0 is raised to 1; with
    // it set, the result is 0. Chips outside the class keep the registry's value.
    if (bf.ETxBfForceOff == 0) {
        if (bf.ETxBfEn.Read() == 0) bf.ETxBfEn.Write(1);
    } else {
        bf.ETxBfEn.Write(0);
    }
}

// 27: the roaming levels select a signal threshold in the CCX control word.
void FixRoamingLevel(QXMPAdapter* pAd) {
    static const UCHAR LEVEL_THRESHOLD[5] = {80, 75, 70, 65, 60};
    static const UCHAR TENDENCY_THRESHOLD[3] = {85, 75, 65};
    Shared<ULONG>& ccx = pAd->Ext.Cfg.CcxControlWord;
    StaSettings& cfg = pAd->Sta.Cfg;
    auto setThreshold = [&ccx](UCHAR threshold) {
        ccx.ReplaceBits(CCX_CONTROL_RSSI_THRESHOLD_MASK,
                        CCX_CONTROL_ROAM_BY_RSSI | static_cast<ULONG>(threshold) << CCX_CONTROL_RSSI_THRESHOLD_SHIFT);
    };
    if (cfg.RoamingLevel >= 1 && cfg.RoamingLevel <= 5) setThreshold(LEVEL_THRESHOLD[cfg.RoamingLevel - 1]);
    else ccx.And(~CCX_CONTROL_ROAM_BY_RSSI);
    // A valid RoamingLevel ends the function here and so wins over RoamTendency. Level 3 sets 70
    // whatever the tendency; level 0 with tendency 2 sets 75 and marks the preset active. On this
    // return RoamPresetActive keeps its earlier value.
    if (ccx.Read() & CCX_CONTROL_ROAM_BY_RSSI) return;
    if (cfg.RoamTendency >= 1 && cfg.RoamTendency <= 3) {
        setThreshold(TENDENCY_THRESHOLD[cfg.RoamTendency - 1]);
        cfg.RoamPresetActive = 1;
    } else {
        ccx.And(~CCX_CONTROL_ROAM_BY_RSSI);
        cfg.RoamPresetActive = 0;
    }
}

// The order carries dependencies: the default key index becomes zero-based before FixSharedKeys
// compares it, and the block-ack word reaches its final value before FixHtCapabilities and
// FixAdhocHt copy from it. Some steps write to the device, so register access must already work.
void ApplyFixUps(QXMPAdapter* pAd) {
    FixWirelessMode(pAd);
    FixBlockAckForWifiTest(pAd);
    FixWpsVersion(pAd);

    SecuritySettings& sec = pAd->Security.Cfg;
    // The registry counts keys from 1. An index the table did not fill (a read stopped by a
    // missing required parameter) falls back to key 0 instead of wrapping to 255.
    sec.DefaultKeyIndex = (sec.DefaultKeyIndex >= 1 && sec.DefaultKeyIndex <= SHARE_KEY_NUM)
                              ? static_cast<UCHAR>(sec.DefaultKeyIndex - 1)
                              : 0;
    sec.PairCipher = sec.EncryptionStatus.Read();
    sec.GroupCipher = sec.EncryptionStatus.Read();
    sec.OrigEncryptionStatus = sec.EncryptionStatus.Read();

    ULONG& ba = pAd->Mlme.Cfg.HtBaConfig;
    if ((ba & BA_CAP_RX_WIN_MASK) > BA_RX_WIN_MAX) ba = (ba & ~BA_CAP_RX_WIN_MASK) | BA_RX_WIN_MAX;

    FixSsid(pAd);
    FixVendorDescription(pAd);

    if (IS_E1F6_CLASS_CHIP(pAd)) {
        ULONG value = 0;
        QXUSBReadMACRegister(pAd, MAC_REG_PBF_SYS_CTRL, &value);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "MAC 0x%04x was 0x%08x", MAC_REG_PBF_SYS_CTRL, value);
        QXUSBWriteMACRegister(pAd, MAC_REG_PBF_SYS_CTRL, PBF_SYS_CTRL_E1F6_VALUE);
    }

    FixSharedKeys(pAd);
    if (pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP) FixSoftApChannel(pAd);
    else FixStationRadio(pAd);
    // The table admits 0 to 255, but only 1 counts as on.
    if (pAd->Oid.Cfg.ShowHiddenSsid != 1) pAd->Oid.Cfg.ShowHiddenSsid = 0;
    FixPowerSave(pAd);
    FixTexts(pAd);
    FixWapiDefaultKey(pAd);
    if (pAd->Usb.Device.NumberOfPipes < 5) pAd->Ext.WmmCapable = 0;
    FixHtCapabilities(pAd);
    FixUsbFullSpeed(pAd);
    FixAdhocHt(pAd);
    FixExplicitBeamforming(pAd);
}

}  // namespace

// Handles each row by itself and stops at the first missing required one; later rows then leave
// their fields and slots unfilled. The slots are initialised before the loop, so the fix-ups can
// use them even after such a stop.
NDIS_STATUS NICReadRegParameterTable(QXMPAdapter* pAd, NDIS_HANDLE configurationHandle, const RegParamEntry* table,
                                     ULONG count) {
    InitStringSlots(pAd);
    for (ULONG i = 0; i < count; ++i) {
        const RegParamEntry& entry = table[i];
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        PNDIS_CONFIGURATION_PARAMETER parameter = nullptr;
        NdisReadConfiguration(&status, &parameter, configurationHandle, const_cast<PNDIS_STRING>(&entry.Name),
                              entry.Type);
        const bool found = status == NDIS_STATUS_SUCCESS && parameter != nullptr;
        const bool integer = entry.Size == 1 || entry.Size == 2 || entry.Size == 4;

        if (!found && entry.Required) {
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "required registry parameter %u missing", i);
            return NDIS_STATUS_FAILURE;
        }
        if (integer && entry.Type != NdisParameterString) {
            ULONG value = entry.Default;
            if (found) {
                value = parameter->ParameterData.IntegerData;
                if (value < entry.Minimum || value > entry.Maximum) value = entry.Default;
            }
            StoreInteger(pAd, entry, value);
        } else if (entry.Type == NdisParameterString && entry.Target < REG_STRING_SLOT_COUNT) {
            // A value of another type under a string name counts as missing: the slot stays empty.
            if (found && parameter->ParameterType == NdisParameterString)
                StoreString(&Slots(pAd)[entry.Target], parameter->ParameterData.StringData);
        }
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NICReadRegParameters(QXMPAdapter* pAd, NDIS_HANDLE wrapperConfigurationContext) {
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    NDIS_HANDLE config = nullptr;
    NdisOpenConfiguration(&status, &config, wrapperConfigurationContext);
    if (status != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "configuration not opened: 0x%08x", status);
        return status;
    }
    pAd->Security.Cfg.EncodedStringKey = ReadEncodedStringKey(config);
    const NDIS_STATUS result = NICReadRegParameterTable(pAd, config, RegParamTable, REG_PARAM_COUNT);
    // Runs even when the table read failed; that failure is returned at the end, after the
    // settings have been made consistent.
    ApplyFixUps(pAd);
    NdisCloseConfiguration(config);
    FixRoamingLevel(pAd);
    QXMPSelectRole(pAd);   // the operation mode read here
    return result;
}

BOOLEAN QXMPReadSafelyRemoveOff(QXMPAdapter*, NDIS_HANDLE wrapperConfigurationContext) {
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    NDIS_HANDLE config = nullptr;
    NdisOpenConfiguration(&status, &config, wrapperConfigurationContext);
    if (status != NDIS_STATUS_SUCCESS) return FALSE;
    PNDIS_CONFIGURATION_PARAMETER value = nullptr;
    NdisReadConfiguration(&status, &value, config, &g_SafelyRemoveOffName, NdisParameterInteger);
    // Evaluated before the configuration is closed, because the returned value is NDIS memory tied
    // to the open handle. A missing value reads as FALSE, like 0.
    const BOOLEAN on = (status == NDIS_STATUS_SUCCESS && value != nullptr && value->ParameterData.IntegerData != 0)
                           ? TRUE
                           : FALSE;
    NdisCloseConfiguration(config);
    return on;
}

namespace {

// Changes only the registry; the adapter's own copy of the setting stays as it is until the
// parameters are read again.
NDIS_STATUS WriteUsbSpeedValue(NDIS_HANDLE wrapperConfigurationContext, NDIS_STRING* name, ULONG value) {
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    NDIS_HANDLE config = nullptr;
    NdisOpenConfiguration(&status, &config, wrapperConfigurationContext);
    if (status != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "configuration not opened for a write: 0x%08x", status);
        return status;
    }
    NDIS_CONFIGURATION_PARAMETER parameter{};
    parameter.ParameterType = NdisParameterInteger;
    // Keeps the low 16 bits: 0x10002 is written as 2.
    parameter.ParameterData.IntegerData = value & 0xFFFF;
    NdisWriteConfiguration(&status, config, name, &parameter);
    NdisCloseConfiguration(config);
    return status;
}

}  // namespace

// The table accepts 0 to 3 for this name; a larger number written here would be replaced by the
// default 0 at the next read.
NDIS_STATUS QXMPWriteUsbSpeedSwitchCount(QXMPAdapter*, NDIS_HANDLE wrapperConfigurationContext, ULONG value) {
    return WriteUsbSpeedValue(wrapperConfigurationContext, &g_UsbSpeedSwitchCountName, value);
}

// Read back under the same rule: 0 to 3 is kept, anything larger becomes 0.
NDIS_STATUS QXMPWriteMaxPlatformUsbSpeed(QXMPAdapter*, NDIS_HANDLE wrapperConfigurationContext, ULONG value) {
    return WriteUsbSpeedValue(wrapperConfigurationContext, &g_MaxPlatformUsbSpeedName, value);
}
