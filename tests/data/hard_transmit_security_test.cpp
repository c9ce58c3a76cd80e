// Protection in the hard transmit: the Protected bit, the cipher's room, IV and key id in the
// TxWI, the Michael MIC placed across fragments, frames the driver encrypts itself (software
// CCMP checked with OpenSSL, software TKIP read back by the simulator's own TKIP), frames whose
// protection fails (they never reach the ring), and packets whose buffers cannot be mapped.
#include "driver/data/hard_transmit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "driver/data/tx_build.h"
#include "driver/data/tx_ring.h"
#include "sim/crypto/tkip.h"
#include "tests/security/ccmp_reference.h"
#include "tests/support/hard_tx_support.h"

namespace {

using namespace hard_tx_test;

// Value-initialises the slot first, so nothing of an earlier key, its MIC keys included, survives.
// A length of 0 gives the row where AES is set but no key is present. Key id 0 is index 0 in these
// tests.
void InstallKey(QXMPAdapter* pAd, UCHAR index, UCHAR cipher, UCHAR length) {
    CipherKey& k = pAd->Security.Cfg.SharedKey[index];
    k = CipherKey{};
    k.CipherAlg = cipher;
    k.KeyLen = length;
    // The counter is stored least significant byte first, so these bytes read as 0x151413121110.
    // As all six differ, a byte put in the wrong place of an IV shows up in the comparison.
    for (UCHAR i = 0; i < 6; ++i) k.TxTsc[i] = static_cast<UCHAR>(0x10 + i);
}

// Sets both sides of the negotiation: our own configuration and the capability the access point
// announced. Clearing PmfConfig alone is enough to turn the protection off again, as
// AFailedFrameLeavesTheRingAsItWas does.
void ProtectManagementFrames(QXMPAdapter* pAd) {
    pAd->Security.Cfg.PmfConfig = PMF_CONFIG_CAPABLE;
    pAd->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
}

struct CipherCase {
    const char* name;
    const char* chip;
    ULONG setting;            // PairCipher and EncryptionStatus
    UCHAR cipher;
    UCHAR keyLength;
    // Passed both to the packet and to the transmit call, which must agree on it.
    UCHAR fragments;
    bool pmf;
    NDIS_STATUS status;
    size_t records;
    bool protectedBit;
    ULONG trailer;            // bytes the MPDU counts after the payload
    bool wiv;
    // The two last members have defaults, so a row may end at wiv; only the software CCMP row
    // spells them out.
    bool ccxMfp = false;      // the client extensions protect management frames
    bool softCcmp = false;    // the driver encrypts: CCMP header, ciphertext, MIC
};

TEST(HardTransmitCipher, ProtectionByCipherAndFragmentCount) {
    const CipherCase cases[] = {
        {"WEP-64, the chip encrypts", "E1F6", ENCRYPTION_WEP_ENABLED, CIPHER_WEP64, 5, 1, false, NDIS_STATUS_SUCCESS, 1,
         true, 0, false},
        {"TKIP, the chip adds the MIC", "E1F6", ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, 16, 1, false,
         NDIS_STATUS_SUCCESS, 1, true, 0, false},
        {"AES, the chip encrypts", "C8D3", ENCRYPTION_AES_ENABLED, CIPHER_AES, 16, 1, false, NDIS_STATUS_SUCCESS, 1,
         true, 0, false},
        {"AES setting without a key: sent as it is", "E1F6", ENCRYPTION_AES_ENABLED, CIPHER_AES, 0, 1, false,
         NDIS_STATUS_SUCCESS, 1, false, 0, false},
        {"TKIP in two fragments: the driver adds the Michael MIC", "E1F6", ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, 16,
         2, false, NDIS_STATUS_SUCCESS, 2, true, 0, false},
        {"AES with protected management frames: the chip takes the IV from the TxWI", "E1F6", ENCRYPTION_AES_ENABLED,
         CIPHER_AES, 16, 1, true, NDIS_STATUS_SUCCESS, 1, true, 16, true},
        {"AES with protected management frames on a chip needing software CCMP: the driver encrypts", "C8D3",
         ENCRYPTION_AES_ENABLED, CIPHER_AES, 16, 1, true, NDIS_STATUS_SUCCESS, 1, true, 16, false, false, true},
        {"TKIP with protected management frames is left to the chip", "C8D3", ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP,
         16, 1, true, NDIS_STATUS_SUCCESS, 1, true, 0, false},
    };
    // With LLC/SNAP this makes 308 body bytes. In two fragments that is 228 and 80, and the 8-byte
    // MIC still fits behind the 80.
    const Bytes payload = Pattern(300, 7);
    for (const CipherCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row starts the ring and the key counter afresh, which the exact
        // counter values below depend on.
        BulkRig rig(c.chip);
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Mode::INFRA);
        // The threshold is 256 in every row, yet the rows with one fragment send a frame of 332
        // bytes or more whole: the fragment count given with the packet decides whether it is
        // split.
        pAd->Data.Cfg.FragThreshold = 256;
        pAd->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
        pAd->Security.Cfg.PortSecured.Write(1);
        pAd->Security.Cfg.PairCipher = c.setting;
        pAd->Security.Cfg.EncryptionStatus.Write(c.setting);
        InstallKey(pAd, 0, c.cipher, c.keyLength);
        if (c.pmf) ProtectManagementFrames(pAd);
        pAd->Ext.CcxMfpEnabled = c.ccxMfp ? 1 : 0;
        Packets packets;
        PNDIS_PACKET p = packets.Make(Ethernet(PEER, 0x0800, payload), 0, c.fragments);
        EXPECT_EQ(c.status, QXUSBHardTransmit(pAd, p, c.fragments, 1, nullptr));
        const std::vector<SimTxRecord> records = Sent(rig, 1);
        // Must stop the test on a mismatch, because records[0] is read below.
        ASSERT_EQ(c.records, records.size());
        if (c.status != NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(1u, pAd->Data.TxSecurityDropCount.Read());
            EXPECT_TRUE(Completions(rig).empty()) << "the dequeue runner completes it with failure";
            const HtTxContext& ring = pAd->Usb.HtTx[1];
            EXPECT_EQ(ring.WritePosition + 0, ring.NextBulkOutPosition) << "no gap left behind";
            EXPECT_EQ(0, ring.RingWriteBusy.Read());
            continue;
        }
        // The bytes of a fragmented MSDU and its MIC: TkipMichaelMicOfTwoFragments below.
        if (c.fragments > 1) continue;
        const SimTxRecord& r = records[0];
        EXPECT_EQ(c.protectedBit, (FrameControl(r.frame) & FC_PROTECTED) != 0);
        // The 24-byte header, 8 bytes of LLC/SNAP and the payload make 332 bytes. With a trailer
        // of 16 the frame has 348: in the software case 8 of those are the CCMP header before the
        // ciphertext and 8 the MIC after it, while in the TxWI case all 16 lie at the end.
        ASSERT_EQ(24 + 8 + payload.size() + c.trailer, r.frame.size());
        if (c.softCcmp) {
            // The all-zero key of InstallKey, packet number 0x151413121110, key id 0, over the
            // LLC/SNAP header and the payload.
            const Bytes header(r.frame.begin(), r.frame.begin() + 24);
            Bytes plain = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
            plain.insert(plain.end(), payload.begin(), payload.end());
            // Compares everything after the header at once: 8 bytes of CCMP header, 308 of
            // ciphertext and 8 of MIC, 324 in all. The MAC header goes in as well because CCMP
            // authenticates fields of it without encrypting them.
            EXPECT_EQ(ccmp_test::SealBody(Bytes(16, 0), header, plain, 0x151413121110ULL, 0),
                      Bytes(r.frame.begin() + 24, r.frame.end()));
            EXPECT_EQ(0x11, pAd->Security.Cfg.SharedKey[0].TxTsc[0]) << "the counter advanced";
            // The frame already carries its own CCMP header, so the TxWI must not supply an IV
            // too.
            EXPECT_FALSE(r.wiv);
            // The checks below expect the payload in clear at offset 32, where this frame has
            // ciphertext.
            continue;
        }
        // Offset 32 is the header plus LLC/SNAP. It holds for the TxWI row too, so no gap is left
        // for an IV in front of the body.
        EXPECT_EQ(payload, Bytes(r.frame.begin() + 32, r.frame.begin() + 32 + payload.size()));
        // With a trailer of 0 both sides are empty and the check holds trivially.
        EXPECT_EQ(Bytes(c.trailer, 0), Bytes(r.frame.end() - c.trailer, r.frame.end())) << "room the chip fills";
        EXPECT_EQ(c.wiv, r.wiv);
        if (c.wiv) {
            // IV: TSC0, TSC1, 0, key id 0 with the extended-IV bit; extended IV: TSC2-TSC5.
            EXPECT_EQ(Bytes({0x10, 0x11, 0x00, 0x20, 0x12, 0x13, 0x14, 0x15}), Bytes(r.txwi.begin() + 8, r.txwi.begin() + 16));
            // The IV above carries 0x10 as its lowest byte and the key now holds 0x11: the frame
            // takes the counter first and the increment follows.
            EXPECT_EQ(0x11, pAd->Security.Cfg.SharedKey[0].TxTsc[0]) << "the counter advanced";
        }
    }
}

// Sends a good frame, one the cipher refuses and another good one on the same ring, then checks
// that the positions did not move for the refused one and that the chip sees only the two good
// frames, back to back.
TEST(HardTransmitCipher, AFailedFrameLeavesTheRingAsItWas) {
    BulkRig rig("C8D3");
    QXMPAdapter* pAd = rig.Ad();
    Prepare(pAd, Mode::INFRA);
    pAd->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
    pAd->Security.Cfg.PortSecured.Write(1);
    pAd->Security.Cfg.PairCipher = ENCRYPTION_AES_ENABLED;
    pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
    InstallKey(pAd, 0, CIPHER_AES, 16);
    Packets packets;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x0800, Pattern(40, 1))), 1, 0, nullptr));
    const HtTxContext& ring = pAd->Usb.HtTx[0];
    // The ring is a reference to live state, so the positions are copied here, after the first
    // frame and before the refused one.
    const ULONG w = ring.WritePosition, c = ring.NextBulkOutPosition;
    // Software CCMP on this chip, with a key it cannot use: the cipher refuses the frame.
    ProtectManagementFrames(pAd);
    pAd->Security.Cfg.SharedKey[0].KeyLen = 13;
    EXPECT_EQ(NDIS_STATUS_FAILURE,
              QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x0800, Pattern(40, 2))), 1, 0, nullptr));
    EXPECT_EQ(w, ring.WritePosition);
    EXPECT_EQ(c, ring.NextBulkOutPosition);
    pAd->Security.Cfg.SharedKey[0].KeyLen = 16;
    // Ends software CCMP, so the last frame leaves with its payload in clear. The final comparison
    // needs this: under CCMP the tail would be ciphertext and a MIC.
    pAd->Security.Cfg.PmfConfig = 0;
    const Bytes last = Pattern(40, 3);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x0800, last)), 1, 0, nullptr));
    const std::vector<SimTxRecord> records = Sent(rig, 0);
    ASSERT_EQ(2u, records.size()) << "the frame before and the frame after, nothing between";
    EXPECT_EQ(last, Bytes(records[1].frame.end() - 40, records[1].frame.end()));
}

// ---- The Michael MIC across fragments ----

struct MicCase {
    const char* name;
    // Counts the payload without LLC/SNAP, and the ranges below index this payload. The first
    // fragment thus ends at 220 although its body has 228 bytes.
    size_t payload;
    // Per fragment: payload bytes [from, to) and Michael MIC bytes [from, to).
    std::vector<std::array<size_t, 4>> fragments;
};

// Runs every step but the MIC computation, whose result (the frame's Mic) the test supplies as
// the computation leaves it, so that each MIC byte is seen where it lands.
void SendWithSuppliedMic(QXMPAdapter* pAd, PNDIS_PACKET packet, UCHAR accessClass, const UCHAR mic[8]) {
    // All steps share this one build state, and a single pass through the table sends all the
    // fragments of the packet.
    TxBuild b;
    TxBuildInit(pAd, &b, packet, accessClass, nullptr);
    for (TxStep step : TX_STEPS) {
        if (step == TxStepPrepareMic) {
            // The key was installed as CIPHER_TKIP, so an earlier step must have switched the
            // cipher to the variant whose MIC the driver adds. The helper therefore suits only
            // packets for which that happens, such as fragmented TKIP.
            ASSERT_EQ(CIPHER_TKIP_NO_MIC, b.Sec.CipherAlg);
            std::memcpy(b.Sec.Mic, mic, 8);
            // The steps after this one place the MIC from its first byte. When it is split, the
            // next fragment goes on where the last one stopped, for example at byte 4.
            b.Sec.MicBytesWritten = 0;
            continue;
        }
        const TxStepResult result = step(pAd, &b);
        // A fatal assertion leaves only this helper, not the calling test, which then fails on its
        // own count of records.
        ASSERT_NE(TX_STEP_DROP, result) << std::hex << b.Status;
        if (result == TX_STEP_QUEUED) return;
    }
    FAIL() << "no frame queued";
}

// With 444 payload bytes the second fragment takes 224 of its 228, leaving room for 4 MIC bytes;
// the other 4 need a third fragment without payload. With 400 it takes 180, and the whole MIC
// fits. With 448 it is exactly full, so all 8 MIC bytes go into the third.
TEST(HardTransmitCipher, MichaelMicEndsTheLastFragmentSplitWhenRoomRunsOut) {
    // Threshold 256: 228 payload bytes per fragment, 220 in the first after LLC/SNAP.
    const MicCase cases[] = {
        {"MIC split 4 + 4 across the last two", 444, {{0, 220, 0, 0}, {220, 444, 0, 4}, {444, 444, 4, 8}}},
        {"MIC whole in the last fragment", 400, {{0, 220, 0, 0}, {220, 400, 0, 8}}},
        {"payload fills the fragment: the MIC opens the next", 448, {{0, 220, 0, 0}, {220, 448, 0, 0}, {448, 448, 0, 8}}},
    };
    // Eight different values, so a MIC byte that is repeated, skipped or out of order is visible.
    const UCHAR mic[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    for (const MicCase& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Mode::INFRA);
        pAd->Data.Cfg.FragThreshold = 256;
        pAd->Security.Cfg.AuthMode = AUTH_MODE_WPA_PSK;
        pAd->Security.Cfg.PortSecured.Write(1);
        pAd->Security.Cfg.PairCipher = ENCRYPTION_TKIP_ENABLED;
        pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
        InstallKey(pAd, 0, CIPHER_TKIP, 16);
        const Bytes payload = Pattern(c.payload, 9);
        Packets packets;
        // The count includes a fragment that holds nothing but MIC bytes: 3 for the 444-byte and
        // 448-byte payloads.
        const UCHAR count = static_cast<UCHAR>(c.fragments.size());
        SendWithSuppliedMic(pAd, packets.Make(Ethernet(PEER, 0x0800, payload), 0, count, {100}), 2, mic);
        const std::vector<SimTxRecord> records = Sent(rig, 2);
        // Also guards the indexing of the expected fragments in the loop below.
        ASSERT_EQ(c.fragments.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& f = c.fragments[i];
            const Bytes snap = i == 0 ? Cat({RFC1042, Be16(0x0800)}) : Bytes{};
            // The comparison runs to the end of the frame, so any byte after the expected payload
            // and MIC fails it too.
            const Bytes body = Cat({snap, Bytes(payload.begin() + f[0], payload.begin() + f[1]),
                                    Bytes(mic + f[2], mic + f[3])});
            EXPECT_EQ(body, Bytes(records[i].frame.begin() + 24, records[i].frame.end()));
            EXPECT_NE(0, FrameControl(records[i].frame) & FC_PROTECTED);
            // Set on all fragments but the last, and therefore also on one that ends the payload
            // when MIC bytes are still to come.
            EXPECT_EQ(i + 1 < records.size(), (FrameControl(records[i].frame) & FC_MORE_FRAGMENTS) != 0);
            // The low four bits of the sequence control field, whose first byte is at offset 22;
            // the bits above them belong to the sequence number.
            EXPECT_EQ(i, records[i].frame[22] & 0x0F) << "fragment number";
        }
    }
}

// ---- Michael and software TKIP, read back by the simulator's own TKIP ----

namespace simc = qx::sim::crypto;

// The copy has no bound of its own, so the input must not be longer than a MAC address.
simc::MacAddress Mac(const Bytes& b) {
    simc::MacAddress m{};
    std::copy(b.begin(), b.end(), m.begin());
    return m;
}

// InstallKey has to come first because it clears the whole slot. The cipher key and the MIC key
// use separate value ranges, 0x30 to 0x3F and 0xC0 to 0xC7, so taking one for the other changes
// the result.
void InstallTkipKey(QXMPAdapter* pAd) {
    InstallKey(pAd, 0, CIPHER_TKIP, 16);
    CipherKey& k = pAd->Security.Cfg.SharedKey[0];
    for (UCHAR i = 0; i < 16; ++i) k.Key[i] = static_cast<UCHAR>(0x30 + i);
    for (UCHAR i = 0; i < 8; ++i) k.TxMic[i] = static_cast<UCHAR>(0xC0 + i);
}

// Reads the key back from the adapter, so the reference MIC is computed with the key the driver
// was given.
simc::MichaelKey TxMicKey(const QXMPAdapter* pAd) {
    simc::MichaelKey m{};
    std::memcpy(m.data(), pAd->Security.Cfg.SharedKey[0].TxMic, 8);
    return m;
}

TEST(HardTransmitCipher, TkipMichaelMicOfTwoFragments) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    Prepare(pAd, Mode::INFRA);
    pAd->Data.Cfg.FragThreshold = 256;
    pAd->Security.Cfg.AuthMode = AUTH_MODE_WPA_PSK;
    pAd->Security.Cfg.PortSecured.Write(1);
    pAd->Security.Cfg.PairCipher = ENCRYPTION_TKIP_ENABLED;
    pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
    InstallTkipKey(pAd);
    const Bytes payload = Pattern(300, 7);
    Packets packets;
    // Three buffers: Michael reads the chain where it lies.
    ASSERT_EQ(NDIS_STATUS_SUCCESS,
              QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x0800, payload), 0, 2, {20, 100}), 2, 1, nullptr));
    const std::vector<SimTxRecord> records = Sent(rig, 1);
    ASSERT_EQ(2u, records.size());
    Bytes body;
    // Joins the bodies in the order sent, as a receiver would. The MIC belongs to the whole MSDU,
    // so it can be checked only after this.
    for (const SimTxRecord& r : records) body.insert(body.end(), r.frame.begin() + 24, r.frame.end());
    const Bytes msdu = Cat({RFC1042, Be16(0x0800), payload});
    // 308 bytes of MSDU and 8 of MIC make 316. The frames hold no IV or ICV bytes at this point.
    ASSERT_EQ(msdu.size() + 8, body.size());
    EXPECT_EQ(msdu, Bytes(body.begin(), body.end() - 8));
    // Michael covers the destination, the source and the priority before the data, so swapping the
    // two addresses would give another MIC. The priority is 0 as the packet was made with TID 0.
    const simc::MichaelKey mic = simc::MichaelMsdu(TxMicKey(pAd), Mac(PEER), Mac(OWN), 0, msdu);
    EXPECT_EQ(Bytes(mic.begin(), mic.end()), Bytes(body.end() - 8, body.end()));
}

TEST(HardTransmitCipher, SoftwareTkipUnderTheClientExtensionsFrameProtection) {
    struct Case {
        const char* name;
        UCHAR tid;
        // The first value goes from 0xFF to 0x100, a carry between the two low bytes. The second
        // goes from 0x1234FFFF to 0x12350000, a carry out of the low 16 bits into the upper part
        // of the counter.
        ULONGLONG tsc;   // the key's counter before the frame
    };
    const Case cases[] = {
        {"best effort, small counter", 0, 0x0000000000FF},
        {"video priority, counter crossing IV16", 5, 0x00001234FFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("C8D3");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Mode::INFRA);
        pAd->Security.Cfg.AuthMode = AUTH_MODE_WPA_PSK;
        pAd->Security.Cfg.PortSecured.Write(1);
        pAd->Security.Cfg.PairCipher = ENCRYPTION_TKIP_ENABLED;
        pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
        InstallTkipKey(pAd);
        // A reference to the live slot, so the check after the transmit sees the counter the
        // driver has advanced.
        CipherKey& key = pAd->Security.Cfg.SharedKey[0];
        // Replaces the counter InstallKey wrote, least significant byte first, and so must follow
        // InstallTkipKey.
        for (int i = 0; i < 6; ++i) key.TxTsc[i] = static_cast<UCHAR>(c.tsc >> (8 * i));
        // Makes the driver encrypt TKIP itself on this chip; with protected management frames
        // alone the cipher table leaves TKIP to the chip.
        pAd->Ext.CcxMfpEnabled = 1;
        const Bytes payload = Pattern(120, 3);
        Packets packets;
        ASSERT_EQ(NDIS_STATUS_SUCCESS,
                  QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x0800, payload), c.tid), 1, 1, nullptr));
        const std::vector<SimTxRecord> records = Sent(rig, 1);
        ASSERT_EQ(1u, records.size());
        const Bytes& frame = records[0].frame;
        ASSERT_NE(0, FrameControl(frame) & FC_PROTECTED);
        // Taken from the frame itself, because a QoS header is longer than the plain 24 bytes.
        const size_t headerLength = DataHeaderLength(FrameControl(frame));
        simc::TkipKey tk{};
        std::memcpy(tk.data(), key.Key, 16);
        const auto opened = simc::TkipOpen(frame, headerLength, tk);
        ASSERT_TRUE(opened.has_value());
        // The ICV and the Michael MIC are separate checks: this one covers the decrypted fragment,
        // the comparison at the end of the loop covers the MSDU.
        EXPECT_TRUE(opened->icvGood);
        EXPECT_EQ(c.tsc, opened->tsc) << "the frame takes the counter before the increment";
        EXPECT_EQ(0, opened->keyId);
        EXPECT_EQ(c.tsc + 1, RxReplayNumber(key.TxTsc)) << "and the key's counter moves on by one";
        const Bytes msdu = Cat({RFC1042, Be16(0x0800), payload});
        const Bytes data(opened->frame.begin() + headerLength, opened->frame.end());
        // The opened frame has lost its IV and ICV but keeps the Michael MIC: 128 bytes of MSDU
        // and 8 of MIC make 136.
        ASSERT_EQ(msdu.size() + 8, data.size());
        EXPECT_EQ(msdu, Bytes(data.begin(), data.end() - 8));
        // Michael's priority is the TID of a QoS frame, 0 otherwise.
        const UCHAR priority = IsQosDataFrame(FrameControl(frame)) ? c.tid : 0;
        const simc::MichaelKey mic = simc::MichaelMsdu(TxMicKey(pAd), Mac(PEER), Mac(OWN), priority, msdu);
        EXPECT_EQ(Bytes(mic.begin(), mic.end()), Bytes(data.end() - 8, data.end()));
    }
}

// ---- Buffers that cannot be mapped ----

TEST(HardTransmitBuffers, ABufferThatCannotBeMappedRefusesThePairBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        // Index of the buffer that fails to map, counted from 0 within its packet; -1 lets them
        // all map.
        int firstUnmapped;
        int secondUnmapped;
        NDIS_STATUS status;
    };
    const Case cases[] = {
        {"first buffer", 0, -1, NDIS_STATUS_RESOURCES},
        {"a later buffer of the packet", 2, -1, NDIS_STATUS_RESOURCES},
        {"a later buffer of the second packet", -1, 1, NDIS_STATUS_RESOURCES},
        {"every buffer maps", -1, -1, NDIS_STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Mode::INFRA, true);
        PhyCfg* ap = &pAd->Ap.MacTab.Content[1].HTPhyMode;
        // Puts the peer's entry in an HT mode, so that the two packets can share one A-MSDU; the
        // last row confirms it with one record and two completions.
        WRITE_PHY_CFG_MODE(pAd, ap, PHYCFG_MODE_HTMIX);
        Packets packets;
        // This packet has three buffers, so index 2 is its last; the second packet has two, so
        // index 1 is its last. A failure there shows whether the whole chain is mapped before the
        // ring is touched.
        PNDIS_PACKET first = packets.Make(Ethernet(PEER, 0x0800, Pattern(60, 1)), 0, 1, {14, 30}, c.firstUnmapped);
        PNDIS_PACKET second = packets.Make(Ethernet(PEER, 0x0800, Pattern(60, 2)), 0, 1, {20}, c.secondUnmapped);
        // Both packets go in with one call and share one status, so a bad buffer in the second
        // must hold back the first as well.
        EXPECT_EQ(c.status, QXUSBHardTransmit(pAd, first, 1, 1, second));
        const std::vector<SimTxRecord> records = Sent(rig, 1);
        // The control row: the same setup succeeds when every buffer maps, so the refusals above
        // come from the mapping alone.
        if (c.status == NDIS_STATUS_SUCCESS) {
            ASSERT_EQ(1u, records.size());
            EXPECT_EQ(2u, Completions(rig).size()) << "paired as A-MSDU";
            continue;
        }
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(0u, pAd->Usb.HtTx[1].WritePosition);
        // The returned status is the only report of the refusal; neither packet is completed here.
        EXPECT_TRUE(Completions(rig).empty());
    }
}

}  // namespace
