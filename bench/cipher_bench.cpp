// The driver's software ciphers beside OpenSSL's on the same inputs, in the same run; the
// report ends with their speed ratios (cipher_ratios.h).
// - Frames: software CCMP (the data engine), software TKIP (key mixing, RC4, CRC-32; the
//   Michael MIC is the caller's and not counted) and OpenSSL's EVP AES-128-CCM sealing the
//   same bytes with the CCMP nonce, AAD and tag lengths; 64-, 512- and 1500-byte payloads.
//   Each iteration copies the plaintext back in (the ciphers work in place) and encrypts one
//   frame, the key expanded afresh as the driver does per frame.
// - Primitives on 8 KiB: AES-128 blocks (one expanded key, 512 independent blocks, against
//   OpenSSL's AES-128-ECB), SHA-1, SHA-256 and HMAC-SHA1; PBKDF2-HMAC-SHA1 of a passphrase
//   with 4096 rounds and 32 bytes (the WPA PMK).
// The driver's AES and SHA routines run twice: on the path the driver chooses on this processor ("chosen":
// its AES and SHA instructions where it has them) and on the portable code ("portable").
// Bytes per second are of the payload or message.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <optional>
#include <vector>

#include "bench/cipher_ratios.h"
#include "driver/include/adapter.h"
#include "driver/include/cipher_key.h"
#include "driver/security/crypto/aes.h"
#include "driver/security/ccmp.h"
#include "driver/security/crypto/sha1.h"
#include "driver/security/crypto/sha256.h"
#include "driver/security/tkip.h"
#include "driver/security/wpa_kdf.h"
#include "platform/kernel/cpu_features.h"
#include "tests/support/tx_air_station.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t HEADER = 24;
// 8 bytes of CCMP header before the payload and 8 of MIC after it.
constexpr size_t CCMP_ROOM = 16;       // CCMP header and MIC
// 4 + 4 + 8 + 4 bytes. The Michael MIC's 8 bytes have room in the frame although computing them is
// not part of the measurement.
constexpr size_t TKIP_ROOM = 20;       // IV, extended IV, Michael MIC, ICV
// A 13-byte nonce leaves CCM a 2-byte length field, so one message can hold up to 65535 bytes, far
// above the 1500 used here.
constexpr size_t CCM_NONCE = 13, CCM_TAG = 8, CCMP_AAD = 22;
constexpr uint8_t KEY[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
// A whole number of AES blocks (512 of 16 bytes), which the block loop and the unpadded ECB run
// both depend on.
constexpr int64_t MESSAGE = 8192;      // the primitives' input
constexpr char PASSPHRASE[] = "a passphrase of a lab network";
constexpr char SSID[] = "qx-bench";
constexpr ULONG PMK_BYTES = 32;

// Bytes 4 to 21, the three addresses, get their own index as value; the duration (2, 3) and the
// sequence control (22, 23) stay zero. The first address starts with 0x04, an even octet, so it is
// unicast.
Bytes Header() {
    Bytes h(HEADER, 0);
    h[0] = 0x08;                 // data
    h[1] = 0x41;                 // ToDS, Protected
    for (size_t i = 4; i < HEADER - 2; ++i) h[i] = static_cast<uint8_t>(i);
    return h;
}

// A fixed pattern that depends on the size alone, so the driver and OpenSSL work on identical
// bytes. The values wrap at 256: index 20 gives 261, stored as 5.
Bytes Payload(size_t size) {
    Bytes p(size);
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 13 + 1);
    return p;
}

// Overwrites shared key 0 of the rig's adapter, the entry the cipher calls then receive because
// they pass the SharedKey array itself. Clearing it first drops whatever the rig had left in the
// other fields.
void InstallKey(QXMPAdapter* pAd, UCHAR cipher) {
    CipherKey& k = pAd->Security.Cfg.SharedKey[0];
    std::memset(&k, 0, sizeof(k));
    std::memcpy(k.Key, KEY, sizeof(KEY));
    std::memcpy(k.TxMic, KEY, sizeof(k.TxMic));
    // The receive MIC key is the second half of KEY, so its field may not be longer than 8 bytes
    // or the copy would read past the array.
    std::memcpy(k.RxMic, KEY + 8, sizeof(k.RxMic));
    k.CipherAlg = cipher;
    k.KeyLen = sizeof(KEY);
}

// While it exists, the driver runs its portable code when `portable`.
class Path {
public:
    // The features are hidden only for the portable case; otherwise the optional stays empty and
    // nothing changes. Callers declare the Path first, so that key expansion and other setup run
    // on the same path as the timed loop, and its destructor undoes the hiding after everything
    // else.
    explicit Path(bool portable) {
        if (portable) hidden_.emplace(qx::platform::CPU_AES | qx::platform::CPU_SHA);
    }

private:
    std::optional<qx::platform::ScopedCpuFeaturesHidden> hidden_;
};

// Call it after the timed loop, when iterations() holds the final count.
void CountBytes(benchmark::State& state, int64_t perIteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * perIteration);
}

// Shared loop of the software frame ciphers; `encrypt` gets the adapter, the frame and the length
// behind the 802.11 header, and returns false on refusal. `room` is the cipher's overhead. For
// 1500 bytes of CCMP the buffer is 24 + 1500 + 16 = 1540 bytes and the length passed is 1516.
template <typename Encrypt>
void RunDriverCipher(benchmark::State& state, UCHAR cipher, size_t room, Encrypt encrypt) {
    const size_t size = static_cast<size_t>(state.range(0));
    // Building the rig and installing the key happen before the loop and are not timed.
    tx_air::TxAirStation station({.onAir = false});
    QXMPAdapter* pAd = station.Ad();
    InstallKey(pAd, cipher);
    const Bytes header = Header(), plain = Payload(size);
    Bytes frame(HEADER + size + room);
    for (auto _ : state) {
        // The header is restored as well as the payload, so that each iteration starts from the
        // same frame whatever the cipher wrote into the buffer. The two copies are part of the
        // measured time.
        std::memcpy(frame.data(), header.data(), HEADER);
        std::memcpy(frame.data() + HEADER, plain.data(), size);
        if (!encrypt(pAd, frame.data(), static_cast<ULONG>(size + room))) {
            // SkipWithError only marks the run as failed; the loop has to be left by hand. The
            // ratio reporter then ignores the run.
            state.SkipWithError("the driver's cipher refused the frame");
            break;
        }
        benchmark::DoNotOptimize(frame.data());
    }
    CountBytes(state, static_cast<int64_t>(size));
}

void BM_SoftwareCcmp(benchmark::State& state, bool portable) {
    const Path path(portable);
    RunDriverCipher(state, CIPHER_AES, CCMP_ROOM, [](QXMPAdapter* pAd, PUCHAR frame, ULONG length) {
        return QXMPSoftEncryptCCMP(pAd, frame, frame + HEADER, length, 0, pAd->Security.Cfg.SharedKey, FALSE) == TRUE;
    });
}

// Has no portable variant, since TKIP uses neither the AES nor the SHA routines that Path
// switches. It has no OpenSSL counterpart here either, so it appears in the table but not among
// the ratios.
void BM_SoftwareTkip(benchmark::State& state) {
    RunDriverCipher(state, CIPHER_TKIP, TKIP_ROOM, [](QXMPAdapter* pAd, PUCHAR frame, ULONG length) {
        return QXMPSoftEncryptTKIP(pAd, frame, frame + HEADER, length, 0, 0, pAd->Security.Cfg.SharedKey, FALSE) ==
               TRUE;
    });
}

void BM_OpenSslAesCcm(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const Bytes plain = Payload(size);
    const Bytes aad(CCMP_AAD, 0x5A), nonce(CCM_NONCE, 0x01);
    // Ciphertext, then the tag, which is fetched to offset `size`.
    Bytes out(size + CCM_TAG);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        // CCM fixes the order of these calls. The nonce and tag lengths must be set before the key
        // and nonce go in, the total length must be announced before the AAD, and the payload must
        // come in a single update because the length is already bound into the first block. The
        // tag exists only after the payload has been encrypted. The chain stops at the first call
        // that fails, leaving `ok` false.
        bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_IVLEN, CCM_NONCE, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_TAG, CCM_TAG, nullptr) == 1 &&
                  EVP_EncryptInit_ex(ctx, nullptr, nullptr, KEY, nonce.data()) == 1 &&
                  EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(size)) == 1 &&
                  EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(size)) == 1 &&
                  EVP_EncryptFinal_ex(ctx, out.data() + n, &n) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_GET_TAG, CCM_TAG, out.data() + size) == 1;
        if (!ok) {
            state.SkipWithError("OpenSSL AES-CCM failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    CountBytes(state, static_cast<int64_t>(size));
}

void BM_DriverAes128Blocks(benchmark::State& state, bool portable) {
    const Path path(portable);
    AesContext aes;
    // Expanded once outside the loop, as in the ECB benchmark, so both sides time block encryption
    // alone.
    AesKeyExpansion(&aes, KEY, 128);
    const Bytes plain = Payload(MESSAGE);
    Bytes out(MESSAGE);
    for (auto _ : state) {
        // 512 separate calls per iteration, at offsets 0, 16 and so on up to 8176. OpenSSL gets
        // the same blocks in one call and may process several at once.
        for (int64_t at = 0; at < MESSAGE; at += AES_BLOCK_LEN) AesEncryptBlock(&aes, plain.data() + at, out.data() + at);
        benchmark::DoNotOptimize(out.data());
    }
    CountBytes(state, MESSAGE);
}

void BM_OpenSslAes128Ecb(benchmark::State& state) {
    const Bytes plain = Payload(MESSAGE);
    // One spare block, because EVP_EncryptUpdate may in general write up to a block more than its
    // input.
    Bytes out(MESSAGE + AES_BLOCK_LEN);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, KEY, nullptr);
    // The input is whole blocks, so no padding is wanted and no partial block is carried from one
    // update to the next. That lets the loop reuse one context without a final call or a new key
    // setup, with the same work in each iteration.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int n = 0;
        if (EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(MESSAGE)) != 1) {
            state.SkipWithError("OpenSSL AES-128-ECB failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    CountBytes(state, MESSAGE);
}

void BM_DriverSha1(benchmark::State& state, bool portable) {
    const Path path(portable);
    const Bytes message = Payload(MESSAGE);
    UCHAR digest[SHA1_DIGEST_LEN];
    for (auto _ : state) {
        // A new context per iteration, since Sha1Final ends the hash; its setup and the final
        // padding are therefore timed, as they are inside OpenSSL's one-shot call.
        Sha1Context ctx;
        Sha1Init(&ctx);
        Sha1Update(&ctx, message.data(), static_cast<int>(MESSAGE));
        Sha1Final(&ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    CountBytes(state, MESSAGE);
}

void BM_DriverSha256(benchmark::State& state, bool portable) {
    const Path path(portable);
    const Bytes message = Payload(MESSAGE);
    UCHAR digest[SHA256_DIGEST_LEN];
    for (auto _ : state) {
        Sha256(message.data(), static_cast<int>(MESSAGE), digest);
        benchmark::DoNotOptimize(digest);
    }
    CountBytes(state, MESSAGE);
}

// Body shared by the SHA-1 and SHA-256 runs. The digest buffer has the largest size EVP defines
// because the algorithm is known only at run time.
void OpenSslDigest(benchmark::State& state, const EVP_MD* md) {
    const Bytes message = Payload(MESSAGE);
    UCHAR digest[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        unsigned int length = 0;
        if (EVP_Digest(message.data(), MESSAGE, digest, &length, md, nullptr) != 1) {
            state.SkipWithError("OpenSSL digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    CountBytes(state, MESSAGE);
}

void BM_OpenSslSha1(benchmark::State& state) { OpenSslDigest(state, EVP_sha1()); }
void BM_OpenSslSha256(benchmark::State& state) { OpenSslDigest(state, EVP_sha256()); }

void BM_DriverHmacSha1(benchmark::State& state, bool portable) {
    const Path path(portable);
    const Bytes message = Payload(MESSAGE);
    UCHAR tag[SHA1_DIGEST_LEN];
    for (auto _ : state) {
        // The 16-byte key is shorter than SHA-1's 64-byte block, so HMAC pads it with zeros and
        // does not hash it first.
        HmacSha1(message.data(), MESSAGE, KEY, sizeof(KEY), tag);
        benchmark::DoNotOptimize(tag);
    }
    CountBytes(state, MESSAGE);
}

void BM_OpenSslHmacSha1(benchmark::State& state) {
    const Bytes message = Payload(MESSAGE);
    UCHAR tag[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        unsigned int length = 0;
        // HMAC reports failure by a null pointer, unlike the EVP calls, which return 1 on success.
        if (HMAC(EVP_sha1(), KEY, sizeof(KEY), message.data(), MESSAGE, tag, &length) == nullptr) {
            state.SkipWithError("OpenSSL HMAC failed");
            break;
        }
        benchmark::DoNotOptimize(tag);
    }
    CountBytes(state, MESSAGE);
}

// Reports time only, since the cost comes from the rounds and not from the input's length. 32
// bytes of output need two 20-byte SHA-1 blocks, so one iteration costs 2 x 4096 = 8192 HMAC
// computations.
void BM_DriverPbkdf2Sha1(benchmark::State& state, bool portable) {
    const Path path(portable);
    UCHAR pmk[PMK_BYTES];
    for (auto _ : state) {
        // Both strings are char arrays with a terminating zero; the - 1 keeps it out of the
        // passphrase and the salt. The OpenSSL call does the same, otherwise the two would derive
        // different keys.
        Pbkdf2Sha1(reinterpret_cast<const UCHAR*>(PASSPHRASE), sizeof(PASSPHRASE) - 1,
                   reinterpret_cast<const UCHAR*>(SSID), sizeof(SSID) - 1, WPA_PSK_ITERATIONS, pmk, PMK_BYTES);
        benchmark::DoNotOptimize(pmk);
    }
}

void BM_OpenSslPbkdf2Sha1(benchmark::State& state) {
    UCHAR pmk[PMK_BYTES];
    for (auto _ : state) {
        if (PKCS5_PBKDF2_HMAC_SHA1(PASSPHRASE, sizeof(PASSPHRASE) - 1, reinterpret_cast<const UCHAR*>(SSID),
                                   sizeof(SSID) - 1, WPA_PSK_ITERATIONS, PMK_BYTES, pmk) != 1) {
            state.SkipWithError("OpenSSL PBKDF2 failed");
            break;
        }
        benchmark::DoNotOptimize(pmk);
    }
}

}  // namespace

BENCHMARK(BM_OpenSslAesCcm)->Arg(64)->Arg(512)->Arg(1500);
// The captured name and the argument become part of the benchmark's name, here
// BM_SoftwareCcmp/chosen/1500 for the last size. CipherPairs looks runs up by exactly these names.
BENCHMARK_CAPTURE(BM_SoftwareCcmp, chosen, false)->Arg(64)->Arg(512)->Arg(1500);
BENCHMARK_CAPTURE(BM_SoftwareCcmp, portable, true)->Arg(64)->Arg(512)->Arg(1500);
BENCHMARK(BM_SoftwareTkip)->Arg(64)->Arg(512)->Arg(1500);
BENCHMARK(BM_OpenSslAes128Ecb);
BENCHMARK_CAPTURE(BM_DriverAes128Blocks, chosen, false);
BENCHMARK_CAPTURE(BM_DriverAes128Blocks, portable, true);
BENCHMARK(BM_OpenSslSha1);
BENCHMARK_CAPTURE(BM_DriverSha1, chosen, false);
BENCHMARK_CAPTURE(BM_DriverSha1, portable, true);
BENCHMARK(BM_OpenSslSha256);
BENCHMARK_CAPTURE(BM_DriverSha256, chosen, false);
BENCHMARK_CAPTURE(BM_DriverSha256, portable, true);
BENCHMARK(BM_OpenSslHmacSha1);
BENCHMARK_CAPTURE(BM_DriverHmacSha1, chosen, false);
BENCHMARK_CAPTURE(BM_DriverHmacSha1, portable, true);
// All three PBKDF2 runs must share this unit: the reporter divides the adjusted times as they are,
// and milliseconds over nanoseconds would put the ratio off by a million.
BENCHMARK(BM_OpenSslPbkdf2Sha1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DriverPbkdf2Sha1, chosen, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DriverPbkdf2Sha1, portable, true)->Unit(benchmark::kMillisecond);

namespace bench {

// Each name must match a registration above letter for letter. A pair with a name that did not run
// is left out of the report without a message, so a renamed benchmark loses its line silently. A
// target of 0.5 lets the driver take at most twice OpenSSL's CPU time, 0.25 four times; 0 prints
// the ratio without judging it.
std::vector<CipherPair> CipherPairs() {
    // The targets hold for the chosen path; the portable lines show what a processor without
    // the instructions gets.
    return {
        {"BM_SoftwareCcmp/chosen/1500", "BM_OpenSslAesCcm/1500", 0.5},
        {"BM_DriverAes128Blocks/chosen", "BM_OpenSslAes128Ecb", 0.25},
        {"BM_DriverSha1/chosen", "BM_OpenSslSha1", 0.25},
        {"BM_DriverHmacSha1/chosen", "BM_OpenSslHmacSha1", 0.25},
        {"BM_DriverPbkdf2Sha1/chosen", "BM_OpenSslPbkdf2Sha1", 0.25},
        {"BM_DriverSha256/chosen", "BM_OpenSslSha256", 0},
        {"BM_SoftwareCcmp/portable/1500", "BM_OpenSslAesCcm/1500", 0},
        {"BM_DriverAes128Blocks/portable", "BM_OpenSslAes128Ecb", 0},
        {"BM_DriverSha1/portable", "BM_OpenSslSha1", 0},
        {"BM_DriverHmacSha1/portable", "BM_OpenSslHmacSha1", 0},
        {"BM_DriverPbkdf2Sha1/portable", "BM_OpenSslPbkdf2Sha1", 0},
        {"BM_DriverSha256/portable", "BM_OpenSslSha256", 0},
    };
}

}  // namespace bench
