/*
 * Turns the plaintext key data of a handshake message into a GroupKeys value, then hands its keys
 * to SupplicantAddKey. Parsing changes no adapter state, so PairMsg3 can still drop the frame
 * before it sends message 4 and installs. What was installed last is remembered in Security.Supp,
 * which the comparison helpers read and InstallGroupKeys updates.
 */
#include "driver/security/supplicant_group_keys.h"

#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/trace_flags.h"
#include "driver/security/key_install_request.h"
#include "driver/security/key_store.h"
#include "driver/security/supplicant_frames.h"

namespace {

constexpr ULONG GTK_MIN_LEN = 5;   // the shortest group key a cipher takes (WEP-40)

// A repeat counts only while the key slot still holds a key; if the slot was emptied, the same GTK
// is installed again.
bool SameGtk(const QXMPAdapter* pAd, const GroupKeys& keys) {
    const SupplicantState& supp = pAd->Security.Supp;
    return supp.GtkLen == keys.GtkLen && supp.GtkIndex == keys.GtkIndex &&
           std::memcmp(supp.Gtk, keys.Gtk, keys.GtkLen) == 0 &&
           pAd->Security.Cfg.SharedKey[keys.GtkIndex].KeyLen != 0;
}

bool SameIgtk(const QXMPAdapter* pAd, const GroupKeys& keys) {
    const SupplicantState& supp = pAd->Security.Supp;
    return supp.IgtkIndex == keys.IgtkIndex && std::memcmp(supp.Igtk, keys.Igtk, SUPP_IGTK_LEN) == 0;
}

}  // namespace

// The caller passes zeroed keys: without an IGTK to take, IgtkIndex is not written, and its 0
// tells InstallGroupKeys to skip that key.
bool GroupKeysFromKeyData(const QXMPAdapter* pAd, const UCHAR* data, ULONG length, GroupKeys* keys) {
    ULONG kdeLength = 0;
    const UCHAR* gtk = KeyDataFindKde(data, length, KDE_TYPE_GTK, &kdeLength);
    // The upper bound keeps the copy below inside Gtk, which holds 32 bytes.
    if (gtk == nullptr || kdeLength < KDE_GTK_FIXED + GTK_MIN_LEN || kdeLength > KDE_GTK_FIXED + SUPP_GTK_MAX ||
        (gtk[0] & KDE_GTK_KEY_ID_MASK) == 0) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "supplicant: no usable GTK in the key data");
        return false;
    }
    keys->GtkIndex = gtk[0] & KDE_GTK_KEY_ID_MASK;
    keys->GtkLen = kdeLength - KDE_GTK_FIXED;
    NdisMoveMemory(keys->Gtk, gtk + KDE_GTK_FIXED, keys->GtkLen);

    const UCHAR* igtk = KeyDataFindKde(data, length, KDE_TYPE_IGTK, &kdeLength);
    if (igtk == nullptr || (pAd->Security.Cfg.PmfConfig & PMF_CONFIG_CAPABLE) == 0) return true;
    const USHORT keyId = GetLe16(igtk);
    // The range is tested on all 16 bits before the cast to UCHAR: 0x0104 is refused here, where
    // the cast alone would turn it into a valid 4.
    if (kdeLength != KDE_IGTK_FIXED + SUPP_IGTK_LEN || keyId < IGTK_FIRST_INDEX ||
        keyId >= IGTK_FIRST_INDEX + IGTK_SLOTS) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "supplicant: malformed IGTK in the key data");
        return false;
    }
    keys->IgtkIndex = static_cast<UCHAR>(keyId);
    // The packet number is shorter than Ipn, which is later passed as a receive counter, so the
    // remaining bytes must be zero.
    NdisZeroMemory(keys->Ipn, sizeof(keys->Ipn));
    NdisMoveMemory(keys->Ipn, igtk + 2, IGTK_IPN_LEN);
    NdisMoveMemory(keys->Igtk, igtk + KDE_IGTK_FIXED, SUPP_IGTK_LEN);
    return true;
}

void InstallGroupKeys(QXMPAdapter* pAd, const GroupKeys& keys, const UCHAR rsc[EAPOL_KEY_RSC_LEN], bool forceGtk) {
    SupplicantState& supp = pAd->Security.Supp;
    if (keys.GtkLen != 0) {
        if (!forceGtk && SameGtk(pAd, keys)) {
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "supplicant: group key %u repeated: not installed again",
                     keys.GtkIndex);
        } else if (SupplicantAddKey(pAd, keys.GtkIndex | KEY_INDEX_RSC_VALID, keys.Gtk, keys.GtkLen, rsc) ==
                   NDIS_STATUS_SUCCESS) {
            // Recorded only after a successful install, so a key that failed to install is tried
            // again when it is next offered.
            NdisMoveMemory(supp.Gtk, keys.Gtk, keys.GtkLen);
            supp.GtkLen = static_cast<UCHAR>(keys.GtkLen);
            supp.GtkIndex = keys.GtkIndex;
        }
    }
    if (keys.IgtkIndex != 0) {
        if (SameIgtk(pAd, keys)) {
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "supplicant: integrity group key %u repeated: not installed again",
                     keys.IgtkIndex);
        } else if (SupplicantAddKey(pAd, keys.IgtkIndex | KEY_INDEX_RSC_VALID, keys.Igtk, SUPP_IGTK_LEN, keys.Ipn) ==
                   NDIS_STATUS_SUCCESS) {
            NdisMoveMemory(supp.Igtk, keys.Igtk, SUPP_IGTK_LEN);
            supp.IgtkIndex = keys.IgtkIndex;
        }
    }
}

void SecureZeroGroupKeys(GroupKeys* keys) { NdisZeroMemory(keys, sizeof(*keys)); }
