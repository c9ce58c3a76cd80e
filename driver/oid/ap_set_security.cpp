// The access point's security set requests: authentication mode, encryption status, privacy
// filter, WEP and WPA keys, the access list and the group rekey settings.
#include "driver/ap/ap_wpa_ie.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/phy_mode.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/ap_oid.h"
#include "driver/sta/checks/key_sanity.h"

namespace {

// Validates the access point's security requests and applies them to the shared settings or queues
// them for the command thread. Authentication, encryption, privacy filter and rekey changes are
// stored here, followed by their side effects: ports closed, the RSN element rebuilt, the wireless
// mode posted or the rekey timer switched. WEP keys and key removals go to the command thread,
// while a key added in a WPA mode is kept here as the PMK. The authentication mode matters to
// later requests, since it decides how ApSetAddKey and ApSetRekey treat theirs.
constexpr ULONG AUTH_MODE_LAST = 13;
constexpr ULONG ENCRYPTION_LAST = ENCRYPTION_TKIP_AES_MIX;
constexpr ULONG KEY_INDEX_MASK = 0x0FFFFFFF;
constexpr ULONG KEY_TRANSMIT = 0x80000000;
constexpr ULONG WEP_KEY_SLOTS = 4;
constexpr ULONG WEP40_LEN = 5;
constexpr ULONG WEP104_LEN = 13;
constexpr ULONG ADD_WEP_MIN = 16;
constexpr ULONG ADD_WEP_MATERIAL = 12;
constexpr ULONG ADD_KEY_MATERIAL = 32;
constexpr ULONG REKEY_INTERVAL_MAX = 0x3FFFFFF;

// The newer generation's numbering of the compatible encryption-status value.
ULONG ConvertWepStatus(ULONG value) {
    // Only values arriving through OID_QXC_WEP_STATUS_SET are converted; a number not listed here
    // becomes disabled instead of an error.
    switch (value) {
        case 0x101: return ENCRYPTION_WEP_ENABLED;
        case 2: return ENCRYPTION_TKIP_ENABLED;
        case 4: return ENCRYPTION_AES_ENABLED;
        case 0x80000000: return ENCRYPTION_TKIP_AES_MIX;
        default: return ENCRYPTION_DISABLED;
    }
}

// The wireless mode without HT that stands for `mode` while HT may not carry WEP or TKIP.
UCHAR NonHtModeOf(UCHAR mode) {
    // Modes without an HT counterpart to drop come back unchanged.
    switch (mode) {
        case PHYMODE_A_B_G_N: return PHYMODE_A_B_G;
        case PHYMODE_N_24G:
        case PHYMODE_G_N: return PHYMODE_G;
        case PHYMODE_A_N: return PHYMODE_A;
        case PHYMODE_B_G_N: return PHYMODE_B_G;
        case PHYMODE_A_G_N:
        case PHYMODE_A_B_G_N_AC: return PHYMODE_A_B_G;
        default: return mode;
    }
}

// Queues the mode directly instead of going through ApSetPhyMode, so DesiredPhyMode is not
// overwritten here and can be restored later.
void PostWirelessMode(QXMPAdapter* pAd, ULONG mode) {
    UCHAR arg[4];
    PutLe32(arg, mode);
    if (QXUSBEnqueueInternalCmd(pAd, OID_QX_PHY_MODE_SET, arg, sizeof(arg)) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "wireless mode %u not queued", mode);
}

// Every station must secure its port again; WPA-family modes start from group key 1.
void AfterAuthModeChange(QXMPAdapter* pAd) {
    for (MacTableEntry& e : pAd->Ap.MacTab.Content)
        if (e.ValidAsClient != 0) e.PortSecured = WPA_802_1X_PORT_NOT_SECURED;
    SecuritySettings& sec = pAd->Security.Cfg;
    // Reads the mode back from the settings, so AuthMode must be stored before this function is
    // called.
    sec.DefaultKeyIndex = sec.AuthMode >= AUTH_MODE_WPA ? 1 : 0;
}

void AfterEncryptionChange(QXMPAdapter* pAd) {
    SecuritySettings& sec = pAd->Security.Cfg;
    // The new status must already be written, as both the RSN element and the choice of wireless
    // mode follow from this read.
    const ULONG enc = sec.EncryptionStatus.Read();
    ApMakeRsnIe(pAd, sec.AuthMode, enc);
    // Without this restriction HT may stay on with any cipher, so the wireless mode is left alone.
    if (pAd->Ap.OidCfg.HtDisallowWepTkip == 0) return;
    const UCHAR mode = pAd->Sta.Cfg.PhyMode;
    const bool weak = enc == ENCRYPTION_WEP_ENABLED || enc == ENCRYPTION_TKIP_ENABLED || enc == ENCRYPTION_TKIP_AES_MIX;
    if (weak) {
        // A mode that is already below HT needs no command. As an example, PHYMODE_B_G_N is posted
        // as PHYMODE_B_G.
        if (mode >= PHYMODE_HT_FIRST) PostWirelessMode(pAd, NonHtModeOf(mode));
    } else {
        // With AES or no encryption HT is allowed again, so the mode last asked for through
        // ApSetPhyMode is posted.
        PostWirelessMode(pAd, pAd->Ap.OidCfg.DesiredPhyMode);
    }
}

void StopRekeyTimer(QXMPAdapter* pAd) {
    ApStartState& start = pAd->Ap.Start;
    // The flag guards the cancel, so calling this with the timer stopped does nothing. Clearing it
    // afterwards lets ApSetRekey start the timer again.
    if (start.GroupRekeyTimerRunning.Read() != 1) return;
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&start.GroupRekeyTimer, &cancelled);
    start.GroupRekeyTimerRunning.Write(0);
}

}  // namespace

// Maps the numbering used by OID_QXC_AUTHENTICATION_MODE_SET to the driver's own; for instance 7
// becomes WPA2-PSK. The standard OID's values skip this conversion.
ULONG ConvertAuthVista2XP(ULONG value) {
    switch (value) {
        case 1: return AUTH_MODE_OPEN;
        case 2: return AUTH_MODE_SHARED;
        case 3: return AUTH_MODE_WPA;
        case 4: return AUTH_MODE_WPA_PSK;
        case 5: return AUTH_MODE_WPA_NONE;
        case 6: return AUTH_MODE_WPA2;
        case 7: return AUTH_MODE_WPA2_PSK;
        case 0x80000000: return AUTH_MODE_WPA1_WPA2;
        case 0x80000001: return AUTH_MODE_WPA1_PSK_WPA2_PSK;
        case 0x80000004: return AUTH_MODE_AUTO_SWITCH;
        default:
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "authentication mode 0x%x taken as open", value);
            return AUTH_MODE_OPEN;
    }
}

// A malformed request (length or value) changes nothing: the stations keep their ports.
NDIS_STATUS ApSetAuthenticationMode(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != 4) return NDIS_STATUS_INVALID_LENGTH;
    ULONG value = SetArgU32(request);
    if (request->Oid == OID_QXC_AUTHENTICATION_MODE_SET) value = ConvertAuthVista2XP(value);
    if (value > AUTH_MODE_LAST) return NDIS_STATUS_INVALID_DATA;
    // Stored only after both checks and before the follow-up, which closes the stations' ports and
    // picks the default key from the new mode.
    pAd->Security.Cfg.AuthMode = value;
    AfterAuthModeChange(pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ApSetEncryptionStatus(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != 4) return NDIS_STATUS_INVALID_LENGTH;
    ULONG value = SetArgU32(request);
    if (request->Oid == OID_QXC_WEP_STATUS_SET) value = ConvertWepStatus(value);
    if (value > ENCRYPTION_LAST) return NDIS_STATUS_INVALID_DATA;
    SecuritySettings& sec = pAd->Security.Cfg;
    // TKIP and the values above it start from group key 1; for lower values the default key index
    // is left as it was.
    if (value >= ENCRYPTION_TKIP_ENABLED) sec.DefaultKeyIndex = 1;
    sec.EncryptionStatus.Write(value);
    AfterEncryptionChange(pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ApSetPrivacyFilter(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != 4) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG value = SetArgU32(request);
    if (value > 1) return NDIS_STATUS_INVALID_DATA;
    pAd->Security.PrivacyFilter = value;
    return NDIS_STATUS_SUCCESS;
}

// NDIS_802_11_WEP: Length, KeyIndex, KeyLength, the key at 12. The buffer carries the whole key.
NDIS_STATUS ApSetAddWep(QXMPAdapter* pAd, OidSetRequest* request) {
    // Covers the header fields read below; whether the key itself fits is tested once its length
    // is known.
    if (request->Length < ADD_WEP_MIN) return NDIS_STATUS_INVALID_LENGTH;
    const UCHAR* b = SetArgBytes(request);
    // The mask drops the top four bits, so an index sent as 0x80000001 is tested as slot 1.
    const ULONG index = GetLe32(b + 4) & KEY_INDEX_MASK;
    const ULONG keyLength = GetLe32(b + 8);
    if (index >= WEP_KEY_SLOTS || (keyLength != WEP40_LEN && keyLength != WEP104_LEN)) return NDIS_STATUS_INVALID_DATA;
    // A 5-byte key needs 12 + 5 = 17 bytes and a 13-byte key needs 25, both more than the first
    // test demands.
    if (request->Length < ADD_WEP_MATERIAL + keyLength) return NDIS_STATUS_INVALID_LENGTH;
    return QXUSBEnqueueCmdFromNdis(pAd, OID_802_11_ADD_WEP, TRUE, request->Buffer, request->Length);
}

NDIS_STATUS ApSetRemoveWep(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != 4) return NDIS_STATUS_INVALID_LENGTH;
    return QXUSBEnqueueCmdFromNdis(pAd, OID_802_11_REMOVE_WEP, TRUE, request->Buffer, request->Length);
}

// NDIS_802_11_KEY: Length (the buffer's), KeyIndex, KeyLength, BSSID, RSC, the key at 32.
NDIS_STATUS ApSetAddKey(QXMPAdapter* pAd, OidSetRequest* request) {
    // Must come first: it keeps the subtraction of 32 below from wrapping around to a huge allowed
    // key length.
    if (request->Length < ADD_KEY_MATERIAL) return NDIS_STATUS_INVALID_LENGTH;
    const UCHAR* b = SetArgBytes(request);
    const ULONG keyIndex = GetLe32(b + 4);
    const ULONG keyLength = GetLe32(b + 8);
    // The record's own length has to match the buffer exactly. With a buffer of 45 bytes the key
    // may have up to 13.
    if (GetLe32(b) != request->Length || keyLength > request->Length - ADD_KEY_MATERIAL)
        return NDIS_STATUS_INVALID_LENGTH;
    SecuritySettings& sec = pAd->Security.Cfg;

    if (sec.AuthMode >= AUTH_MODE_WPA) {
        // In WPA modes only a key of PMK length is stored. Other lengths still report success but
        // change nothing, and no command is queued.
        if (keyLength == AP_PMK_LEN) NdisMoveMemory(pAd->Ap.Thread.Pmk, b + ADD_KEY_MATERIAL, AP_PMK_LEN);
        return NDIS_STATUS_SUCCESS;
    }
    const ULONG index = keyIndex & KEY_INDEX_MASK;
    if (index >= WEP_KEY_SLOTS || (keyLength != WEP40_LEN && keyLength != WEP104_LEN)) return NDIS_STATUS_INVALID_DATA;
    const NDIS_STATUS status = QXUSBEnqueueCmdFromNdis(pAd, INTCMD_SET_KEY, TRUE, request->Buffer, request->Length);
    // Pending means the command was accepted. With any other status the shared key slot and the
    // default index stay as they were.
    if (status != NDIS_STATUS_PENDING) return status;
    CipherKey& slot = sec.SharedKey[index];
    slot.CipherAlg = keyLength == WEP40_LEN ? CIPHER_WEP64 : CIPHER_WEP128;
    slot.KeyLen = static_cast<UCHAR>(keyLength);
    NdisMoveMemory(slot.Key, b + ADD_KEY_MATERIAL, keyLength);
    // The top bit marks the transmit key: 0x80000002 fills slot 2 and also makes it the default,
    // while plain 2 only fills the slot.
    if (keyIndex & KEY_TRANSMIT) sec.DefaultKeyIndex = static_cast<UCHAR>(index);
    return status;
}

NDIS_STATUS ApSetRemoveKey(QXMPAdapter* pAd, OidSetRequest* request) {
    // The size test runs first, so the four length bytes are read only when the buffer holds them.
    if (request->Length < 4 || GetLe32(SetArgBytes(request)) != request->Length) return NDIS_STATUS_INVALID_LENGTH;
    const NDIS_STATUS sane = RemoveKeySanity(pAd, request->Buffer, request->Length);
    if (sane != NDIS_STATUS_SUCCESS) return sane;
    // The command code keeps the two OIDs apart, unlike the other key requests, which use one
    // fixed code.
    const InternalCmdCode code = request->Oid == OID_QXC_REMOVE_KEY ? OID_QXC_REMOVE_KEY : OID_802_11_REMOVE_KEY;
    return QXUSBEnqueueCmdFromNdis(pAd, code, TRUE, request->Buffer, request->Length);
}

// The list is stored at once; the stations it refuses are removed by the command thread,
// since removing one waits for the MAC table's entry work.
NDIS_STATUS ApSetAcl(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < sizeof(ApAclRecord)) return NDIS_STATUS_INVALID_LENGTH;
    ApAclRecord acl;
    // Copied and corrected in a local record first, so the caller's buffer is not touched while
    // the spin lock is held.
    NdisMoveMemory(&acl, request->Buffer, sizeof(acl));
    // An excessive count is cut to the table size, which keeps later walks over the entries within
    // the array.
    if (acl.Count > AP_ACL_MAX_ENTRIES) acl.Count = AP_ACL_MAX_ENTRIES;
    NdisAcquireSpinLock(&pAd->Locks.ApRecordsLock);
    pAd->Ap.Acl = acl;
    NdisReleaseSpinLock(&pAd->Locks.ApRecordsLock);
    // Queued after the lock is released and without data, because the list is already in place. If
    // queueing fails, the new list still stands and the request succeeds.
    if (QXUSBEnqueueInternalCmd(pAd, INTCMD_AP_ACL_UPDATE, nullptr, 0) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "access list stored; its update was not queued");
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ApSetRekey(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < AP_REKEY_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    // Group rekeying belongs to the WPA family. In lower modes a running timer is stopped and the
    // request succeeds with its values unread and the stored settings unchanged.
    if (pAd->Security.Cfg.AuthMode < AUTH_MODE_WPA) {
        StopRekeyTimer(pAd);
        return NDIS_STATUS_SUCCESS;
    }
    const ULONG method = GetLe32(SetArgBytes(request));
    const ULONG interval = GetLe32(SetArgBytes(request) + 4);
    if (method > REKEY_METHOD_OFF) return NDIS_STATUS_INVALID_LENGTH;
    if (interval > REKEY_INTERVAL_MAX) return NDIS_STATUS_INVALID_DATA;
    ApStartState& start = pAd->Ap.Start;
    // An interval of zero means off whatever method was asked for, and the method is stored that
    // way.
    if (method == REKEY_METHOD_OFF || interval == 0) {
        start.Rekey.RekeyInterval = interval;
        start.Rekey.RekeyMethod = REKEY_METHOD_OFF;
        StopRekeyTimer(pAd);
        return NDIS_STATUS_SUCCESS;
    }
    // A timer already running is neither restarted nor has its counter reset, so new settings take
    // over in the middle of the current count.
    if (start.GroupRekeyTimerRunning.Read() == 0) {
        QXMPSetTimer(pAd, &start.GroupRekeyTimer, GROUP_REKEY_PERIOD_MS);
        start.GroupRekeyTimerRunning.Write(1);
        start.GroupRekeyCounter.Write(0);
    }
    start.Rekey.RekeyInterval = interval;
    start.Rekey.RekeyMethod = method;
    return NDIS_STATUS_SUCCESS;
}
