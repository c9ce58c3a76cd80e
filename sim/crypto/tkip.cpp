#include "sim/crypto/tkip.h"

#include <algorithm>

#include "driver/include/byte_order.h"
#include "sim/crypto/crc32.h"
#include "sim/crypto/rc4.h"
#include "sim/wire/ieee80211.h"

namespace qx::sim::crypto {
namespace {

constexpr int PHASE1_LOOP_COUNT = 8;
constexpr uint8_t EXT_IV = 0x20;
constexpr uint8_t KEY_ID_SHIFT = 6;
constexpr uint8_t WEP_SEED_MASK = 0x7F;  // the seed byte avoids the weak RC4 keys
constexpr uint8_t MICHAEL_PAD = 0x5A;
constexpr uint8_t AES_POLY = 0x1B;       // x^8 + x^4 + x^3 + x + 1, low byte

uint8_t Double(uint8_t v) { return static_cast<uint8_t>(v << 1 ^ ((v & 0x80) ? AES_POLY : 0)); }

uint8_t GfMul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (; b; b >>= 1, a = Double(a))
        if (b & 1) r ^= a;
    return r;
}

// The AES S-box: multiplicative inverse in GF(2^8), then the affine map.
uint8_t AesSbox(uint8_t v) {
    uint8_t inverse = 0;
    for (int c = 1; c < 256 && v != 0; ++c)
        if (GfMul(v, static_cast<uint8_t>(c)) == 1) inverse = static_cast<uint8_t>(c);
    const auto rotl = [](uint8_t x, int n) { return static_cast<uint8_t>(x << n | x >> (8 - n)); };
    return static_cast<uint8_t>(inverse ^ rotl(inverse, 1) ^ rotl(inverse, 2) ^ rotl(inverse, 3) ^ rotl(inverse, 4) ^ 0x63);
}

const std::array<uint16_t, 256>& SboxTable() {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const uint8_t s = AesSbox(static_cast<uint8_t>(i));
            t[i] = static_cast<uint16_t>(Double(s) << 8 | (Double(s) ^ s));
        }
        return t;
    }();
    return table;
}

uint16_t Mk16(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>(hi << 8 | lo); }
uint8_t Lo8(uint16_t v) { return static_cast<uint8_t>(v); }
uint8_t Hi8(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
// _S_: the table entry of the low byte XOR the byte-swapped entry of the high byte.
uint16_t S(uint16_t v) {
    const uint16_t high = TkipSbox(Hi8(v));
    return static_cast<uint16_t>(TkipSbox(Lo8(v)) ^ static_cast<uint16_t>(high << 8 | high >> 8));
}
uint16_t RotR1(uint16_t v) { return static_cast<uint16_t>(v >> 1 | v << 15); }
// The 16-bit word at key byte pair (i + 1, i).
uint16_t Tk16(const TkipKey& tk, int i) { return Mk16(tk[i + 1], tk[i]); }

uint32_t Rol(uint32_t v, int n) { return v << n | v >> (32 - n); }
uint32_t Ror(uint32_t v, int n) { return v >> n | v << (32 - n); }
uint32_t XSwap(uint32_t v) { return (v & 0xFF00FF00) >> 8 | (v & 0x00FF00FF) << 8; }

void MichaelBlock(uint32_t& l, uint32_t& r) {
    r ^= Rol(l, 17);
    l += r;
    r ^= XSwap(l);
    l += r;
    r ^= Rol(l, 3);
    l += r;
    r ^= Ror(l, 2);
    l += r;
}

}  // namespace

uint16_t TkipSbox(uint8_t index) { return SboxTable()[index]; }

std::array<uint16_t, 5> TkipPhase1(const TkipKey& tk, const MacAddress& ta, uint32_t iv32) {
    std::array<uint16_t, 5> p = {static_cast<uint16_t>(iv32), static_cast<uint16_t>(iv32 >> 16), Mk16(ta[1], ta[0]),
                                 Mk16(ta[3], ta[2]), Mk16(ta[5], ta[4])};
    for (int i = 0; i < PHASE1_LOOP_COUNT; ++i) {
        const int j = 2 * (i & 1);
        p[0] = static_cast<uint16_t>(p[0] + S(p[4] ^ Tk16(tk, 0 + j)));
        p[1] = static_cast<uint16_t>(p[1] + S(p[0] ^ Tk16(tk, 4 + j)));
        p[2] = static_cast<uint16_t>(p[2] + S(p[1] ^ Tk16(tk, 8 + j)));
        p[3] = static_cast<uint16_t>(p[3] + S(p[2] ^ Tk16(tk, 12 + j)));
        p[4] = static_cast<uint16_t>(p[4] + S(p[3] ^ Tk16(tk, 0 + j)) + i);
    }
    return p;
}

std::array<uint8_t, 16> TkipPhase2(const std::array<uint16_t, 5>& ttak, const TkipKey& tk, uint16_t iv16) {
    std::array<uint16_t, 6> ppk = {ttak[0], ttak[1], ttak[2], ttak[3], ttak[4], static_cast<uint16_t>(ttak[4] + iv16)};
    for (int i = 0; i < 6; ++i) ppk[i] = static_cast<uint16_t>(ppk[i] + S(ppk[(i + 5) % 6] ^ Tk16(tk, 2 * i)));
    ppk[0] = static_cast<uint16_t>(ppk[0] + RotR1(ppk[5] ^ Tk16(tk, 12)));
    ppk[1] = static_cast<uint16_t>(ppk[1] + RotR1(ppk[0] ^ Tk16(tk, 14)));
    for (int i = 2; i < 6; ++i) ppk[i] = static_cast<uint16_t>(ppk[i] + RotR1(ppk[i - 1]));

    std::array<uint8_t, 16> key{};
    key[0] = Hi8(iv16);
    key[1] = static_cast<uint8_t>((Hi8(iv16) | EXT_IV) & WEP_SEED_MASK);
    key[2] = Lo8(iv16);
    key[3] = Lo8(static_cast<uint16_t>((ppk[5] ^ Tk16(tk, 0)) >> 1));
    for (int i = 0; i < 6; ++i) {
        key[4 + 2 * i] = Lo8(ppk[i]);
        key[5 + 2 * i] = Hi8(ppk[i]);
    }
    return key;
}

std::array<uint8_t, 16> TkipPacketKey(const TkipKey& tk, const MacAddress& ta, uint64_t tsc) {
    return TkipPhase2(TkipPhase1(tk, ta, static_cast<uint32_t>(tsc >> 16)), tk, static_cast<uint16_t>(tsc));
}

MichaelKey Michael(const MichaelKey& key, const uint8_t* data, size_t length) {
    uint32_t l = GetLe32(key.data());
    uint32_t r = GetLe32(key.data() + 4);
    Bytes padded(data, data + length);
    padded.push_back(MICHAEL_PAD);
    padded.resize(padded.size() + 4 + (4 - padded.size() % 4) % 4, 0);  // 4 to 7 zero bytes
    for (size_t at = 0; at < padded.size(); at += 4) {
        l ^= GetLe32(padded.data() + at);
        MichaelBlock(l, r);
    }
    MichaelKey mic{};
    PutLe32(mic.data(), l);
    PutLe32(mic.data() + 4, r);
    return mic;
}

MichaelKey MichaelMsdu(const MichaelKey& key, const MacAddress& da, const MacAddress& sa, uint8_t priority,
                       const Bytes& data) {
    Bytes m(da.begin(), da.end());
    m.insert(m.end(), sa.begin(), sa.end());
    m.insert(m.end(), {priority, 0, 0, 0});
    m.insert(m.end(), data.begin(), data.end());
    return Michael(key, m.data(), m.size());
}

bool WholeMsdu(const Bytes& frame) {
    const uint16_t fc = GetLe16(frame.data());
    return (fc & FC_MORE_FRAGMENTS) == 0 && (GetLe16(frame.data() + HDR_SEQ_CTRL) & SEQ_FRAGMENT_MASK) == 0;
}

MichaelKey MichaelOfFrame(const MichaelKey& key, const Bytes& frame, size_t headerLength) {
    const uint16_t fc = GetLe16(frame.data());
    const bool toDs = (fc & FC_TO_DS) != 0;
    const bool fromDs = (fc & FC_FROM_DS) != 0;
    const size_t daAt = toDs ? HDR_ADDR3 : HDR_ADDR1;
    const size_t saAt = fromDs ? (toDs ? HDR_ADDR4 : HDR_ADDR3) : HDR_ADDR2;
    const size_t qosAt = toDs && fromDs ? HDR_LEN_4ADDR : HDR_LEN_3ADDR;
    const uint8_t priority = IsQosDataFrame(fc) ? (frame[qosAt] & QOS_TID_MASK) : 0;
    MacAddress da{}, sa{};
    std::copy_n(frame.begin() + static_cast<long>(daAt), da.size(), da.begin());
    std::copy_n(frame.begin() + static_cast<long>(saAt), sa.size(), sa.begin());
    return MichaelMsdu(key, da, sa, priority, Bytes(frame.begin() + static_cast<long>(headerLength), frame.end()));
}

std::array<uint8_t, TKIP_IV_LEN> TkipIv(uint64_t tsc, uint8_t keyId) {
    const uint8_t tsc1 = static_cast<uint8_t>(tsc >> 8);
    return {tsc1,
            static_cast<uint8_t>((tsc1 | EXT_IV) & WEP_SEED_MASK),
            static_cast<uint8_t>(tsc),
            static_cast<uint8_t>(keyId << KEY_ID_SHIFT | EXT_IV),
            static_cast<uint8_t>(tsc >> 16),
            static_cast<uint8_t>(tsc >> 24),
            static_cast<uint8_t>(tsc >> 32),
            static_cast<uint8_t>(tsc >> 40)};
}

uint64_t TkipTscOf(const uint8_t* iv) {
    return uint64_t(iv[2]) | uint64_t(iv[0]) << 8 | uint64_t(iv[4]) << 16 | uint64_t(iv[5]) << 24 |
           uint64_t(iv[6]) << 32 | uint64_t(iv[7]) << 40;
}

Bytes TkipSeal(const Bytes& frame, size_t headerLength, const TkipKey& tk, uint64_t tsc, uint8_t keyId) {
    MacAddress ta{};
    std::copy_n(frame.begin() + HDR_ADDR2, ta.size(), ta.begin());
    Bytes out(frame.begin(), frame.begin() + static_cast<long>(headerLength));
    PutLe16(out.data(), static_cast<uint16_t>(GetLe16(out.data()) | FC_PROTECTED));
    const std::array<uint8_t, TKIP_IV_LEN> iv = TkipIv(tsc, keyId);
    out.insert(out.end(), iv.begin(), iv.end());
    const size_t body = out.size();
    out.insert(out.end(), frame.begin() + static_cast<long>(headerLength), frame.end());
    out.resize(out.size() + TKIP_ICV_LEN);
    PutLe32(out.data() + out.size() - TKIP_ICV_LEN, Crc32(out.data() + body, out.size() - body - TKIP_ICV_LEN));
    const std::array<uint8_t, 16> key = TkipPacketKey(tk, ta, tsc);
    Rc4(Bytes(key.begin(), key.end()), out.data() + body, out.size() - body);
    return out;
}

std::optional<TkipOpened> TkipOpen(const Bytes& frame, size_t headerLength, const TkipKey& tk) {
    if (frame.size() < headerLength + TKIP_IV_LEN + TKIP_ICV_LEN) return std::nullopt;
    const uint8_t* iv = frame.data() + headerLength;
    if (!(iv[3] & EXT_IV)) return std::nullopt;
    MacAddress ta{};
    std::copy_n(frame.begin() + HDR_ADDR2, ta.size(), ta.begin());
    TkipOpened r;
    r.tsc = TkipTscOf(iv);
    r.keyId = static_cast<uint8_t>(iv[3] >> KEY_ID_SHIFT);
    Bytes body(frame.begin() + static_cast<long>(headerLength + TKIP_IV_LEN), frame.end());
    const std::array<uint8_t, 16> key = TkipPacketKey(tk, ta, r.tsc);
    Rc4(Bytes(key.begin(), key.end()), body.data(), body.size());
    const size_t plain = body.size() - TKIP_ICV_LEN;
    r.icvGood = Crc32(body.data(), plain) == GetLe32(body.data() + plain);
    r.frame.assign(frame.begin(), frame.begin() + static_cast<long>(headerLength));
    r.frame.insert(r.frame.end(), body.begin(), body.begin() + static_cast<long>(plain));
    return r;
}

}  // namespace qx::sim::crypto
