// The group keys the supplicant takes from key data (the GTK and IGTK KDEs of WPA2) and
// installs, each only when it is not the key this supplicant installed last.
#pragma once

#include "driver/security/eapol_key.h"
#include "driver/security/supplicant_state.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

struct GroupKeys {
    UCHAR Gtk[SUPP_GTK_MAX];
    ULONG GtkLen;                 // 0: none
    UCHAR GtkIndex;               // 1-3 (0 is refused)
    UCHAR Igtk[SUPP_IGTK_LEN];
    UCHAR IgtkIndex;              // 0: none; else 4 or 5
    UCHAR Ipn[EAPOL_KEY_RSC_LEN]; // 6 bytes of packet number, low byte first, then zeros
};

// Reads the GTK KDE (required) and the IGTK KDE (taken when the station offers management
// frame protection) of plaintext key data. FALSE when the GTK KDE is missing or either KDE is
// malformed (length, key id).
bool GroupKeysFromKeyData(const QXMPAdapter* pAd, const UCHAR* data, ULONG length, GroupKeys* keys);
// Installs the GTK with `rsc` and the IGTK with its IPN, each unless it is the key installed
// last (`forceGtk` installs the GTK anyway: a new pairwise key needs a group key after it to
// open the port; the key installer keeps the counters of an identical key).
void InstallGroupKeys(QXMPAdapter* pAd, const GroupKeys& keys, const UCHAR rsc[EAPOL_KEY_RSC_LEN], bool forceGtk);
void SecureZeroGroupKeys(GroupKeys* keys);
