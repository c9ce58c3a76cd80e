// TxInfo and TxWI: field placement in both layouts per chip group, the writers' rules
// (window cap, STBC and MIMO power save, overrides, packet ids, beamforming and sounding)
// and the per-WCID rate word. Expected words are written out from the field tables.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/data/tx_descriptors.h"
#include "driver/include/byte_order.h"
#include "tests/support/driver_test_support.h"

namespace {

// Identity given to a test adapter. The id becomes the upper half of AsicVersionId and the USB
// product id, and macGen becomes the MAC generation. The pair must match a real case in the tables
// below, because the expected bit positions are chosen by chip.
struct Chip {
    USHORT id;
    UCHAR macGen;
};
constexpr Chip E1F6 = {0xE1F6, 2};
constexpr Chip E1B3 = {0xE1B3, 2};
// This chip mixes the layouts: macGen is 2 and its TxInfo follows the newer table, yet its TxWI
// expectations are the older ones. Code that picks TxWI positions from macGen alone is therefore
// wrong for it.
constexpr Chip E1A4 = {0xE1A4, 2};
constexpr Chip C3D1 = {0xC3D1, 1};
constexpr Chip C8F1 = {0xC8F1, 1};
constexpr Chip D4B8 = {0xD4B8, 1};

// Starts from a zeroed adapter, so any switch a test does not set is off. The revision sits in the
// low 16 bits: 0xE1F6 with revision 0x33 gives AsicVersionId 0xE1F60033.
std::unique_ptr<QXMPAdapter> AdapterOf(Chip chip, USHORT revision = 0) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Chip.AsicVersionId = ULONG(chip.id) << 16 | revision;
    pAd->Chip.HwVersion.MacGen = chip.macGen;
    pAd->Usb.Device.UsbProductId = chip.id;
    // A limit of 64 keeps the adapter's window cap out of the way of the small windows used here;
    // the cap test lowers it.
    pAd->Data.TxDesc.BaWindowLimit = 64;
    NdisAllocateSpinLock(&pAd->Locks.TxRateLock);
    return pAd;
}

// TxInfo and TxWI lie back to back in one buffer, as the TxInfo writer gets only the first pointer
// and is still expected to change word 4 of the TxWI behind it.
struct Record {
    UCHAR bytes[TXINFO_SIZE + TXWI_MAX_SIZE];
    PUCHAR txInfo() { return bytes; }
    PUCHAR txwi() { return bytes + TXINFO_SIZE; }
    // Reads TxWI word n as little-endian from byte 4 * n, whatever the host order. The tests go up
    // to word 4, which is bytes 16 to 19.
    ULONG word(ULONG n) { return GetLe32(txwi() + 4 * n); }
};

// Builds a PHY word through the driver's macros, which take the adapter, so use the result with an
// adapter of the same chip. The word starts at zero, and NSS stays apart from the MCS: the writer
// is expected to join them for VHT.
PhyCfg Phy(const QXMPAdapter* pAd, ULONG mode, ULONG mcs, ULONG bw = 0, ULONG sgi = 0, ULONG stbc = 0, ULONG nss = 0) {
    PhyCfg phy{0};
    WRITE_PHY_CFG_MODE(pAd, &phy, mode);
    WRITE_PHY_CFG_MCS(pAd, &phy, mcs);
    WRITE_PHY_CFG_BW(pAd, &phy, bw);
    WRITE_PHY_CFG_SHORT_GI(pAd, &phy, sgi);
    WRITE_PHY_CFG_STBC(pAd, &phy, stbc);
    WRITE_PHY_CFG_NSS(pAd, &phy, nss);
    return phy;
}

// A frame with every plain field set: frag, timestamp, A-MPDU, ack, nseq, window 5, WCID 200,
// 1000 bytes, packet id 0x5A, TXOP mode 2, CF-Ack, HT mixed MCS 5 40 MHz short GI.
void WritePlain(QXMPAdapter* pAd, Record* r, UCHAR dataFrame) {
    // Power-save value 3 and MCS 5 keep the MIMO power-save bit clear, and WCID 200 has no peer
    // entry, so the density bits stay zero. Expected words can then be built from the arguments
    // alone.
    QXMPWriteTxWI(pAd, r->txwi(), 1, 1, 1, 1, 1, 5, 200, 1000, 0x5A, 3, 2, 1, Phy(pAd, PHYCFG_MODE_HTMIX, 5, 1, 1),
                  0, 0, dataFrame);
}

TEST(TxInfoTest, FieldsOfBothLayouts) {
    // Each word is compared whole, so a stray bit fails as well. Length 0x4000 is one past the
    // newer 14-bit field and vanishes there, while the older 16-bit field keeps it. Port 5 on
    // 0xC3D1 must leave no trace.
    const struct {
        Chip chip;
        USHORT length;
        UCHAR wiv, queue, nextValid, burst, port;
        ULONG word;
    } cases[] = {
        // Newer: length 0-13, next-valid 16, burst 17, bit 19 set, WIV 24, queue 25-26, port 27-29.
        {E1F6, 100, 1, 2, 1, 1, 5, 100u | 1u << 16 | 1u << 17 | 1u << 19 | 1u << 24 | 2u << 25 | 5u << 27},
        {E1B3, 0x4000, 0, 2, 0, 0, 0, 1u << 19 | 2u << 25},
        {E1A4, 0x3FFF, 0, 0, 0, 1, 7, 0x3FFFu | 1u << 17 | 1u << 19 | 7u << 27},
        // Older: length 0-15, WIV 24, queue 25-26, next-valid 30, burst 31; no port.
        {C3D1, 0xABCD, 1, 2, 1, 1, 5, 0xABCDu | 1u << 24 | 2u << 25 | 1u << 30 | 1u << 31},
        {C8F1, 0x4000, 0, 3, 0, 0, 0, 0x4000u | 3u << 25},
    };
    for (const auto& c : cases) {
        auto pAd = AdapterOf(c.chip);
        // The port is not an argument of the writer; it is read from the adapter, so it must be
        // set before the call.
        pAd->Data.TxDesc.Test.DebugPort = c.port;
        Record r{};
        QXMPWriteTxInfo(pAd.get(), r.txInfo(), c.length, c.wiv, c.queue, c.nextValid, c.burst);
        EXPECT_EQ(GetLe32(r.txInfo()), c.word) << std::hex << c.chip.id;
    }
}

// Ring bits are cleared (segment end, segment index), the ring writers' padding and QoS bits
// are left, the fixed E1xx bits are forced.
TEST(TxInfoTest, ClearsRingBitsAndKeepsOthers) {
    for (Chip chip : {E1F6, C3D1}) {
        auto pAd = AdapterOf(chip);
        Record r;
        // With all bits set beforehand and zeros passed in, a bit that is still set afterwards was
        // either left alone or forced by the writer.
        std::memset(r.bytes, 0xFF, sizeof(r.bytes));
        QXMPWriteTxInfo(pAd.get(), r.txInfo(), 0, 0, 0, 0, 0);
        if (chip.macGen == 2) {
            // Bits 14-15 belong to no field of the newer layout: left as they were.
            EXPECT_EQ(GetLe32(r.txInfo()), 3u << 14 | 1u << 19 | 1u << 22 | 1u << 23);
            EXPECT_EQ(r.word(4), 0xFF0FFFFFu);  // segment index, bits 20-23 of word 4
        } else {
            // Bits 28 and 29 survive here because this layout has no port field; the newer one
            // clears them as part of bits 27 to 29. Word 4 stays untouched on this layout.
            EXPECT_EQ(GetLe32(r.txInfo()), 1u << 22 | 1u << 23 | 1u << 28 | 1u << 29);
            EXPECT_EQ(r.word(4), 0xFFFFFFFFu);
        }
    }
}

// WIV is requested as 1 in each case, so a 0 shows the writer overruling the caller. That happens
// with SMS4 on three of the chips, while 0xC3D1 keeps the bit even with SMS4.
TEST(TxInfoTest, WivWithWapi) {
    const struct { Chip chip; ULONG encryption; ULONG wiv; } cases[] = {
        {D4B8, ENCRYPTION_SMS4_ENABLED, 0}, {C8F1, ENCRYPTION_SMS4_ENABLED, 0}, {E1B3, ENCRYPTION_SMS4_ENABLED, 0},
        {C3D1, ENCRYPTION_SMS4_ENABLED, 1}, {D4B8, ENCRYPTION_AES_ENABLED, 1},  {E1F6, ENCRYPTION_DISABLED, 1},
    };
    for (const auto& c : cases) {
        auto pAd = AdapterOf(c.chip);
        pAd->Security.Cfg.EncryptionStatus.Write(c.encryption);
        Record r{};
        QXMPWriteTxInfo(pAd.get(), r.txInfo(), 10, 1, 2, 0, 0);
        EXPECT_EQ(GetLe32(r.txInfo()) >> 24 & 1, c.wiv) << std::hex << c.chip.id << " " << c.encryption;
    }
}

// The packet id shows the main difference: 0x5A fits whole in the newer word 4, but the older
// layout has four bits for it in word 1, so just 0xA remains.
TEST(TxWITest, PlacementPerLayout) {
    const struct { Chip chip; ULONG w0, w1, w4; } cases[] = {
        // Newer: MCS 16-21, BW 23-24, SGI 25, mode 29-31; length 16-29; packet id word 4 24-31.
        {E1B3, 1u | 1u << 2 | 1u << 3 | 1u << 4 | 2u << 8 | 5u << 16 | 1u << 23 | 1u << 25 | 2u << 29,
         1u | 1u << 1 | 5u << 2 | 200u << 8 | 1000u << 16, 0x5Au << 24},
        // Older (legacy chips and E1A4): MCS 16-22, BW 23, SGI 24, mode 30-31; packet id word 1 28-31.
        {C3D1, 1u | 1u << 2 | 1u << 3 | 1u << 4 | 2u << 8 | 5u << 16 | 1u << 23 | 1u << 24 | 2u << 30,
         1u | 1u << 1 | 5u << 2 | 200u << 8 | 1000u << 16 | 0xAu << 28, 0},
        {E1A4, 1u | 1u << 2 | 1u << 3 | 1u << 4 | 2u << 8 | 5u << 16 | 1u << 23 | 1u << 24 | 2u << 30,
         1u | 1u << 1 | 5u << 2 | 200u << 8 | 1000u << 16 | 0xAu << 28, 0},
    };
    for (const auto& c : cases) {
        auto pAd = AdapterOf(c.chip);
        Record r{};
        // Passed as a non-data frame, which leaves out the rules that apply to data frames alone.
        WritePlain(pAd.get(), &r, 0);
        EXPECT_EQ(r.word(0), c.w0) << std::hex << c.chip.id;
        EXPECT_EQ(r.word(1), c.w1) << std::hex << c.chip.id;
        EXPECT_EQ(r.word(2) | r.word(3), 0u);
        EXPECT_EQ(r.word(4), c.w4) << std::hex << c.chip.id;
    }
}

// 0x5123 is wider than both fields: 14 bits keep 0x1123 and 12 bits keep 0x123. The packet id is 0
// because the older layout puts it directly above the length, where the shift would pick it up.
TEST(TxWITest, LengthWidthPerLayout) {
    for (Chip chip : {E1B3, C3D1}) {
        auto pAd = AdapterOf(chip);
        Record r{};
        QXMPWriteTxWI(pAd.get(), r.txwi(), 0, 0, 0, 0, 0, 0, 1, 0x5123, 0, 0, 0, 0, PhyCfg{0}, 0, 0, 0);
        EXPECT_EQ(r.word(1) >> 16, chip.macGen == 2 ? 0x1123u : 0x123u);
    }
}

// The window is first held to the adapter's limit. With AES it drops further to 7, unless VHT is
// enabled or the infrastructure link is up with a limit of 31. A window already below the cap,
// such as 5, passes unchanged.
TEST(TxWITest, BlockAckWindowCap) {
    const struct { UCHAR window, limit; ULONG encryption; bool infra; UCHAR vht; ULONG expected; } cases[] = {
        {64, 48, ENCRYPTION_AES_ENABLED, false, 0, 7},  {64, 48, ENCRYPTION_DISABLED, false, 0, 48},
        {64, 31, ENCRYPTION_AES_ENABLED, true, 0, 31},  {64, 31, ENCRYPTION_AES_ENABLED, false, 0, 7},
        {64, 48, ENCRYPTION_AES_ENABLED, true, 0, 7},   {64, 48, ENCRYPTION_AES_ENABLED, false, 1, 48},
        {5, 48, ENCRYPTION_AES_ENABLED, false, 0, 5},   {20, 14, ENCRYPTION_DISABLED, false, 0, 14},
    };
    for (const auto& c : cases) {
        auto pAd = AdapterOf(E1B3);
        pAd->Data.TxDesc.BaWindowLimit = c.limit;
        pAd->Security.Cfg.EncryptionStatus.Write(c.encryption);
        pAd->Mlme.OpStatusFlags.Write(c.infra ? OP_STATUS_INFRA_ON : 0);
        pAd->Chip.Vht.StaVhtEnabled = c.vht;
        Record r{};
        QXMPWriteTxWI(pAd.get(), r.txwi(), 0, 0, 0, 0, 0, c.window, 1, 10, 0, 0, 0, 0, PhyCfg{0}, 0, 0, 0);
        EXPECT_EQ(r.word(1) >> 2 & 0x3F, c.expected) << int(c.window) << "/" << int(c.limit);
    }
}

// Newer-layout TxWI word 0 fields: MIMO PS bit 1, MCS 16-21, BW 23-24, STBC 26.
TEST(TxWITest, PhyRulesOfTheWriter) {
    // The left columns are what the caller asks for, the last four what must reach word 0. For VHT
    // with NSS 1 and MCS 9 the field is 1 << 4 | 9 = 0x19. The same VHT mode with NSS 0 keeps its
    // STBC, so the stream count decides, not the mode.
    const struct {
        ULONG mode, mcs, bw, stbc, nss;
        UCHAR smps;
        ULONG mcsField, bwField, stbcField, mimoPs;
    } cases[] = {
        {PHYCFG_MODE_HTMIX, 32, 1, 1, 0, 3, 32, 1, 0, 0},   // MCS 32: no STBC
        {PHYCFG_MODE_HTMIX, 9, 0, 1, 0, 3, 9, 0, 0, 0},     // above 7: no STBC
        {PHYCFG_MODE_HTMIX, 9, 0, 1, 0, 1, 9, 0, 0, 1},     // and dynamic SM power save
        {PHYCFG_MODE_HTMIX, 5, 1, 1, 0, 1, 5, 1, 1, 0},     // single stream keeps STBC
        {PHYCFG_MODE_CCK, 3, 1, 0, 0, 0, 3, 0, 0, 0},       // legacy modes send 20 MHz
        {PHYCFG_MODE_OFDM, 7, 2, 0, 0, 0, 7, 0, 0, 0},
        {PHYCFG_MODE_VHT, 9, 2, 1, 1, 3, 0x19, 2, 0, 0},    // VHT: (NSS << 4) | MCS, no STBC
        {PHYCFG_MODE_VHT, 7, 2, 1, 0, 1, 7, 2, 1, 0},
    };
    for (const auto& c : cases) {
        auto pAd = AdapterOf(E1B3);
        Record r{};
        QXMPWriteTxWI(pAd.get(), r.txwi(), 0, 0, 0, 0, 0, 0, 1, 10, 0, c.smps, 0, 0,
                      Phy(pAd.get(), c.mode, c.mcs, c.bw, 0, c.stbc, c.nss), 0, 0, 1);
        const ULONG w0 = r.word(0);
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " mcs " << c.mcs);
        EXPECT_EQ(w0 >> 16 & 0x3F, c.mcsField);
        EXPECT_EQ(w0 >> 23 & 3, c.bwField);
        EXPECT_EQ(w0 >> 26 & 1, c.stbcField);
        EXPECT_EQ(w0 >> 1 & 1, c.mimoPs);
        EXPECT_EQ(w0 >> 29, c.mode);
    }
}

TEST(TxWITest, PeerEntryAndPreambleStatus) {
    auto pAd = AdapterOf(E1B3);
    pAd->Ap.MacTab.Content[3].MmpsMode = 2;
    pAd->Ap.MacTab.Content[3].MpduDensity = 0x0D;
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_SHORT_PREAMBLE | OP_STATUS_INFRA_ON);
    Record r{};
    QXMPWriteTxWI(pAd.get(), r.txwi(), 0, 0, 0, 0, 0, 0, 3, 10, 0, 0, 0, 0, PhyCfg{0}, 0, 0, 0);
    // The mask 0xE2 covers bit 1 and bits 5 to 7. The caller passes power save 0, so bit 1 comes
    // from the peer's MmpsMode of 2. Density 0x0D is cut to three bits, giving 5.
    EXPECT_EQ(r.word(0) & 0xE2, 1u << 1 | 5u << 5);
    // Writing a frame also changes the adapter: the short-preamble flag is taken out of the
    // status, and the other flag must survive.
    EXPECT_EQ(pAd->Mlme.OpStatusFlags.Read(), OP_STATUS_INFRA_ON);
    // WCID 32 and above has no entry.
    pAd->Ap.MacTab.Content[0].MmpsMode = 2;
    // Entry 0 was given a power-save mode just above, so a writer that fell back to it for WCID 40
    // would set bit 1 and fail here.
    Record none{};
    QXMPWriteTxWI(pAd.get(), none.txwi(), 0, 0, 0, 0, 0, 0, 40, 10, 0, 0, 0, 0, PhyCfg{0}, 0, 0, 0);
    EXPECT_EQ(none.word(0) & 0xE2, 0u);
}

// The traffic monitor's adjustment flags reach the writer: with the monitor on and bits 0 and 3
// of its configuration, TrafficTxWiAdjustB sets the MPDU density to 2 x (bits 28-29) + 1; with
// bits 0 and 2, TrafficTxWiAdjustA a non-zero window to 1, or 2 x (bits 30-31) + 1.
TEST(TxWITest, TrafficMonitorAdjustments) {
    // 0x0D sets bits 0, 2 and 3. In the first case bits 28-29 hold 2, giving density 2 x 2 + 1 =
    // 5, and bits 30-31 hold 1, giving window 2 x 1 + 1 = 3. A window of 0 stays 0 even when
    // adjustment is on.
    const struct {
        const char* name;
        UCHAR enabled;
        ULONG config;
        UCHAR adjustA, adjustB;
        UCHAR window;
        ULONG windowField, densityField;
    } cases[] = {
        {"both flags", 1, 0x0D | 2u << 28 | 1u << 30, 1, 1, 5, 3, 5},
        {"window field 0", 1, 0x0D | 3u << 28, 1, 1, 5, 1, 7},
        {"flags clear", 1, 0x0D | 2u << 28 | 1u << 30, 0, 0, 5, 5, 0},
        {"no window asked", 1, 0x0D | 1u << 30, 1, 0, 0, 0, 0},
        {"enable bit clear", 1, 0x0C | 2u << 28 | 1u << 30, 1, 1, 5, 5, 0},
        {"monitor off", 0, 0x0D | 2u << 28 | 1u << 30, 1, 1, 5, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pAd = AdapterOf(E1B3);
        pAd->Chip.Asic.TrafficMonitorEnabled = c.enabled;
        pAd->Radio.Cfg.TrafficMonitorConfig = c.config;
        pAd->Radio.Traffic.TrafficTxWiAdjustA.Write(c.adjustA);
        pAd->Radio.Traffic.TrafficTxWiAdjustB.Write(c.adjustB);
        Record r{};
        QXMPWriteTxWI(pAd.get(), r.txwi(), 0, 0, 0, 0, 0, c.window, 3, 10, 0, 0, 0, 0, PhyCfg{0}, 0, 0, 1);
        EXPECT_EQ(r.word(1) >> 2 & 0x3F, c.windowField);
        EXPECT_EQ(r.word(0) >> 5 & 7, c.densityField);
    }
}

// Both frames carry the same peer rate and differ in the last argument, the data-frame flag. The
// comparison uses the upper half of word 0, where the MCS starts at bit 0, bandwidth at 7, short
// GI at 9 and mode at 13.
TEST(TxWITest, FixedRateOverridesDataFramesOnly) {
    auto pAd = AdapterOf(E1B3);
    pAd->Data.TxDesc.FixedTxPhyCfgOn.Write(1);
    pAd->Rate.Cfg.FixedTxPhy = Phy(pAd.get(), PHYCFG_MODE_OFDM, 3, 1);
    const PhyCfg peer = Phy(pAd.get(), PHYCFG_MODE_HTMIX, 12, 1, 1);
    Record data{}, mgmt{};
    QXMPWriteTxWI(pAd.get(), data.txwi(), 0, 0, 0, 1, 0, 0, 1, 10, 0, 0, 0, 0, peer, 0, 0, 1);
    QXMPWriteTxWI(pAd.get(), mgmt.txwi(), 0, 0, 0, 1, 0, 0, 1, 10, 0, 0, 0, 0, peer, 0, 0, 0);
    // Fixed OFDM MCS 3 40 MHz: the fixed rate keeps its bandwidth.
    EXPECT_EQ(data.word(0) >> 16, 3u | 1u << 7 | 0u << 9 | PHYCFG_MODE_OFDM << 13);
    EXPECT_EQ(mgmt.word(0) >> 16, 12u | 1u << 7 | 1u << 9 | PHYCFG_MODE_HTMIX << 13);
}

TEST(TxWITest, ForcedBandwidthAndTestPhyWord) {
    auto pAd = AdapterOf(E1B3);
    // The whole test block is assigned by position, so the order of its members matters and each
    // assignment also resets the settings of the one before. Here the PHY word asks for bandwidth
    // 0 and the forced value 2 must win.
    pAd->Data.TxDesc.Test = {0, 1, 2, 2, 0, 0, 0, 0};
    Record r{};
    QXMPWriteTxWI(pAd.get(), r.txwi(), 0, 0, 0, 0, 0, 0, 1, 10, 0, 0, 0, 0, Phy(pAd.get(), PHYCFG_MODE_VHT, 4), 0, 0, 0);
    EXPECT_EQ(r.word(0) >> 23 & 3, 2u);
    // The test PHY word replaces the PHY fields and the window.
    pAd->Data.TxDesc.Test = {0, 0, 0, 0, 1, 3u << 29 | 1u << 26 | 1u << 25 | 1u << 23 | 0x2Au << 16, 0x47, 0};
    Record t{};
    QXMPWriteTxWI(pAd.get(), t.txwi(), 0, 0, 0, 0, 0, 9, 1, 10, 0, 0, 0, 0, Phy(pAd.get(), PHYCFG_MODE_VHT, 4), 0, 0, 0);
    EXPECT_EQ(t.word(0) >> 16, 0x2Au | 1u << 7 | 1u << 9 | 1u << 10 | 3u << 13);
    // The caller's window of 9 is ignored. The test value 0x47 is cut to the six-bit field, which
    // leaves 7.
    EXPECT_EQ(t.word(1) >> 2 & 0x3F, 7u);
}

TEST(TxWITest, E1F6PacketIdsRollForDataFramesOnly) {
    auto pAd = AdapterOf(E1F6);
    // The counter is advanced before use, so the first data frame gets 255 and the second wraps to
    // 0. The order of the calls matters. The caller's id 9 is replaced in both and kept in the
    // management frame.
    pAd->Data.TxDesc.TxPacketIdCounter.Write(254);
    Record a{}, b{}, m{};
    QXMPWriteTxWI(pAd.get(), a.txwi(), 0, 0, 0, 1, 0, 0, 1, 10, 9, 0, 0, 0, Phy(pAd.get(), PHYCFG_MODE_OFDM, 4), 0, 0, 1);
    QXMPWriteTxWI(pAd.get(), b.txwi(), 0, 0, 0, 1, 0, 0, 1, 10, 9, 0, 0, 0, Phy(pAd.get(), PHYCFG_MODE_CCK, 1), 0, 0, 1);
    QXMPWriteTxWI(pAd.get(), m.txwi(), 0, 0, 0, 1, 0, 0, 1, 10, 9, 0, 0, 0, Phy(pAd.get(), PHYCFG_MODE_CCK, 1), 0, 0, 0);
    EXPECT_EQ(a.word(4) >> 24, 255u);
    EXPECT_EQ(b.word(4) >> 24, 0u);
    EXPECT_EQ(m.word(4) >> 24, 9u);
    // Transmit-chain control: 0x93 OFDM, 0x83 CCK data frames.
    EXPECT_EQ(a.word(4) >> 8 & 0xFF, 0x93u);
    EXPECT_EQ(b.word(4) >> 8 & 0xFF, 0x83u);
    // Acknowledged data frame with the infrastructure link up: word 0 bit 15.
    EXPECT_EQ(a.word(0) >> 15 & 1, 0u);
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON);
    // Repeats the first frame with just the link state changed, so bit 15 can be put down to the
    // link.
    Record c{};
    QXMPWriteTxWI(pAd.get(), c.txwi(), 0, 0, 0, 1, 0, 0, 1, 10, 9, 0, 0, 0, Phy(pAd.get(), PHYCFG_MODE_OFDM, 4), 0, 0, 1);
    EXPECT_EQ(c.word(0) >> 15 & 1, 1u);
}

// RSSI is signed, so -40 is the stronger signal. Chain 0 is picked when it is strictly stronger; a
// tie goes to chain 1. The fixed setting yields 0x13 at revision 0x33, but at 0x32 it is ignored
// and the RSSI choice stands.
TEST(TxWITest, E1F6TwoStreamChainByRssi) {
    const struct { CHAR rssi0, rssi1; USHORT revision; UCHAR fixed; ULONG ctl; } cases[] = {
        {-40, -50, 0, 0, 0x00}, {-50, -40, 0, 0, 0x01}, {-45, -45, 0, 0, 0x01},
        {-40, -50, 0x33, 1, 0x13}, {-40, -50, 0x32, 1, 0x00},
    };
    for (const auto& c : cases) {
        auto pAd = AdapterOf(E1F6, c.revision);
        pAd->Data.RxSignal.AvgRssi0.Write(c.rssi0);
        pAd->Data.RxSignal.AvgRssi1.Write(c.rssi1);
        pAd->Data.TxDesc.TxChainCtlFixed = c.fixed;
        Record r{};
        QXMPWriteTxWI(pAd.get(), r.txwi(), 0, 0, 0, 0, 0, 0, 1, 10, 0, 0, 0, 0, Phy(pAd.get(), PHYCFG_MODE_HTMIX, 12), 0, 0, 0);
        EXPECT_EQ(r.word(4) >> 8 & 0xFF, c.ctl) << int(c.rssi0) << " " << int(c.rssi1);
    }
}

TEST(TxWITest, E1F6NullFrameWithExplicitBeamforming) {
    auto pAd = AdapterOf(E1F6);
    pAd->Radio.Cfg.TxBf.ETxBfEn.Write(1);
    Record r{};
    // Most tests here start from a zeroed record and would miss a bit the writer forgets to clear.
    // These two are set first and must be gone afterwards.
    PutLe32(r.txwi(), 1u << 28 | 1u << 14);  // left by an earlier frame
    QXMPWriteTxWI(pAd.get(), r.txwi(), 0, 0, 0, 1, 0, 0, 1, 24, 0, 0, 0, 0, Phy(pAd.get(), PHYCFG_MODE_OFDM, 0), 0, 1, 0);
    EXPECT_EQ(r.word(0) >> 27 & 1, 1u);
    EXPECT_EQ(r.word(0) >> 28 & 1, 0u);
    EXPECT_EQ(r.word(0) >> 14 & 1, 0u);
}

// The caller asks for WCID 7, A-MPDU and STBC, and the sounding flag must override all three: the
// WCID becomes 255 and the other two are dropped. The sounding field differs by chip, 1 against 2.
TEST(TxWITest, SoundingManagementFrame) {
    const struct { Chip chip; ULONG sounding, beamformed; } cases[] = {{E1F6, 1, 1}, {C8F1, 2, 0}};
    for (const auto& c : cases) {
        auto pAd = AdapterOf(c.chip);
        pAd->Radio.Cfg.TxBf.ETxBfEn.Write(1);
        Record r{};
        QXMPWriteTxWI(pAd.get(), r.txwi(), 0, 0, 1, 0, 0, 0, 7, 30, 0, 0, 0, 0,
                      Phy(pAd.get(), PHYCFG_MODE_HTMIX, 3, 1, 0, 1), 1, 0, 0);
        SCOPED_TRACE(testing::Message() << std::hex << c.chip.id);
        // Using macGen to choose the STBC position works for these two chips, but would not for
        // 0xE1A4, which pairs macGen 2 with the older TxWI layout.
        const bool newer = c.chip.macGen == 2;
        EXPECT_EQ(r.word(1) >> 8 & 0xFF, 255u);
        EXPECT_EQ(r.word(0) >> 4 & 1, 0u);                               // no A-MPDU
        EXPECT_EQ(r.word(0) >> (newer ? 26 : 25) & (newer ? 1 : 3), 0u);  // no STBC
        EXPECT_EQ(r.word(0) >> 10 & 3, c.sounding);
        EXPECT_EQ(r.word(0) >> 27 & 1, c.beamformed);
    }
}

TEST(TxWITest, E1F6RateWordPostedOnRateChange) {
    auto pAd = AdapterOf(E1F6);
    const PhyCfg vht = Phy(pAd.get(), PHYCFG_MODE_VHT, 9, 2, 1, 0, 1);
    // The third argument ends up in bit 6. The fields add up to 0x8359: MCS with NSS 0x19,
    // bandwidth 2 at bit 7, short GI at bit 9 and mode at bit 13.
    EXPECT_EQ(PhyCfgCompactRateWord(pAd.get(), &vht, true), 0x19u | 1u << 6 | 2u << 7 | 1u << 9 | 4u << 13);
    const PhyCfg ht = Phy(pAd.get(), PHYCFG_MODE_HTMIX, 12, 1, 0, 1);
    // STBC stays set at bit 10 with MCS 12, although the TxWI writer drops it above MCS 7: this
    // function packs the word without that rule.
    EXPECT_EQ(PhyCfgCompactRateWord(pAd.get(), &ht, false), 12u | 1u << 7 | 1u << 10 | 2u << 13);

    const struct { ULONG currentMcs; UCHAR pending, ack; UCHAR pendingAfter; } cases[] = {
        {7, 1, 1, 0},  // rate moved and asked for: posted
        {9, 1, 1, 1},  // same rate: nothing
        {7, 0, 1, 0},  // not asked for
        {7, 1, 0, 1},  // unacknowledged frames do not program the rate
    };
    // The frame is sent at VHT MCS 9 each time, so a current MCS of 7 means a change. The adapter
    // is shared by all cases, hence both fields are set again for each. A cleared pending flag is
    // the sign that the rate was posted.
    for (const auto& c : cases) {
        pAd->Data.TxDesc.CurrentTxPhyCfg = Phy(pAd.get(), PHYCFG_MODE_VHT, c.currentMcs, 2, 1, 0, 1);
        pAd->Data.TxDesc.WcidRateUpdatePending = c.pending;
        Record r{};
        QXMPWriteTxWI(pAd.get(), r.txwi(), 0, 0, 0, c.ack, 0, 0, 1, 10, 0, 0, 0, 0, vht, 0, 0, 1);
        EXPECT_EQ(pAd->Data.TxDesc.WcidRateUpdatePending, c.pendingAfter) << c.currentMcs;
    }
}

// The writer changes its own copy of the PHY word, never the caller's.
TEST(TxWITest, CallerWordUnchanged) {
    auto pAd = AdapterOf(E1B3);
    // OFDM with 40 MHz is chosen because the writer has to reduce it to 20 MHz, so a change
    // leaking back to the caller would show.
    PhyCfg peer = Phy(pAd.get(), PHYCFG_MODE_OFDM, 7, 1, 0, 1, 1);
    const ULONG before = peer.Word;
    Record r{};
    QXMPWriteTxWI(pAd.get(), r.txwi(), 0, 0, 0, 0, 0, 0, 1, 10, 0, 0, 0, 0, peer, 0, 0, 1);
    EXPECT_EQ(peer.Word, before);
}

}  // namespace
