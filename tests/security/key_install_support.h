// A station adapter on a simulated chip for the key operations: the add-key and remove-key
// records built byte by byte from the NDIS layout, the chip's key tables read back at the
// addresses of the two MAC maps, and a record of every MAC write with the adapter's
// ADAPTER_FLAG_ADD_KEY bit as it stood during the write.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "driver/core/mlme_pool.h"
#include "driver/include/adapter.h"
#include "driver/security/key_install.h"
#include "driver/security/key_install_remove.h"
#include "platform/kernel/timer_dpc.h"
#include "tests/support/chip_asic_support.h"

namespace key_test {

using Bytes = std::vector<uint8_t>;

// KeyIndex flags of the NDIS add-key and remove-key records.
constexpr ULONG TX = 0x80000000;
constexpr ULONG PAIR = 0x40000000;
constexpr ULONG RSC = 0x20000000;
constexpr ULONG AUTH_ORDER = 0x10000000;

constexpr uint8_t kAp[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};
constexpr uint8_t kPeer[6] = {0x02, 0xB0, 0x00, 0x00, 0x00, 0x02};
constexpr uint8_t kStranger[6] = {0x02, 0xC0, 0x00, 0x00, 0x00, 0x03};
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kZero[6] = {};

// Table bases of the two MAC maps.
struct MapBases {
    uint16_t pairwise, ivEiv, attribute, shared, mode;
};
constexpr MapBases NEW_MAP = {0x8000, 0xA000, 0xA800, 0xAC00, 0xB000};
constexpr MapBases LEGACY_MAP = {0x4000, 0x6000, 0x6800, 0x6C00, 0x7000};

inline Bytes Material(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i);
    return b;
}
inline Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }
inline Bytes Of(const UCHAR* p, size_t n) { return Bytes(p, p + n); }

inline void Le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// NDIS_802_11_KEY: Length, KeyIndex, KeyLength, BSSID at 12, KeyRSC (u64) at 24, material at 32.
inline Bytes AddKeyRecord(ULONG keyIndex, const Bytes& material, const uint8_t* bssid, uint64_t rsc = 0) {
    Bytes r(32 + material.size(), 0);
    Le32(r, 0, static_cast<uint32_t>(r.size()));
    Le32(r, 4, keyIndex);
    Le32(r, 8, static_cast<uint32_t>(material.size()));
    std::memcpy(&r[12], bssid, 6);
    for (int i = 0; i < 8; ++i) r[24 + i] = static_cast<uint8_t>(rsc >> (8 * i));
    if (!material.empty()) std::memcpy(r.data() + 32, material.data(), material.size());
    return r;
}

// NDIS_802_11_REMOVE_KEY: Length, KeyIndex, BSSID at 8.
inline Bytes RemoveKeyRecord(ULONG keyIndex, const uint8_t* bssid) {
    Bytes r(14, 0);
    Le32(r, 0, 14);
    Le32(r, 4, keyIndex);
    std::memcpy(&r[8], bssid, 6);
    return r;
}

// Notes every MAC write into the key tables' region with the ADD_KEY bit at that moment.
class KeyWriteWatch final : public qx::sim::DeviceBehaviour {
public:
    struct Write {
        uint16_t offset;
        uint32_t length;
        bool addKeyUp;
    };
    void Bind(QXMPAdapter* pAd) { pAd_.store(pAd); }
    void AfterMacWrite(qx::sim::SimUsbDevice&, uint16_t offset, uint32_t length) override {
        QXMPAdapter* pAd = pAd_.load();
        if (pAd == nullptr || offset < 0x4000) return;
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.push_back({offset, length, (AdapterFlagsRead(pAd->AdapterFlags) & ADAPTER_FLAG_ADD_KEY) != 0});
    }
    std::vector<Write> Writes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.clear();
    }

private:
    std::atomic<QXMPAdapter*> pAd_{nullptr};
    std::mutex mutex_;
    std::vector<Write> writes_;
};

// A station, infrastructure link up to kAp, WPA2-PSK with AES unless a test says otherwise.
class KeyRig {
public:
    explicit KeyRig(const char* chip = "D4BC")
        : asic_(chip, {}), watch_(AddWatch(asic_.Device())) {
        QXMPAdapter* pAd = Ad();
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd, 4, MLME_BUFFER_SIZE));
        pAd->Ap.OpMode.Write(OP_MODE_STA);
        pAd->Sta.Cfg.InfrastructureMode = BSS_TYPE_INFRA;
        pAd->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON);
        pAd->Sta.Bssid.CopyFrom(kAp);
        SetSecurity(AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED);
        watch_->Bind(pAd);
    }
    ~KeyRig() {
        watch_->Bind(nullptr);
        qx::platform::FlushDpcs();
        MlmeFreeMemoryPool(Ad());
    }

    QXMPAdapter* Ad() { return asic_.Ad(); }
    QXMPAdapter* operator->() { return asic_.Ad(); }
    asic_test::AsicRig& Asic() { return asic_; }
    qx::sim::SimUsbDevice& Device() { return asic_.Device(); }
    KeyWriteWatch& Watch() { return *watch_; }

    void SetSecurity(ULONG auth, ULONG cipher) {
        SecuritySettings& s = Ad()->Security.Cfg;
        s.AuthMode = auth;
        s.EncryptionStatus.Write(cipher);
        s.PairCipher = cipher;
        s.GroupCipher = cipher;
    }
    NDIS_STATUS Add(ULONG keyIndex, const Bytes& material, const uint8_t* bssid, uint64_t rsc = 0) {
        const Bytes r = AddKeyRecord(keyIndex, material, bssid, rsc);
        return QXMPWPAAddKeyProc(Ad(), r.data(), static_cast<ULONG>(r.size()));
    }
    NDIS_STATUS Remove(ULONG keyIndex, const uint8_t* bssid) {
        const Bytes r = RemoveKeyRecord(keyIndex, bssid);
        return QXMPWPARemoveKey(Ad(), r.data(), static_cast<ULONG>(r.size()));
    }
    CipherKey& Shared(ULONG i) { return Ad()->Security.Cfg.SharedKey[i]; }
    CipherKey& ApKey() { return Ad()->Ap.MacTab.Content[1].PairwiseKey; }

    Bytes Mem(uint32_t address, uint32_t length) { return Device().ReadMacBytes(static_cast<uint16_t>(address), length); }
    uint32_t Word(uint32_t address) { return Device().ReadMac32(static_cast<uint16_t>(address)); }
    void Fill(uint32_t address, uint32_t length, uint8_t value) {
        Device().WriteMacBytes(static_cast<uint16_t>(address), Bytes(length, value));
    }

private:
    static KeyWriteWatch* AddWatch(qx::sim::SimUsbDevice& device) {
        auto watch = std::make_unique<KeyWriteWatch>();
        KeyWriteWatch* raw = watch.get();
        device.AddBehaviour(std::move(watch));
        return raw;
    }

    asic_test::AsicRig asic_;
    KeyWriteWatch* watch_;
};

}  // namespace key_test
