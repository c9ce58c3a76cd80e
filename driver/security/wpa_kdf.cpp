#include "driver/security/wpa_kdf.h"

#include <cstring>

#include "platform/kernel/random.h"
#include "driver/core/qxmp_memory.h"
#include "driver/include/byte_order.h"
#include "driver/include/trace_flags.h"
#include "driver/security/hmac.h"

namespace {

constexpr char PTK_LABEL[] = "Pairwise key expansion";   // used without its terminating zero
constexpr ULONG PTK_DATA_LEN = 2 * MAC_ADDR_LEN + 2 * WPA_NONCE_LEN;

// Feeds any ULONG length to Sha1Update, whose length is an int.
void Sha1UpdateAll(Sha1Context* ctx, const UCHAR* data, ULONG length) {
    constexpr ULONG CHUNK = 0x40000000;
    while (length > 0) {
        const ULONG take = length > CHUNK ? CHUNK : length;
        Sha1Update(ctx, data, static_cast<int>(take));
        data += take;
        length -= take;
    }
}

// The two hashes under the HMACs of this file.
struct Sha1Hash {
    using Context = Sha1Context;
    static constexpr ULONG DIGEST_LEN = SHA1_DIGEST_LEN;
    static void Init(Context* ctx) { Sha1Init(ctx); }
    static void Update(Context* ctx, const UCHAR* data, ULONG length) { Sha1UpdateAll(ctx, data, length); }
    static void Final(Context* ctx, UCHAR* output) { Sha1Final(ctx, output); }
};
struct Sha256Hash {
    using Context = Sha256Context;
    static constexpr ULONG DIGEST_LEN = SHA256_DIGEST_LEN;
    static void Init(Context* ctx) { Sha256Init(ctx); }
    static void Update(Context* ctx, const UCHAR* data, ULONG length) { Sha256Update(ctx, data, length); }
    static void Final(Context* ctx, UCHAR* output) { Sha256Final(ctx, output); }
};

// The smaller and the larger of two byte strings, as unsigned big-endian numbers.
void OrderPair(const UCHAR* first, const UCHAR* second, ULONG length, UCHAR* out) {
    const bool firstLarger = QXMPCompareMemory(first, second, length) == 1;
    std::memcpy(out, firstLarger ? second : first, length);
    std::memcpy(out + length, firstLarger ? first : second, length);
}

}  // namespace

void HmacSha1(const UCHAR* data, ULONG dataLength, const UCHAR* key, ULONG keyLength,
              UCHAR output[SHA1_DIGEST_LEN]) {
    Hmac<Sha1Hash> hmac(key, keyLength);
    hmac.Update(data, dataLength);
    hmac.Final(output);
}

void Prf(const UCHAR* key, ULONG keyLength, const UCHAR* label, ULONG labelLength, const UCHAR* data,
         ULONG dataLength, UCHAR* output, ULONG outputLength) {
    const UCHAR separator = 0;
    UCHAR tag[SHA1_DIGEST_LEN];
    UCHAR counter = 0;
    for (ULONG done = 0; done < outputLength; done += SHA1_DIGEST_LEN, ++counter) {
        Hmac<Sha1Hash> hmac(key, keyLength);
        hmac.Update(label, labelLength);
        hmac.Update(&separator, 1);
        hmac.Update(data, dataLength);
        hmac.Update(&counter, 1);
        hmac.Final(tag);
        const ULONG take = outputLength - done < SHA1_DIGEST_LEN ? outputLength - done : SHA1_DIGEST_LEN;
        std::memcpy(output + done, tag, take);
    }
    std::memset(tag, 0, sizeof(tag));
}

void WpaDerivePtk(QXMPAdapter*, const UCHAR pmk[WPA_PMK_LEN], const UCHAR aNonce[WPA_NONCE_LEN],
                  const UCHAR authenticatorAddress[MAC_ADDR_LEN], const UCHAR sNonce[WPA_NONCE_LEN],
                  const UCHAR supplicantAddress[MAC_ADDR_LEN], UCHAR* output, ULONG outputLength) {
    UCHAR data[PTK_DATA_LEN];
    OrderPair(authenticatorAddress, supplicantAddress, MAC_ADDR_LEN, data);
    OrderPair(aNonce, sNonce, WPA_NONCE_LEN, data + 2 * MAC_ADDR_LEN);
    Prf(pmk, WPA_PMK_LEN, reinterpret_cast<const UCHAR*>(PTK_LABEL), sizeof(PTK_LABEL) - 1, data, PTK_DATA_LEN,
        output, outputLength);
}

BOOLEAN WpaGenRandom(QXMPAdapter*, UCHAR output[WPA_NONCE_LEN]) {
    if (qx::platform::RandomBytes(output, WPA_NONCE_LEN)) return TRUE;
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "random source failed: no nonce");
    std::memset(output, 0, WPA_NONCE_LEN);
    return FALSE;
}

void HmacSha256(const UCHAR* key, ULONG keyLength, const UCHAR* data, ULONG dataLength, UCHAR* output,
                ULONG outputLength) {
    Hmac<Sha256Hash> hmac(key, keyLength);
    hmac.Update(data, dataLength);
    UCHAR tag[SHA256_DIGEST_LEN];
    hmac.Final(tag);
    std::memcpy(output, tag, outputLength < SHA256_DIGEST_LEN ? outputLength : SHA256_DIGEST_LEN);
    std::memset(tag, 0, sizeof(tag));
}

BOOLEAN KdfSha256(const UCHAR* key, ULONG keyLength, const UCHAR* label, ULONG labelLength, const UCHAR* context,
                  ULONG contextLength, UCHAR* output, ULONG outputLength) {
    if (outputLength > KDF_SHA256_MAX_OUTPUT_LEN) return FALSE;
    UCHAR lengthField[2];
    PutLe16(lengthField, static_cast<USHORT>(outputLength * 8));
    UCHAR tag[SHA256_DIGEST_LEN];
    USHORT counter = 1;
    for (ULONG done = 0; done < outputLength; done += SHA256_DIGEST_LEN, ++counter) {
        UCHAR counterField[2];
        PutLe16(counterField, counter);
        Hmac<Sha256Hash> hmac(key, keyLength);
        hmac.Update(counterField, sizeof(counterField));
        hmac.Update(label, labelLength);
        hmac.Update(context, contextLength);
        hmac.Update(lengthField, sizeof(lengthField));
        hmac.Final(tag);
        const ULONG take = outputLength - done < SHA256_DIGEST_LEN ? outputLength - done : SHA256_DIGEST_LEN;
        std::memcpy(output + done, tag, take);
    }
    std::memset(tag, 0, sizeof(tag));
    return TRUE;
}
