// The driver's software ciphers beside OpenSSL's AES-CCM on the same payloads: software CCMP
// (the data engine), software TKIP (key mixing, RC4, CRC-32; the Michael MIC is the caller's
// and not counted) and OpenSSL's EVP AES-128-CCM sealing the same bytes with the CCMP nonce,
// AAD and tag lengths. 64-, 512- and 1500-byte payloads; each iteration copies the plaintext
// back in (the ciphers work in place) and encrypts one frame, the key expanded afresh as the
// driver does per frame. Bytes per second are of the payload.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/cipher_key.h"
#include "driver/security/ccmp.h"
#include "driver/security/tkip.h"
#include "tests/support/tx_air_station.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t HEADER = 24;
constexpr size_t CCMP_ROOM = 16;       // CCMP header and MIC
constexpr size_t TKIP_ROOM = 20;       // IV, extended IV, Michael MIC, ICV
constexpr size_t CCM_NONCE = 13, CCM_TAG = 8, CCMP_AAD = 22;
constexpr uint8_t KEY[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

Bytes Header() {
    Bytes h(HEADER, 0);
    h[0] = 0x08;                 // data
    h[1] = 0x41;                 // ToDS, Protected
    for (size_t i = 4; i < HEADER - 2; ++i) h[i] = static_cast<uint8_t>(i);
    return h;
}

Bytes Payload(size_t size) {
    Bytes p(size);
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 13 + 1);
    return p;
}

void InstallKey(QXMPAdapter* pAd, UCHAR cipher) {
    CipherKey& k = pAd->Security.Cfg.SharedKey[0];
    std::memset(&k, 0, sizeof(k));
    std::memcpy(k.Key, KEY, sizeof(KEY));
    std::memcpy(k.TxMic, KEY, sizeof(k.TxMic));
    std::memcpy(k.RxMic, KEY + 8, sizeof(k.RxMic));
    k.CipherAlg = cipher;
    k.KeyLen = sizeof(KEY);
}

template <typename Encrypt>
void RunDriverCipher(benchmark::State& state, UCHAR cipher, size_t room, Encrypt encrypt) {
    const size_t size = static_cast<size_t>(state.range(0));
    tx_air::TxAirStation station({.onAir = false});
    QXMPAdapter* pAd = station.Ad();
    InstallKey(pAd, cipher);
    const Bytes header = Header(), plain = Payload(size);
    Bytes frame(HEADER + size + room);
    for (auto _ : state) {
        std::memcpy(frame.data(), header.data(), HEADER);
        std::memcpy(frame.data() + HEADER, plain.data(), size);
        if (!encrypt(pAd, frame.data(), static_cast<ULONG>(size + room))) {
            state.SkipWithError("the driver's cipher refused the frame");
            break;
        }
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_SoftwareCcmp(benchmark::State& state) {
    RunDriverCipher(state, CIPHER_AES, CCMP_ROOM, [](QXMPAdapter* pAd, PUCHAR frame, ULONG length) {
        return QXMPSoftEncryptCCMP(pAd, frame, frame + HEADER, length, 0, pAd->Security.Cfg.SharedKey, FALSE) == TRUE;
    });
}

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
    Bytes out(size + CCM_TAG);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

}  // namespace

BENCHMARK(BM_OpenSslAesCcm)->Arg(64)->Arg(512)->Arg(1500);
BENCHMARK(BM_SoftwareCcmp)->Arg(64)->Arg(512)->Arg(1500);
BENCHMARK(BM_SoftwareTkip)->Arg(64)->Arg(512)->Arg(1500);
