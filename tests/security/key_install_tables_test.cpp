// Keys as they land in the chip's tables on both MAC maps: the pairwise entry of the access
// point's WCID, the shared-key slot, the IV/EIV entry, the WCID attributes and the shared-key
// mode nibble; the older chips that keep a pairwise key out of the shared slot while
// management frames are protected; and a key installed again, which keeps its counters in
// memory and in the chip. Addresses and words are written from the tables' layout.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/core/cmd_work.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"
#include "driver/security/key_commands.h"
#include "tests/security/key_install_support.h"

using namespace key_test;

namespace {

struct ChipCase {
    const char* chip;
    MapBases bases;
};
void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.chip; }

const ChipCase kChips[] = {
    {"C3E4", LEGACY_MAP},
    {"D4BC", LEGACY_MAP},
    {"E1B3", NEW_MAP},
    {"E1F6", NEW_MAP},
};

class KeyInstallTables : public testing::TestWithParam<ChipCase> {
protected:
    KeyInstallTables() : rig_(GetParam().chip) {}
    const MapBases& B() const { return GetParam().bases; }
    uint32_t Pairwise(uint32_t wcid) const { return B().pairwise + 32 * wcid; }
    uint32_t SharedSlot(uint32_t key) const { return B().shared + 32 * key; }  // BSS 0
    uint32_t IvEiv(uint32_t wcid) const { return B().ivEiv + 8 * wcid; }
    uint32_t Attribute(uint32_t wcid) const { return B().attribute + 4 * wcid; }
    uint32_t ModeNibble(uint32_t key) { return (rig_.Word(B().mode) >> (4 * key)) & 0xF; }
    void Blank() {
        rig_.Fill(Pairwise(1), 32, 0xEE);
        for (uint32_t k = 0; k < 4; ++k) rig_.Fill(SharedSlot(k), 32, 0xEE);
        rig_.Fill(IvEiv(1), 8, 0xEE);
        rig_.Fill(Attribute(0), 8, 0xEE);
        rig_.Fill(B().mode, 4, 0x00);
    }

    KeyRig rig_;
};

// A TKIP pairwise key of 32 bytes in supplicant order.
TEST_P(KeyInstallTables, PairwiseTkipKey) {
    rig_.SetSecurity(AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED);
    Blank();
    const Bytes m = Material(32, 0x11);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig_.Add(TX | PAIR, m, kAp));

    EXPECT_EQ(m, rig_.Mem(Pairwise(1), 32)) << "the access point's pairwise entry: the material as given";
    // The shared slot: key, then the transmit Michael key (24-31), then the receive one (16-23).
    Bytes slot = Slice(m, 0, 16);
    const Bytes tx = Slice(m, 24, 8), rx = Slice(m, 16, 8);
    slot.insert(slot.end(), tx.begin(), tx.end());
    slot.insert(slot.end(), rx.begin(), rx.end());
    EXPECT_EQ(slot, rig_.Mem(SharedSlot(0), 32));
    EXPECT_EQ(Bytes({0, 0, 0, 0x20, 0, 0, 0, 0}), rig_.Mem(IvEiv(1), 8)) << "key-id octet with ExtIV";
    EXPECT_EQ(0x06u, rig_.Word(Attribute(1))) << "TKIP, shared key table, BSS 0";
    EXPECT_EQ(0x06u, rig_.Word(Attribute(0)));
    EXPECT_EQ(3u, ModeNibble(0));
}

// A WEP-40 group key that becomes the default key while the network announces a WEP group.
TEST_P(KeyInstallTables, WepGroupDefaultKey) {
    rig_.SetSecurity(AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED);
    rig_->Sta.Connect.GroupWepSuite = 1;
    Blank();
    const Bytes m = Material(5, 0xC1);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig_.Add(TX | 2, m, kBroadcast));

    Bytes key = m;
    key.resize(16, 0);
    EXPECT_EQ(key, rig_.Mem(SharedSlot(2), 16));
    EXPECT_EQ(Bytes(16, 0xEE), rig_.Mem(SharedSlot(2) + 16, 16)) << "no Michael keys for a WEP group key";
    EXPECT_EQ(m, rig_.Mem(Pairwise(1), 5)) << "the access point's WCID holds it as well";
    EXPECT_EQ(Bytes({0, 0, 0, 2 << 6, 0, 0, 0, 0}), rig_.Mem(IvEiv(1), 8)) << "key index 2 in the key-id octet";
    EXPECT_EQ(0x02u, rig_.Word(Attribute(1)));
    EXPECT_EQ(0x02u, rig_.Word(Attribute(0)));
    EXPECT_EQ(1u, ModeNibble(2));
    EXPECT_EQ(0u, ModeNibble(0));
    EXPECT_EQ(2, rig_->Security.Cfg.DefaultKeyIndex);
}

INSTANTIATE_TEST_SUITE_P(Chips, KeyInstallTables, testing::ValuesIn(kChips));

// The older chips protect a pairwise key in software while management frames are protected
// (or software protection is forced): no shared-slot programming, no mode nibble.
TEST(KeyInstallTablesPmf, OlderChipsKeepThePairwiseKeyOutOfTheSharedSlot) {
    struct Case {
        const char* chip;
        MapBases bases;
        ULONG wep;
        bool pmf, force;
        bool programmed;
    };
    const Case cases[] = {
        {"C3E4", LEGACY_MAP, ENCRYPTION_AES_ENABLED, true, false, false},
        {"C3E4", LEGACY_MAP, ENCRYPTION_TKIP_ENABLED, false, true, false},
        {"C3E4", LEGACY_MAP, ENCRYPTION_TKIP_ENABLED, true, false, true},   // PMF needs AES
        {"C3E4", LEGACY_MAP, ENCRYPTION_AES_ENABLED, false, false, true},
        {"D4BC", LEGACY_MAP, ENCRYPTION_AES_ENABLED, true, false, true},
        {"E1B3", NEW_MAP, ENCRYPTION_AES_ENABLED, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + (c.pmf ? " pmf" : "") + (c.force ? " forced" : ""));
        KeyRig rig(c.chip);
        rig.SetSecurity(AUTH_MODE_WPA2_PSK, c.wep);
        if (c.pmf) {
            rig->Security.Cfg.PmfConfig |= PMF_CONFIG_CAPABLE;
            rig->Sta.Connect.ApRsnCapabilities = 0x0080;
        }
        rig->Security.Keys.ForceSoftwareCipher = c.force ? 1 : 0;
        rig.Fill(c.bases.attribute, 4, 0xEE);
        rig.Fill(c.bases.mode, 4, 0x00);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(TX | PAIR, Material(32, 0x21), kAp));
        const uint32_t cipher = c.wep == ENCRYPTION_AES_ENABLED ? 4 : 3;
        EXPECT_EQ(c.programmed ? cipher : 0u, rig.Word(c.bases.mode) & 0xF);
        EXPECT_EQ(c.programmed ? cipher << 1 : 0xEEEEEEEEu, rig.Word(c.bases.attribute)) << "WCID 0's attribute";
    }
}

// Installing the key already in force keeps its counters and the chip's IV/EIV entry; another
// key starts them again.
TEST(KeyInstallAgain, KeyInForceKeepsItsCounters) {
    for (const ChipCase& chip : kChips) {
        SCOPED_TRACE(chip.chip);
        KeyRig rig(chip.chip);
        rig.SetSecurity(AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED);
        const Bytes m = Material(32, 0x31);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(TX | PAIR, m, kAp));

        // Traffic moved the counters on.
        const Bytes txTsc = {0x10, 0x20, 0x30, 0, 0, 0}, rxTsc = {0x05, 0x06, 0x07, 0, 0, 0};
        for (CipherKey* k : {&rig.Shared(0), &rig.ApKey()}) {
            std::memcpy(k->TxTsc, txTsc.data(), 6);
            std::memcpy(k->RxTsc, rxTsc.data(), 6);
        }
        const uint32_t iv = chip.bases.ivEiv + 8;
        const Bytes chipCounter = {0x20, 0x30, 0x10, 0x20, 0x01, 0, 0, 0};
        rig.Device().WriteMacBytes(static_cast<uint16_t>(iv), chipCounter);

        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(TX | PAIR, m, kAp));
        EXPECT_EQ(txTsc, Of(rig.Shared(0).TxTsc, 6));
        EXPECT_EQ(rxTsc, Of(rig.Shared(0).RxTsc, 6));
        EXPECT_EQ(txTsc, Of(rig.ApKey().TxTsc, 6));
        EXPECT_EQ(rxTsc, Of(rig.ApKey().RxTsc, 6));
        EXPECT_EQ(chipCounter, rig.Mem(iv, 8)) << "the chip's counter is not rewritten";
        EXPECT_EQ(PORT_PTK_INSTALLED, rig->Security.Cfg.PortSecured.Read());

        // A new key (one byte differs) starts over.
        Bytes other = m;
        other[31] ^= 0x01;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(TX | PAIR, other, kAp));
        EXPECT_EQ(Bytes({1, 0, 0, 0, 0, 0}), Of(rig.Shared(0).TxTsc, 6));
        EXPECT_EQ(Bytes(6, 0), Of(rig.Shared(0).RxTsc, 6));
        EXPECT_EQ(Bytes({0, 0, 0, 0x20, 0, 0, 0, 0}), rig.Mem(iv, 8));
    }
}

// The same key bytes under another cipher are another key.
TEST(KeyInstallAgain, SameBytesOtherCipherStartsOver) {
    KeyRig rig;
    rig.SetSecurity(AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED);
    const Bytes m = Material(16, 0x41);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1, m, kBroadcast));
    rig.Shared(1).TxTsc[0] = 0x77;
    rig->Security.Cfg.GroupCipher = ENCRYPTION_TKIP_ENABLED;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1, m, kBroadcast));
    EXPECT_EQ(CIPHER_TKIP, rig.Shared(1).CipherAlg);
    EXPECT_EQ(1, rig.Shared(1).TxTsc[0]);
}

}  // namespace

// The attribute command a MAC-table insert queues at link up can run after a fast 4-way
// handshake has installed the pairwise key: it keeps the key's cipher, so frames the chip
// seals are never sent marked protected with a plaintext body. Before a key it still clears
// the word.
TEST_P(KeyInstallTables, QueuedAttributeCommandKeepsAKeyInstalledMeanwhile) {
    QXMPAdapter* pAd = rig_.Ad();
    ASSERT_NE(nullptr, MacTableInsertEntry(pAd, kAp, FALSE));
    MacTableEntry queued;
    std::memcpy(static_cast<void*>(&queued), &pAd->Ap.MacTab.Content[STATION_AP_WCID], sizeof(queued));
    InternalCmdElem elem{INTCMD_WCID_ATTRIBUTE, &queued, 0, sizeof(queued), 0, 0, nullptr};
    CmdWork work{&elem, NDIS_STATUS_SUCCESS, 1, 0};

    rig_.Fill(Attribute(1), 4, 0xEE);
    QXUSBCmdWcidAttribute(pAd, &work);
    EXPECT_NE(0xEEEEEEEEu, rig_.Word(Attribute(1))) << "without a key the word is cleared";
    const uint32_t cleared = rig_.Word(Attribute(1));
    EXPECT_EQ(0u, (cleared >> 1) & 0x7) << "no cipher before the key";

    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig_.Add(TX | PAIR, Material(16, 0x41), kAp));
    const uint32_t keyed = rig_.Word(Attribute(1));
    ASSERT_EQ(uint32_t{CIPHER_AES}, (keyed >> 1) & 0x7) << "the install writes the AES cipher";
    QXUSBCmdWcidAttribute(pAd, &work);
    EXPECT_EQ(keyed, rig_.Word(Attribute(1))) << "the late command leaves the key's word alone";
}

// An ad hoc WEP peer learned from its beacon is sent to only once the command thread has
// given its WCID the shared key: before that the device would send a frame marked protected
// in plaintext.
TEST_P(KeyInstallTables, AnAdhocWepPeerIsReadyOnceItsWcidHasTheSharedKey) {
    QXMPAdapter* pAd = rig_.Ad();
    rig_.SetSecurity(AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig_.Add(TX | 0, Material(5, 0xC1), kBroadcast));
    pAd->Sta.Cfg.InfrastructureMode = 0;
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_ADHOC_ON);
    rig_.Fill(Attribute(1), 4, 0x00);
    MacTableEntry* peer = MacTableInsertEntry(pAd, kAp, FALSE);
    ASSERT_NE(nullptr, peer);
    EXPECT_EQ(TRUE, MacTableLookup(pAd, kAp) == peer);
    EXPECT_EQ(FALSE, MacTablePeerReady(pAd, kAp)) << "the WCID is not programmed yet";

    MacTableEntry queued;
    std::memcpy(static_cast<void*>(&queued), peer, sizeof(queued));
    InternalCmdElem elem{INTCMD_WCID_ATTRIBUTE, &queued, 0, sizeof(queued), 0, 0, nullptr};
    CmdWork work{&elem, NDIS_STATUS_SUCCESS, 1, 0};
    QXUSBCmdWcidAttribute(pAd, &work);
    EXPECT_EQ(uint32_t{CIPHER_WEP64}, (rig_.Word(Attribute(1)) >> 1) & 0x7) << "WEP-40 from the shared keys";
    EXPECT_EQ(0u, rig_.Word(Attribute(1)) & 1) << "the shared key table";
    EXPECT_EQ(TRUE, MacTablePeerReady(pAd, kAp));

    // A command queued for an earlier holder of the WCID does not mark a new peer ready.
    ASSERT_EQ(TRUE, MacTableDeleteEntry(pAd, STATION_AP_WCID, kAp));
    const UCHAR other[MAC_ADDR_LEN] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x77};
    ASSERT_NE(nullptr, MacTableInsertEntry(pAd, other, FALSE));
    QXUSBCmdWcidAttribute(pAd, &work);
    EXPECT_EQ(FALSE, MacTablePeerReady(pAd, other));
}
