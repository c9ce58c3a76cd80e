// STAND-INS of the software WEP engine and the two HMACs, so that their callers build while the
// routines are written. NOT DONE: each fails or writes zeros; the real routines replace this file.
#include <cstring>

#include "driver/security/md5.h"
#include "driver/security/wep.h"
#include "driver/security/wpa_kdf.h"

void QXMPInitWepEngine(QXMPAdapter*, WepEngine* engine, const UCHAR*, UCHAR keyIndex, UCHAR,
                       UCHAR ivField[WEP_IV_FIELD_LEN]) {
    std::memset(engine, 0, sizeof(*engine));
    std::memset(ivField, 0, WEP_IV_FIELD_LEN);
    ivField[3] = static_cast<UCHAR>(keyIndex << 6);
}
void QXMPWepEncryptData(WepEngine*, const UCHAR* source, UCHAR* destination, ULONG length) {
    std::memmove(destination, source, length);
}
void QXMPSetWepIcv(WepEngine*, UCHAR* destination) { std::memset(destination, 0, WEP_ICV_LEN); }
BOOLEAN QXMPSoftDecryptWEP(QXMPAdapter*, UCHAR*, const UCHAR*, ULONG) { return FALSE; }
void HmacMd5(const UCHAR*, ULONGLONG, const UCHAR*, ULONGLONG, UCHAR output[MD5_DIGEST_LEN]) {
    std::memset(output, 0, MD5_DIGEST_LEN);
}
void HmacSha1(const UCHAR*, ULONG, const UCHAR*, ULONG, UCHAR output[SHA1_DIGEST_LEN]) {
    std::memset(output, 0, SHA1_DIGEST_LEN);
}
