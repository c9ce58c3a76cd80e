// The driver's own WPA/WPA2-PSK supplicant: its state, keys, nonces and counters.
// The machine state itself is Security.Cfg.WpaSupplicantState (WPA_SUPP_*).
#pragma once

#include "platform/kernel/nt_types.h"

// WpaSupplicantState values this supplicant moves between.
constexpr ULONG WPA_SUPP_OFF = 0;          // EAPOL goes to the operating system's supplicant
constexpr ULONG WPA_SUPP_WAIT_MSG1 = 1;    // PMK set, or the link went down
constexpr ULONG WPA_SUPP_WAIT_MSG3 = 2;    // message 2 sent
constexpr ULONG WPA_SUPP_PTK_DONE = 3;     // message 3 verified, pairwise key in force
constexpr ULONG WPA_SUPP_GTK_DONE = 4;     // a group handshake completed
constexpr ULONG WPA_SUPP_LAST_LINK = 5;    // 1 to this value return to WAIT_MSG1 at link down
// The WAPI pre-shared key is set: from this state on a peer's WAPI element is kept and ad hoc
// peers get their WAI roles.
constexpr ULONG WAPI_KEEP_SUPPLICANT_STATE = 7;

constexpr ULONG SUPP_PMK_LEN = 32;
constexpr ULONG SUPP_PTK_LEN = 64;         // KCK 0-15, KEK 16-31, TK 32-63
constexpr ULONG SUPP_NONCE_LEN = 32;
constexpr ULONG SUPP_REPLAY_LEN = 8;
constexpr ULONG SUPP_GTK_MAX = 32;
constexpr ULONG SUPP_IGTK_LEN = 16;
constexpr ULONG KCK = 0;    // offsets in the PTK
constexpr ULONG KEK = 16;

struct SupplicantState {
    UCHAR Pmk[SUPP_PMK_LEN];
    UCHAR PmkLen;
    // The PTK whose message 3 verified; Tptk is derived at message 1 and replaces it only when
    // a message 3 verifies with it.
    UCHAR Ptk[SUPP_PTK_LEN];
    UCHAR PtkValid;
    UCHAR Tptk[SUPP_PTK_LEN];
    UCHAR TptkValid;
    UCHAR ReplayCounter[SUPP_REPLAY_LEN];   // SuppReplayCounter: last MIC-verified, big-endian
    UCHAR RequestCounter[SUPP_REPLAY_LEN];  // of the station's own requests (MIC failure reports)
    UCHAR ANonce[SUPP_NONCE_LEN];
    UCHAR SNonce[SUPP_NONCE_LEN];
    USHORT EapolSequence;                   // 12-bit sequence number of the frames built here
    // The group keys last installed by this supplicant, so a repeated one is not installed again.
    UCHAR Gtk[SUPP_GTK_MAX];
    UCHAR GtkLen;                           // 0: none
    UCHAR GtkIndex;
    UCHAR Igtk[SUPP_IGTK_LEN];
    UCHAR IgtkIndex;                        // 0: none; else 4 or 5
};
