// ARC4, CRC-32 and software WEP: RFC 6229 key streams, the CRC-32 check value, frames the
// engine protects read back by OpenSSL RC4, frames built with OpenSSL read back by
// QXMPSoftDecryptWEP, key slots, short frames, IVs from the platform generator, the CKIP form,
// and engines of their own on concurrent threads.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/security/wep.h"
#include "platform/kernel/random.h"
#include "tests/security/crypto_reference.h"
#include "tests/support/driver_test_support.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hex;
using crypto_test::Text;

// The CRC-32 of IEEE 802.3 bit by bit (not table-driven), complemented: the ICV of a payload.
uint32_t ReferenceIcv(const Bytes& data) {
    // Deliberately shares no code with the driver's CRC, so an error there cannot cancel out in
    // the comparison.
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : data) {
        crc ^= byte;
        // Bits leave at the low end, so the polynomial is in its bit-reversed form. Each set bit
        // shifted out folds it back into the remainder.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// The casts keep the low eight bits of each shift: 0xCBF43926 becomes 26 39 F4 CB, the order in
// which the ICV stands in a frame.
Bytes LittleEndian(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// The first argument is taken by value and extended, so the caller's vector stays as it was.
Bytes Concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Built one ARC4Byte at a time from a fresh context, which lets the tests hold the bulk routines
// against the byte-wise generator.
Bytes KeyStream(const Bytes& key, size_t length) {
    Arc4Context ctx;
    ARC4Init(&ctx, key.data(), static_cast<ULONG>(key.size()));
    Bytes out(length);
    for (auto& b : out) b = ARC4Byte(&ctx);
    return out;
}

// The IV bytes RandomByte hands out, from a stream the test knows.
class KnownIvSource {
public:
    // The lambda keeps a pointer to this object, and source_ is declared after stream_, so the
    // hook is removed before the stream it reads is destroyed. An instance must stay alive for as
    // long as frames are being protected with its IVs.
    explicit KnownIvSource(uint64_t seed)
        : stream_(seed), source_([this](void* buffer, size_t length) {
              stream_.Fill(buffer, length);
              return true;
          }) {}

private:
    qx::platform::SeededRandom stream_;
    qx::platform::ScopedRandomSource source_;
};

// Runs the same generator from the same seed as KnownIvSource, so a test can work out beforehand
// which IVs the engine will draw.
Bytes StreamBytes(uint64_t seed, size_t length) {
    qx::platform::SeededRandom stream(seed);
    Bytes out(length);
    stream.Fill(out.data(), out.size());
    return out;
}

// A frame body the engine protects: IV field, encrypted payload, encrypted ICV. The payload goes
// through QXMPWepEncryptData in two pieces.
Bytes Protect(QXMPAdapter* pAd, const Bytes& key, UCHAR keyIndex, UCHAR keyLength, const Bytes& payload) {
    Bytes body(WEP_IV_FIELD_LEN + payload.size() + WEP_ICV_LEN);
    // The engine carries the cipher and CRC state from call to call, so the order is fixed: init,
    // which also fills the IV field, then the payload from front to back, then the ICV.
    WepEngine engine;
    QXMPInitWepEngine(pAd, &engine, key.data(), keyIndex, keyLength, body.data());
    // Rounds down, so the pieces may differ: 5 bytes split into 2 and 3, and a 1-byte payload
    // makes the first piece empty. Both pieces must join without a seam in key stream and CRC.
    const size_t half = payload.size() / 2;
    QXMPWepEncryptData(&engine, payload.data(), body.data() + WEP_IV_FIELD_LEN, static_cast<ULONG>(half));
    QXMPWepEncryptData(&engine, payload.data() + half, body.data() + WEP_IV_FIELD_LEN + half,
                       static_cast<ULONG>(payload.size() - half));
    // Has to come last: the ICV covers the whole payload and is encrypted with the key stream
    // bytes that follow it.
    QXMPSetWepIcv(&engine, body.data() + WEP_IV_FIELD_LEN + payload.size());
    return body;
}

void SetSharedKey(QXMPAdapter* pAd, UCHAR slot, const Bytes& key) {
    CipherKey& entry = pAd->Security.Cfg.SharedKey[slot];
    // Clears what an earlier, longer key may have left behind. The key must fit into entry.Key, as
    // the copy below does not check its size.
    std::memset(&entry, 0, sizeof(entry));
    std::memcpy(entry.Key, key.data(), key.size());
    entry.KeyLen = static_cast<UCHAR>(key.size());
    // Any size other than 5 is marked WEP128, so callers pass 5 or 13 bytes.
    entry.CipherAlg = key.size() == 5 ? CIPHER_WEP64 : CIPHER_WEP128;
}

// The buffer is handed back on failure too.
struct Decrypted {
    bool ok;
    Bytes buffer;
};

// Decryption happens in place, so the body is taken by value and the caller's frame can be used
// again. The plaintext lands at the start of the buffer, over the IV field, but the buffer keeps
// its full size; tests therefore compare only the first payload.size() bytes. The length is a
// separate argument because the CKIP form counts it without the IV field.
Decrypted SoftDecrypt(QXMPAdapter* pAd, Bytes body, const UCHAR* perPacketKey, ULONG length) {
    Decrypted result{false, {}};
    result.ok = QXMPSoftDecryptWEP(pAd, body.data(), perPacketKey, length) == TRUE;
    result.buffer = std::move(body);
    return result;
}

TEST(CryptoWepTest, Arc4MatchesRfc6229KeyStreams) {
    struct Case {
        const char* key;
        size_t offset;
        const char* stream;
    };
    const Case cases[] = {
        {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
        {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
        {"0102030405", 496, "42b7d0cdd918a8a33dd51781c81f4041"},
        {"0102030405", 512, "6459844432a7da923cfb3eb4980661f6"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
    };
    for (const Case& c : cases) {
        // Generates everything up to the end of the wanted block and compares the last 16 bytes.
        // Offset 240 needs 256 bytes; together with offset 256 it covers the point where the
        // cipher's 8-bit index wraps around.
        const Bytes stream = KeyStream(Hex(c.key), c.offset + 16);
        EXPECT_EQ(Bytes(stream.begin() + c.offset, stream.end()), Hex(c.stream)) << c.key << " at " << c.offset;
    }
}

TEST(CryptoWepTest, Arc4CryptDrop256StartsAtThe257thKeyStreamByte) {
    const Bytes key = Hex("0102030405");
    // 296 bytes: the 256 to be dropped and one for each of the 40 plaintext bytes, so out[0] must
    // have used stream[256].
    const Bytes stream = KeyStream(key, 256 + 40);
    const Bytes plain = Text("forty bytes of group key data to protect");
    Arc4Context ctx;
    ARC4Init(&ctx, key.data(), static_cast<ULONG>(key.size()));
    Bytes out(plain.size());
    ARC4CryptDrop256(&ctx, out.data(), plain.data(), static_cast<ULONG>(plain.size()));
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(out[i], plain[i] ^ stream[256 + i]) << i;
}

// In place, and with the destination four bytes before the source (the plaintext moving over
// the IV field).
TEST(CryptoWepTest, Arc4CryptWorksInPlaceAndOntoEarlierBytes) {
    crypto_test::Inputs inputs(6229);
    const Bytes key = inputs.Next(13);
    const Bytes data = inputs.Next(100);
    const Bytes stream = KeyStream(key, data.size());
    Bytes expected(data.size());
    for (size_t i = 0; i < data.size(); ++i) expected[i] = data[i] ^ stream[i];

    Bytes inPlace = data;
    Arc4Context ctx;
    // Each run needs a fresh init, because ARC4Crypt advances the context and a second call would
    // carry on at byte 101 of the key stream.
    ARC4Init(&ctx, key.data(), static_cast<ULONG>(key.size()));
    ARC4Crypt(&ctx, inPlace.data(), inPlace.data(), static_cast<ULONG>(inPlace.size()));
    EXPECT_EQ(inPlace, expected);

    // Source byte i sits at index i + 4 and its result goes to index i. Working forward, each
    // source byte is read four steps before it is overwritten; an implementation that wrote ahead
    // of its reads would fail here.
    Bytes shifted = Concat(Bytes(4, 0), data);
    ARC4Init(&ctx, key.data(), static_cast<ULONG>(key.size()));
    ARC4Crypt(&ctx, shifted.data(), shifted.data() + 4, static_cast<ULONG>(data.size()));
    EXPECT_EQ(Bytes(shifted.begin(), shifted.begin() + data.size()), expected);
}

TEST(CryptoWepTest, Arc4MatchesOpenSslOnRandomKeys) {
    EVP_CIPHER* rc4 = crypto_test::FetchRc4();
    if (rc4 == nullptr) GTEST_SKIP() << "OpenSSL's legacy provider (RC4) cannot be loaded";
    crypto_test::Inputs inputs(4);
    for (int round = 0; round < 100; ++round) {
        // Keys run from 1 to 32 bytes, which goes beyond the 8 and 16 bytes WEP uses; data runs
        // from 0 to 600 bytes, so the empty case can occur.
        const Bytes key = inputs.Next(1 + inputs.Length(31));
        const Bytes data = inputs.Next(inputs.Length(600));
        Bytes out(data.size());
        Arc4Context ctx;
        ARC4Init(&ctx, key.data(), static_cast<ULONG>(key.size()));
        ARC4Crypt(&ctx, out.data(), data.data(), static_cast<ULONG>(data.size()));
        ASSERT_EQ(out, crypto_test::Rc4(rc4, key, data)) << "round " << round;
    }
}

TEST(CryptoWepTest, Crc32GivesTheCheckValueAndCarriesOverPieces) {
    const Bytes check = Text("123456789");
    // QXMPCalcCrc32 returns the running value without the final complement, so the caller applies
    // it.
    EXPECT_EQ(~QXMPCalcCrc32(CRC32_INITIAL, check.data(), 9), 0xCBF43926u);
    // The uncomplemented result of the first 4 bytes is the start value for the other 5.
    // Complementing between the pieces would break the chain.
    const ULONG first = QXMPCalcCrc32(CRC32_INITIAL, check.data(), 4);
    EXPECT_EQ(~QXMPCalcCrc32(first, check.data() + 4, 5), 0xCBF43926u);
    crypto_test::Inputs inputs(32);
    for (int round = 0; round < 50; ++round) {
        const Bytes data = inputs.Next(inputs.Length(1500));
        ASSERT_EQ(~QXMPCalcCrc32(CRC32_INITIAL, data.data(), static_cast<ULONG>(data.size())), ReferenceIcv(data));
    }
}

// 40- and 104-bit keys: the ARC4 key is IV + key (8 or 16 bytes), the ICV the complemented
// CRC-32 of the payload, little-endian; OpenSSL RC4 reads the frame back.
TEST(CryptoWepTest, EngineProtectsFramesOpenSslReadsBack) {
    EVP_CIPHER* rc4 = crypto_test::FetchRc4();
    if (rc4 == nullptr) GTEST_SKIP() << "OpenSSL's legacy provider (RC4) cannot be loaded";
    auto adapter = driver_test::ZeroAdapter();
    // Fixes the IVs so that every run protects identical frames; it has to exist before the first
    // Protect.
    KnownIvSource ivs(0x1F);
    crypto_test::Inputs inputs(40104);
    for (size_t keyLength : {5u, 13u}) {
        for (UCHAR keyIndex = 0; keyIndex < 4; ++keyIndex) {
            const Bytes key = inputs.Next(keyLength);
            const Bytes payload = inputs.Next(1 + inputs.Length(1500));
            const Bytes body = Protect(adapter.get(), key, keyIndex, static_cast<UCHAR>(keyLength), payload);
            // The key index occupies the top two bits and the other six are zero: index 1 gives
            // 0x40, index 3 gives 0xC0.
            EXPECT_EQ(body[3], keyIndex << 6) << "key-id octet";
            // Only the three IV bytes go before the key. The key-id octet at body[3] is sent in
            // clear but is no part of the ARC4 key.
            const Bytes seed = Concat(Bytes(body.begin(), body.begin() + 3), key);
            // Payload and ICV are decrypted in one run, which also proves that the engine did not
            // restart the key stream before the ICV.
            const Bytes plain = crypto_test::Rc4(rc4, seed, Bytes(body.begin() + 4, body.end()));
            EXPECT_EQ(plain, Concat(payload, LittleEndian(ReferenceIcv(payload)))) << keyLength << "-byte key";
        }
    }
}

// A frame built with OpenSSL RC4 and an independent CRC decrypts; any damaged byte fails.
TEST(CryptoWepTest, SoftDecryptReadsFramesBuiltWithOpenSsl) {
    EVP_CIPHER* rc4 = crypto_test::FetchRc4();
    if (rc4 == nullptr) GTEST_SKIP() << "OpenSSL's legacy provider (RC4) cannot be loaded";
    auto adapter = driver_test::ZeroAdapter();
    crypto_test::Inputs inputs(3);
    for (size_t keyLength : {5u, 13u}) {
        const Bytes key = inputs.Next(keyLength);
        // Neither key sits in slot 0, so a decryption that ignored the key-id octet would fail.
        const UCHAR slot = keyLength == 5 ? 1 : 2;
        SetSharedKey(adapter.get(), slot, key);
        const Bytes iv = inputs.Next(3);
        const Bytes payload = Text("an 802.2 payload sent by an access point");
        // The ICV is computed over the plaintext and appended before encryption, so RC4 covers
        // both.
        const Bytes sealed = crypto_test::Rc4(rc4, Concat(iv, key), Concat(payload, LittleEndian(ReferenceIcv(payload))));
        const Bytes body = Concat(Concat(iv, {static_cast<uint8_t>(slot << 6)}), sealed);
        const Decrypted good = SoftDecrypt(adapter.get(), body, nullptr, static_cast<ULONG>(body.size()));
        EXPECT_TRUE(good.ok) << keyLength;
        EXPECT_EQ(Bytes(good.buffer.begin(), good.buffer.begin() + payload.size()), payload) << keyLength;
        // Starts behind the IV field and samples every seventh byte. The body has 4 + 40 + 4 = 48
        // bytes, so the positions are 4, 11, 18, 25, 32, 39 and 46; the last one lies in the ICV,
        // the others in the payload.
        for (size_t i = 4; i < body.size(); i += 7) {
            Bytes damaged = body;
            // Flipping a ciphertext bit flips the same plaintext bit under a stream cipher, and
            // CRC-32 detects every single-bit error, so the ICV comparison must fail.
            damaged[i] ^= 0x20;
            EXPECT_FALSE(SoftDecrypt(adapter.get(), damaged, nullptr, static_cast<ULONG>(damaged.size())).ok)
                << keyLength << "-byte key, byte " << i << " damaged";
        }
    }
}

// The key-id octet selects the shared-key slot: 0xC0 is slot 3; an empty slot fails and leaves
// the frame as it was.
TEST(CryptoWepTest, KeyIdSelectsTheSlotAndAnEmptySlotFails) {
    // The zeroed adapter starts with all shared-key slots empty, which the first checks below
    // depend on.
    auto adapter = driver_test::ZeroAdapter();
    KnownIvSource ivs(0xC0);
    const Bytes key3 = Hex("0badc0ffee0badc0ffee0badc0");
    const Bytes payload = Text("frame for slot three");
    const Bytes body = Protect(adapter.get(), key3, 3, 13, payload);
    ASSERT_EQ(body[3], 0xC0);

    EXPECT_FALSE(SoftDecrypt(adapter.get(), body, nullptr, static_cast<ULONG>(body.size())).ok) << "slot 3 empty";
    // Calls the driver directly on a local copy, so that the bytes after the refusal can be
    // compared with the original.
    Bytes untouched = body;
    QXMPSoftDecryptWEP(adapter.get(), untouched.data(), nullptr, static_cast<ULONG>(untouched.size()));
    EXPECT_EQ(untouched, body) << "an empty slot leaves the frame untouched";

    SetSharedKey(adapter.get(), 0, key3);  // the right key in the wrong slot
    EXPECT_FALSE(SoftDecrypt(adapter.get(), body, nullptr, static_cast<ULONG>(body.size())).ok) << "slot 0 is not slot 3";
    SetSharedKey(adapter.get(), 3, key3);
    const Decrypted good = SoftDecrypt(adapter.get(), body, nullptr, static_cast<ULONG>(body.size()));
    EXPECT_TRUE(good.ok);
    EXPECT_EQ(Bytes(good.buffer.begin(), good.buffer.begin() + payload.size()), payload);
}

TEST(CryptoWepTest, SoftDecryptRefusesShortFramesAndNonWepSlots) {
    auto adapter = driver_test::ZeroAdapter();
    SetSharedKey(adapter.get(), 0, Hex("0102030405"));
    KnownIvSource ivs(7);
    const Bytes empty = Protect(adapter.get(), Hex("0102030405"), 0, 5, {});
    // 4 bytes of IV field, no payload, 4 bytes of ICV: the shortest body that can be valid.
    ASSERT_EQ(empty.size(), 8u);
    EXPECT_TRUE(SoftDecrypt(adapter.get(), empty, nullptr, 8).ok) << "IV field and ICV only: an empty payload";
    // All of these are below the minimum of 8, and 7 is the closest miss. The buffer itself keeps
    // its 8 bytes; only the stated length shrinks.
    for (ULONG length : {0u, 4u, 7u}) {
        Bytes body = empty;
        EXPECT_EQ(QXMPSoftDecryptWEP(adapter.get(), body.data(), nullptr, length), FALSE) << length;
        EXPECT_EQ(body, empty) << length << " bytes: untouched";
    }
    // A slot holding a 16-byte key is no WEP key: refused rather than overrunning the seed.
    CipherKey& slot = adapter->Security.Cfg.SharedKey[0];
    // Only the length changes; the algorithm stays WEP64, so the refusal has to come from checking
    // KeyLen.
    slot.KeyLen = CIPHER_KEY_LEN;
    Bytes body = empty;
    EXPECT_EQ(QXMPSoftDecryptWEP(adapter.get(), body.data(), nullptr, 8), FALSE);
    // Unchanged bytes show that the slot was refused before any in-place decryption, not
    // afterwards because of a wrong ICV.
    EXPECT_EQ(body, empty);
}

// The IV is three fresh bytes of the platform generator for every frame, not a counter.
TEST(CryptoWepTest, EveryFrameTakesItsIvFromTheGenerator) {
    auto adapter = driver_test::ZeroAdapter();
    // Three frames take three bytes each. Frame 1, for example, must carry bytes 3 to 5 of the
    // stream, so an engine that drew more or fewer bytes per frame would drift out of step.
    const Bytes generated = StreamBytes(0x1234, 9);
    KnownIvSource ivs(0x1234);
    const Bytes key = Hex("0102030405");
    for (int frame = 0; frame < 3; ++frame) {
        const Bytes body = Protect(adapter.get(), key, 0, 5, Text("payload"));
        EXPECT_EQ(Bytes(body.begin(), body.begin() + 3), Bytes(generated.begin() + 3 * frame, generated.begin() + 3 * frame + 3))
            << "frame " << frame;
    }
}

// A key longer than 13 bytes is cut to 13 (what the 16-byte seed holds), never read past.
TEST(CryptoWepTest, KeysLongerThan104BitsAreCutTo13Bytes) {
    auto adapter = driver_test::ZeroAdapter();
    const Bytes key16 = Hex("000102030405060708090a0b0c0d0e0f");
    const Bytes key13(key16.begin(), key16.begin() + 13);
    KnownIvSource ivs(0x16);
    const Bytes payload = Text("sixteen-byte key given");
    const Bytes body = Protect(adapter.get(), key16, 1, 16, payload);
    // The receiver gets only the first 13 bytes. Decryption can succeed only if the engine dropped
    // the last three bytes of the 16-byte key as well.
    SetSharedKey(adapter.get(), 1, key13);
    const Decrypted result = SoftDecrypt(adapter.get(), body, nullptr, static_cast<ULONG>(body.size()));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(Bytes(result.buffer.begin(), result.buffer.begin() + payload.size()), payload);
}

// Under CKIP key permutation the engine takes the 16-byte per-packet key whole and its first
// three bytes as IV; QXMPSoftDecryptWEP's CKIP form reads such a body back.
TEST(CryptoWepTest, CkipFormKeepsTheSixteenBytePacketKey) {
    EVP_CIPHER* rc4 = crypto_test::FetchRc4();
    if (rc4 == nullptr) GTEST_SKIP() << "OpenSSL's legacy provider (RC4) cannot be loaded";
    auto adapter = driver_test::ZeroAdapter();
    // The CKIP form needs both settings, the key permutation flag and CkipActive; the end of this
    // test clears the second and gets the WEP form.
    adapter->Ext.CkipFlags = CKIP_FLAG_KEY_PERMUTATION;
    adapter->Ext.CkipActive = 1;
    const Bytes packetKey = Hex("a1b2c3d4e5f60718293a4b5c6d7e8f90");
    const Bytes payload = Text("CKIP-protected group handshake message 2");
    const Bytes body = Protect(adapter.get(), packetKey, 2, 5 /* ignored */, payload);
    // a1 b2 c3 are the first bytes of the packet key itself, and 80 is key index 2 in the top two
    // bits. No random source is installed for this frame.
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 4), Hex("a1b2c380"));
    // RC4 takes the packet key as it is, with no IV put before it as in the WEP form.
    EXPECT_EQ(crypto_test::Rc4(rc4, packetKey, Bytes(body.begin() + 4, body.end())),
              Concat(payload, LittleEndian(ReferenceIcv(payload))));

    // In this form the length counts payload and ICV but not the 4-byte IV field, although the
    // pointer still addresses the whole body.
    const Decrypted back = SoftDecrypt(adapter.get(), body, packetKey.data(), static_cast<ULONG>(payload.size() + 4));
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(Bytes(back.buffer.begin(), back.buffer.begin() + payload.size()), payload);
    EXPECT_FALSE(SoftDecrypt(adapter.get(), body, packetKey.data(), 3).ok) << "shorter than the ICV";

    // Key permutation announced but CKIP not active: the WEP form, with a generated IV.
    adapter->Ext.CkipActive = 0;
    // Installed only now, so this frame takes the first three bytes of the stream, which the next
    // check expects.
    KnownIvSource ivs(0xCC);
    const Bytes wep = Protect(adapter.get(), Hex("0102030405"), 0, 5, payload);
    EXPECT_EQ(Bytes(wep.begin(), wep.begin() + 3), StreamBytes(0xCC, 3));
}

// Every engine is the caller's own: two threads protecting frames at once produce exactly what
// one thread produces alone.
thread_local std::optional<qx::platform::SeededRandom> threadIvStream;

std::vector<Bytes> ProtectBatch(QXMPAdapter* pAd, uint64_t ivSeed, const Bytes& key, const std::vector<Bytes>& payloads) {
    // Restarts the calling thread's stream, so a batch gets the same IVs whichever thread runs it
    // and whatever ran there before. It must come before the first Protect, since the random
    // source dereferences this optional.
    threadIvStream.emplace(ivSeed);
    std::vector<Bytes> bodies;
    for (const Bytes& payload : payloads) bodies.push_back(Protect(pAd, key, 1, static_cast<UCHAR>(key.size()), payload));
    return bodies;
}

TEST(CryptoWepTest, ConcurrentEnginesGiveTheSingleThreadResult) {
    auto adapter = driver_test::ZeroAdapter();
    // One hook serves both threads, but it reads the thread_local stream, so each thread draws its
    // own IV sequence however the two interleave. A single shared stream would make the IVs depend
    // on scheduling.
    qx::platform::ScopedRandomSource source([](void* buffer, size_t length) {
        threadIvStream->Fill(buffer, length);
        return true;
    });
    crypto_test::Inputs inputs(2);
    const Bytes keyA = inputs.Next(13), keyB = inputs.Next(5);
    std::vector<Bytes> payloadsA, payloadsB;
    for (int i = 0; i < 300; ++i) {
        // Payloads of 40 to 440 bytes, 300 per thread, keep both threads busy long enough to
        // overlap.
        payloadsA.push_back(inputs.Next(40 + inputs.Length(400)));
        payloadsB.push_back(inputs.Next(40 + inputs.Length(400)));
    }
    // The reference batches run one after the other on the main thread; the second call replaces
    // the first one's IV stream.
    const std::vector<Bytes> aloneA = ProtectBatch(adapter.get(), 0xA, keyA, payloadsA);
    const std::vector<Bytes> aloneB = ProtectBatch(adapter.get(), 0xB, keyB, payloadsB);

    std::vector<Bytes> togetherA, togetherB;
    // The threads share the adapter and read the payload lists, but each writes only its own
    // result vector. Both must be joined before the results are compared and before the captured
    // locals go out of scope.
    std::thread a([&] { togetherA = ProtectBatch(adapter.get(), 0xA, keyA, payloadsA); });
    std::thread b([&] { togetherB = ProtectBatch(adapter.get(), 0xB, keyB, payloadsB); });
    a.join();
    b.join();
    EXPECT_EQ(togetherA, aloneA);
    EXPECT_EQ(togetherB, aloneB);
    // And each frame reads back with its own key.
    SetSharedKey(adapter.get(), 1, keyA);
    // ProtectBatch uses key index 1, which is why keyA was put into slot 1. SoftDecrypt works on a
    // copy, so togetherA stays as it was.
    for (size_t i = 0; i < togetherA.size(); ++i)
        ASSERT_TRUE(SoftDecrypt(adapter.get(), togetherA[i], nullptr, static_cast<ULONG>(togetherA[i].size())).ok) << i;
}

}  // namespace
