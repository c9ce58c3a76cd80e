// The command thread's key requests (WEP keys, WPA keys, their removal, the vendor key
// entry) and the peer commands that program a WCID's receive-table entry, cipher and
// attribute. Key bytes are never traced. The key requests run under the key operations' lock
// (driver/security/key_install.h), as the installer of the MLME thread does.
#include "driver/security/key_commands.h"

#include <algorithm>

#include "driver/chip/chip_id.h"
#include "driver/core/cmd_args.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/p2p.h"
#include "driver/radio/key_tables.h"
#include "driver/security/key_install.h"
#include "driver/security/key_install_remove.h"
#include "driver/security/key_install_request.h"
#include "driver/security/key_install_wcid.h"
#include "driver/usb/register_access.h"

namespace {

// A key installed since the entry was queued owns the attribute word: a handshake that ends
// before this command runs would otherwise have its cipher cleared, and the frames it seals
// would leave marked protected with a plaintext body. The install lock orders the two.
void RemoveAttributeUnlessKeyed(QXMPAdapter* pAd, UCHAR wcid) {
    // Held until the function returns, so that no key can be installed between the check and the
    // removal.
    KeyOperationGuard guard(pAd);
    const CipherKey& key = pAd->Ap.MacTab.Content[wcid].PairwiseKey;
    if (key.KeyLen != 0 && key.CipherAlg != CIPHER_NONE) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "WCID %u: keyed meanwhile: attribute kept", wcid);
        return;
    }
    AsicRemoveWcidAttribute(pAd, wcid);
}

// The key bytes follow the fixed part of the record (driver/core/cmd_args.h).
constexpr ULONG WEP_KEY_OFFSET = sizeof(WepKeyRecord);
constexpr ULONG KEY_MATERIAL_OFFSET = sizeof(WpaKeyRecord);

// Drops the top four bits of a request's key index, so that flags there do not fail the range
// check on the index.
constexpr ULONG KEY_INDEX_MASK = 0x0FFFFFFF;
constexpr ULONG GO_PMK_KEY_LEN = 32;
constexpr UCHAR P2P_DISCONNECT_ALL_CLIENTS = 3;
constexpr UCHAR CKIP_SELECT_BIT = 0x10;

constexpr UCHAR CIPHER_WEP_MAX = CIPHER_WEP128;
// Bit 29 of the IV word, the same bit as IV_EXTENDED_BYTE3 moved into byte 3.
constexpr ULONG IV_WORD_EXTENDED = 0x20000000;
constexpr ULONG IV_EXTENDED_BYTE3 = 0x20;

bool StationOperation(QXMPAdapter* pAd) { return pAd->Ap.OpMode.Read() == OP_MODE_STA; }

// The WEP cipher of a key length, or its CKIP twin when CKIP was negotiated.
UCHAR WepCipherOf(QXMPAdapter* pAd, ULONG keyLength) {
    // CKIP counts as negotiated only when both mode bytes carry the bit.
    const bool ckip = (pAd->Ext.CkipKeyMode[0] & CKIP_SELECT_BIT) && (pAd->Ext.CkipKeyMode[1] & CKIP_SELECT_BIT);
    if (keyLength == WEP40_KEY_LEN) return ckip ? CIPHER_CKIP64 : CIPHER_WEP64;
    // Every length other than WEP40_KEY_LEN ends here, including the lengths that QXUSBCmdSetKey
    // accepts and QXUSBCmdAddWep refuses.
    return ckip ? CIPHER_CKIP128 : CIPHER_WEP128;
}

const MacRegisterMap& Map(QXMPAdapter* pAd) { return MacRegisterMapOf(pAd); }
// Each WCID has 8 bytes: the IV word, then the extended IV word at + 4. WCID 2 starts 16 bytes
// into the table.
USHORT IvEivRegister(QXMPAdapter* pAd, ULONG wcid) { return static_cast<USHORT>(Map(pAd).IvEivTable + 8 * wcid); }
USHORT AttributeRegister(QXMPAdapter* pAd, ULONG wcid) {
    return static_cast<USHORT>(Map(pAd).WcidAttributeTable + 4 * wcid);
}

// The key index goes into the top two bits of the word, which are the top bits of IV byte 3: index
// 2 gives 0x80000000. Only 0 to 3 fit.
ULONG WepIvWord(ULONG index) { return (index << 6) << 24; }

// The access point's pairwise record follows the new shared key in station operation.
void FollowInPairwiseKey(QXMPAdapter* pAd, UCHAR cipher, UCHAR keyLength) {
    if (!StationOperation(pAd)) return;
    CipherKey& pairwise = pAd->Ap.MacTab.Content[1].PairwiseKey;
    // Only cipher and length are copied, not the key bytes. Both callers hold the key operations'
    // lock.
    pairwise.CipherAlg = cipher;
    pairwise.KeyLen = keyLength;
}

// Shared by the WEP removal and the non-WPA branch of QXUSBCmdRemoveKey. The caller must not hold
// the key operations' lock, as it is taken here.
void RemoveSharedKey(QXMPAdapter* pAd, CmdWork* work, ULONG index) {
    // The index is tested unmasked, so a request with the transmit flag or any other high bit is
    // refused, unlike in the add commands.
    if ((index & KEY_INDEX_TRANSMIT) || index >= SHARE_KEY_NUM) {
        work->Status = NDIS_STATUS_INVALID_DATA;
        return;
    }
    KeyOperationGuard guard(pAd);
    CipherKey& key = pAd->Security.Cfg.SharedKey[index];
    // Length 0 and CIPHER_NONE mark the slot as empty in the driver's table; the chip's entry is
    // removed under the same lock so that the two agree.
    key.KeyLen = 0;
    key.CipherAlg = CIPHER_NONE;
    AsicRemoveSharedKeyEntry(pAd, 0, static_cast<UCHAR>(index));
}

}  // namespace

// Stores a WEP key in the shared key table and loads it into the chip. All checks come before the
// lock and the first write, so a refused request changes nothing.
void QXUSBCmdAddWep(QXMPAdapter* pAd, CmdWork* work) {
    WepKeyRecord wep;
    if (!CmdArgRecord(work, &wep)) {
        work->Status = NDIS_STATUS_INVALID_DATA;
        return;
    }
    const ULONG keyIndex = wep.KeyIndex;
    const ULONG index = keyIndex & KEY_INDEX_MASK;
    const ULONG keyLength = wep.KeyLength;
    // The length is limited to the two WEP sizes before it is added to the offset, so the sum
    // cannot overflow.
    if (index >= SHARE_KEY_NUM || (keyLength != WEP40_KEY_LEN && keyLength != WEP104_KEY_LEN) ||
        !CmdArgHas(work, WEP_KEY_OFFSET + keyLength)) {
        work->Status = NDIS_STATUS_INVALID_DATA;
        return;
    }
    KeyOperationGuard guard(pAd);
    CipherKey& key = pAd->Security.Cfg.SharedKey[index];
    const UCHAR cipher = WepCipherOf(pAd, keyLength);
    key.KeyLen = static_cast<UCHAR>(keyLength);
    // Cleared first so that a short key does not keep the tail of a longer one that was in the
    // slot before.
    NdisZeroMemory(key.Key, sizeof(key.Key));
    NdisMoveMemory(key.Key, CmdArgBytes(work) + WEP_KEY_OFFSET, keyLength);
    key.CipherAlg = cipher;
    FollowInPairwiseKey(pAd, cipher, key.KeyLen);

    // Only a transmit key becomes the default and touches the entries of WCIDs 0 and 1; other keys
    // are just stored and loaded below.
    if (keyIndex & KEY_INDEX_TRANSMIT) {
        pAd->Security.Cfg.DefaultKeyIndex = static_cast<UCHAR>(index);
        // The cipher sits in the attribute word from bit 1 up; all other bits are written as zero.
        QXUSBWriteMACRegister(pAd, AttributeRegister(pAd, 1), static_cast<ULONG>(cipher) << 1);
        for (USHORT word = 0; word < 8; word += 4) {
            // The first pass writes the IV word with the key index, the second a zero extended IV.
            // Index 1 gives 0x40000000, then 0.
            const ULONG value = word == 0 ? WepIvWord(index) : 0;
            QXUSBWriteMACRegister(pAd, static_cast<USHORT>(IvEivRegister(pAd, 0) + word), value);
            QXUSBWriteMACRegister(pAd, static_cast<USHORT>(IvEivRegister(pAd, 1) + word), value);
        }
        QXUSBWriteMACRegister(pAd, AttributeRegister(pAd, 0), static_cast<ULONG>(key.CipherAlg) << 1);
    }
    AsicAddSharedKeyEntryFromTable(pAd, 0, static_cast<UCHAR>(index), cipher, key.Key, nullptr, nullptr);
}

void QXUSBCmdRemoveWep(QXMPAdapter* pAd, CmdWork* work) {
    // The argument is one 32-bit key index.
    if (!CmdArgHas(work, 4)) {
        work->Status = NDIS_STATUS_INVALID_DATA;
        return;
    }
    RemoveSharedKey(pAd, work, CmdArgU32(work, 0));
}

// Takes a WEP-class key in the WPA record layout. The driver's table gets the key, and the chip
// its shared key entry; a transmit key also sets up WCIDs 1 and 0.
void QXUSBCmdSetKey(QXMPAdapter* pAd, CmdWork* work) {
    WpaKeyRecord record;
    if (!CmdArgRecord(work, &record)) {
        work->Status = NDIS_STATUS_INVALID_DATA;
        return;
    }
    const ULONG keyIndex = record.KeyIndex;
    const ULONG index = keyIndex & KEY_INDEX_MASK;
    const ULONG keyLength = record.KeyLength;
    // A WEP-class key fits the 16-byte key field; an empty one cannot be repeated into it.
    if (index >= SHARE_KEY_NUM || keyLength == 0 || keyLength > CIPHER_KEY_LEN ||
        !CmdArgHas(work, KEY_MATERIAL_OFFSET + keyLength)) {
        work->Status = NDIS_STATUS_INVALID_DATA;
        return;
    }
    AddKeyRequest request;
    // Decoded before the lock is taken, so that a malformed record is refused while the key tables
    // are still unchanged. The result is used only for a transmit key.
    if (!AddKeyRequestDecode(CmdArgBytes(work), work->Elem->BufferLength, &request)) {
        work->Status = NDIS_STATUS_INVALID_DATA;
        return;
    }
    KeyOperationGuard guard(pAd);
    CipherKey& key = pAd->Security.Cfg.SharedKey[index];
    const UCHAR* material = CmdArgBytes(work) + KEY_MATERIAL_OFFSET;
    key.KeyLen = static_cast<UCHAR>(keyLength);
    NdisMoveMemory(key.Key, material, keyLength);
    // A shorter key is repeated to fill the key field.
    ULONG k = 1;
    for (; k < CIPHER_KEY_LEN / keyLength; ++k) NdisMoveMemory(key.Key + k * keyLength, material, keyLength);
    // Fills what the whole copies left over. A 5-byte key is copied to offsets 0, 5 and 10, then
    // one byte goes to 15; a 13-byte key gets 3 more bytes at 13; a 16-byte key leaves 0 bytes to
    // copy.
    NdisMoveMemory(key.Key + k * keyLength, material, CIPHER_KEY_LEN - k * keyLength);
    key.CipherAlg = WepCipherOf(pAd, keyLength);
    FollowInPairwiseKey(pAd, key.CipherAlg, key.KeyLen);

    const bool transmit = (keyIndex & KEY_INDEX_TRANSMIT) != 0;
    if (transmit) {
        pAd->Security.Cfg.DefaultKeyIndex = static_cast<UCHAR>(index);
        // Runs with the key operations' lock already held by the guard above.
        SetWcidKeyLocked(pAd, 1, request, false);
    }
    AsicAddSharedKeyEntryFromTable(pAd, 0, static_cast<UCHAR>(index), key.CipherAlg, key.Key, nullptr, nullptr);
    if (transmit) {
        // WCID 0 gets the key index in its IV word, a zero extended IV and the cipher, the same
        // values that QXUSBCmdAddWep writes there.
        QXUSBWriteMACRegister(pAd, IvEivRegister(pAd, 0), WepIvWord(index));
        QXUSBWriteMACRegister(pAd, static_cast<USHORT>(IvEivRegister(pAd, 0) + 4), 0);
        QXUSBWriteMACRegister(pAd, AttributeRegister(pAd, 0), static_cast<ULONG>(key.CipherAlg) << 1);
    }
}

// Routes a WPA key by role: a P2P group owner keeps it as its master key and installs nothing
// here, while all other cases go to QXMPWPAAddKeyProc, whose result becomes the command's status.
void QXUSBCmdAddKey(QXMPAdapter* pAd, CmdWork* work) {
    WpaKeyRecord record;
    // The order matters: record.KeyLength can be used for the range check only once CmdArgRecord
    // has filled the record.
    if (!CmdArgRecord(work, &record) || !CmdArgHasRange(work, KEY_MATERIAL_OFFSET, record.KeyLength)) {
        work->Status = NDIS_STATUS_INVALID_DATA;
        return;
    }
    if (pAd->P2p.P2pDiscoveryState != P2P_DISABLE && pAd->P2p.P2pRole == P2P_ROLE_GO) {
        // A group owner takes a 32-byte key as its pairwise master key.
        if (record.KeyLength == GO_PMK_KEY_LEN) {
            NdisMoveMemory(pAd->Ap.Thread.Pmk, CmdArgBytes(work) + KEY_MATERIAL_OFFSET, GO_PMK_KEY_LEN);
            // A pending disconnect request is served once, after the new master key is in place;
            // the flag is cleared before the clients are dropped.
            if (pAd->P2p.Ctl.DisconnectClientsRequest == 1) {
                pAd->P2p.Ctl.DisconnectClientsRequest = 0;
                P2pDisconnectClients(pAd, P2P_DISCONNECT_ALL_CLIENTS);
            }
        }
        // A group owner's key of another length is ignored and the status left as it was.
        return;
    }
    work->Status = QXMPWPAAddKeyProc(pAd, CmdArgBytes(work), work->Elem->BufferLength);
}

void QXUSBCmdRemoveKey(QXMPAdapter* pAd, CmdWork* work) {
    RemoveKeyRecord record;
    if (!CmdArgRecord(work, &record)) {
        work->Status = NDIS_STATUS_INVALID_DATA;
        return;
    }
    // Relies on the order of the mode values: AUTH_MODE_WPA and everything above it take the WPA
    // removal, lower modes the shared key table.
    if (pAd->Security.Cfg.AuthMode >= AUTH_MODE_WPA) {
        work->Status = QXMPWPARemoveKey(pAd, CmdArgBytes(work), work->Elem->BufferLength);
        return;
    }
    RemoveSharedKey(pAd, work, record.KeyIndex);
}

// Hands the record's fields straight to AsicAddKeyEntry. A record that cannot be read ends the
// command without setting a status.
void QXUSBCmdCcxKeyEntry(QXMPAdapter* pAd, CmdWork* work) {
    CcxKeyEntryRecord r;
    if (!CmdArgRecord(work, &r)) return;
    AsicAddKeyEntry(pAd, r.Wcid, r.Key1, r.Key1Length, r.Key2, r.Key2Length, r.Iv, r.IvLength, r.Attribute,
                    r.AttributeFlag, r.Pairwise);
    NdisZeroMemory(&r, sizeof(r));  // key bytes do not outlive the request
}

// Rewrites one WCID's receive-table entry: the peer's address in the first 6 bytes, and a 16-bit
// mask in the upper half of the second word, changed by the two masks.
void QXUSBCmdMacTableUpdate(QXMPAdapter* pAd, CmdWork* work) {
    MacTableUpdateRecord update;
    if (!CmdArgRecord(work, &update)) return;
    const ULONG wcid = update.Wcid;
    if (wcid >= MAX_MAC_TABLE_ENTRIES) return;
    const ULONG setMask = update.SetMask;
    const ULONG clearMask = update.ClearMask;
    // The entry as it is now: one deleted meanwhile has the all-zero address. Copied under the
    // table's lock: the MLME thread deletes entries (link down) while this runs.
    UCHAR addr[MAC_ADDR_LEN];
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    NdisMoveMemory(addr, pAd->Ap.MacTab.Content[wcid].Addr, MAC_ADDR_LEN);
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    const USHORT reg = static_cast<USHORT>(MAC_REG_RX_WCID_TABLE + 8 * wcid);
    // The address is stored in byte order: 00:11:22:33:44:55 gives 0x33221100 here and 0x5544 in
    // the low half of the next word.
    QXUSBWriteMACRegister(pAd, reg, GetLe32(addr));
    ULONG v = 0;
    QXUSBReadMACRegister(pAd, static_cast<USHORT>(reg + 4), &v);
    // Clearing comes before setting, so a bit named in both masks ends up set. MASK_NONE means
    // that the step is skipped.
    if (clearMask != MASK_NONE) v &= ~clearMask;
    if (setMask != MASK_NONE) v |= setMask;
    // The address half is put in after the masks, so mask bits in the low 16 cannot alter the
    // address.
    v = (v & 0xFFFF0000) | GetLe16(addr + 4);
    QXUSBWriteMACRegister(pAd, static_cast<USHORT>(reg + 4), v);
}

// Programs a peer's cipher and starting IV word, and for InfrastructureMode 0 also WCID 0 and the
// shared key mode. An unreadable record or a WCID outside the table is dropped without a status.
void QXUSBCmdPeerCipher(QXMPAdapter* pAd, CmdWork* work) {
    PeerCipherRecord peer;
    if (!CmdArgRecord(work, &peer)) return;
    const ULONG wcid = peer.Wcid;
    if (wcid >= MAX_MAC_TABLE_ENTRIES) return;
    const ULONG cipher = peer.Cipher;
    ULONG attribute = 0;
    QXUSBReadMACRegister(pAd, AttributeRegister(pAd, wcid), &attribute);
    QXUSBWriteMACRegister(pAd, AttributeRegister(pAd, wcid), cipher << 1);
    // Ciphers up to CIPHER_WEP_MAX carry the default key index in the top two bits, so index 2
    // gives 0x80000000; higher ones get the extended IV bit instead.
    const ULONG iv = cipher <= CIPHER_WEP_MAX ? static_cast<ULONG>(pAd->Security.Cfg.DefaultKeyIndex) << 30
                                              : IV_WORD_EXTENDED;
    QXUSBWriteMACRegister(pAd, IvEivRegister(pAd, wcid), iv);
    if (pAd->Sta.Cfg.InfrastructureMode == 0) {
        ULONG wcid0 = 0;
        QXUSBReadMACRegister(pAd, AttributeRegister(pAd, 0), &wcid0);
        // Replaces only bits 1 to 3 and keeps the rest of WCID 0's word. A cipher value of 4 puts
        // 8 there.
        QXUSBWriteMACRegister(pAd, AttributeRegister(pAd, 0), (wcid0 & ~0xEu) | ((cipher & 7) << 1));
        ULONG mode = 0;
        const USHORT modeReg = Map(pAd).SharedKeyModeTable;
        QXUSBReadMACRegister(pAd, modeReg, &mode);
        const ULONG nibble = cipher & 0xF;
        // The low byte holds two four-bit modes, and both get the same cipher: value 4 writes
        // 0x44. The upper 24 bits are kept.
        QXUSBWriteMACRegister(pAd, modeReg, (mode & ~0xFFu) | nibble | nibble << 4);
    }
}

// Works from a copy of the table entry carried in the command, so its fields date from the time of
// queueing. It sets the IV and attribute by security mode, then the receive-table address.
void QXUSBCmdWcidAttribute(QXMPAdapter* pAd, CmdWork* work) {
    if (!CmdArgHas(work, sizeof(MacTableEntry))) return;
    MacTableEntry entry;
    NdisMoveMemory(&entry, work->Elem->Buffer, sizeof(entry));
    // Checked before the cast to UCHAR, which could otherwise turn a large value into another
    // peer's WCID.
    if (entry.Aid >= MAX_MAC_TABLE_ENTRIES) return;
    const UCHAR wcid = static_cast<UCHAR>(entry.Aid);
    // The mask keeps the index within SharedKey, which works because SHARE_KEY_NUM is a power of
    // two.
    const UCHAR defaultIndex = pAd->Security.Cfg.DefaultKeyIndex & (SHARE_KEY_NUM - 1);
    const UCHAR cipher = pAd->Security.Cfg.SharedKey[defaultIndex].CipherAlg;
    if (entry.AuthMode <= AUTH_MODE_AUTO_SWITCH && entry.WepStatus == ENCRYPTION_WEP_ENABLED) {
        AsicUpdateWcidIvEiv(pAd, wcid, WepIvWord(defaultIndex), 0);
        AsicUpdateWcidAttribute(pAd, wcid, 0, cipher, 0);
    } else if (entry.AuthMode == AUTH_MODE_WPA_NONE) {
        // Like the WEP case but with the extended IV bit added: index 1 gives 0x40000000 |
        // 0x20000000 = 0x60000000.
        AsicUpdateWcidIvEiv(pAd, wcid, WepIvWord(defaultIndex) | IV_EXTENDED_BYTE3 << 24, 0);
        AsicUpdateWcidAttribute(pAd, wcid, 0, cipher, 0);
    } else if ((pAd->Ext.ClientExtFlags & 0x2) == 0) {
        // Reached for the remaining modes when flag bit 0x2 is clear; with the bit set, the
        // attribute is left alone.
        RemoveAttributeUnlessKeyed(pAd, wcid);
    }
    // Done in every branch, after the attribute. MacTableWcidProgrammed then gets the same WCID
    // and address that were written.
    AsicUpdateRxWcidTable(pAd, wcid, entry.Addr);
    MacTableWcidProgrammed(pAd, wcid, entry.Addr);
}
