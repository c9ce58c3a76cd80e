// The shared keys' CKIP cipher forms: while CKIP key permutation is granted the WEP ciphers of
// shared keys 0-3 become their CKIP twins, in the shared-key mode register and in the key
// records; otherwise the CKIP ciphers fall back to WEP.
#include "driver/sta/auth/assoc_machine.h"

#include "driver/include/adapter.h"
#include "driver/include/cipher_key.h"
#include "driver/include/mac_regs.h"
#include "driver/usb/register_access.h"

namespace {

// A cipher's form while CKIP key permutation is granted, and without it.
UCHAR CkipForm(UCHAR cipher) {
    if (cipher == CIPHER_WEP64) return CIPHER_CKIP64;
    if (cipher == CIPHER_WEP128) return CIPHER_CKIP104;
    return cipher;
}

UCHAR WepForm(UCHAR cipher) {
    if (cipher == CIPHER_CKIP64) return CIPHER_WEP64;
    if (cipher == CIPHER_CKIP104 || cipher == CIPHER_CKIP128) return CIPHER_WEP128;
    return cipher;
}

// The mode word with the nibbles of shared keys 0-3 (BSS 0) mapped; the rest stays.
ULONG MapKeyNibbles(ULONG mode, UCHAR (*form)(UCHAR)) {
    for (ULONG key = 0; key < SHARE_KEY_NUM; ++key) {
        const ULONG shift = key * SHARED_KEY_MODE_NIBBLE_BITS;
        const UCHAR cipher = static_cast<UCHAR>(mode >> shift & SHARED_KEY_MODE_NIBBLE_MASK);
        mode = (mode & ~(SHARED_KEY_MODE_NIBBLE_MASK << shift)) | ULONG(form(cipher)) << shift;
    }
    return mode;
}

}  // namespace

void AsicSetCkipKeyMode(QXMPAdapter* pAd) {
    const bool ckip = (pAd->Ext.CkipFlags & CKIP_FLAG_KEY_PERMUTATION) != 0 && pAd->Ext.CkipActive == 1;
    UCHAR (*form)(UCHAR) = ckip ? CkipForm : WepForm;
    const USHORT reg = MacRegisterMapOf(pAd).SharedKeyModeTable;
    ULONG mode = 0;
    QXUSBReadMACRegister(pAd, reg, &mode);
    mode = MapKeyNibbles(mode, form);
    // WAPI keys are never bound to a hardware cipher.
    if (!ckip && pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_SMS4_ENABLED) mode = 0;
    QXUSBWriteMACRegister(pAd, reg, mode);
    for (CipherKey& key : pAd->Security.Cfg.SharedKey) key.CipherAlg = form(key.CipherAlg);
}
