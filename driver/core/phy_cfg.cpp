/*
 * Reads and writes the bit fields of a rate word whose layout depends on the chip's MAC
 * generation. Each field accessor picks a shift and mask from one of two layout tables and hands
 * them to ReadField or WriteField, so the bit positions stand in one place. The words are shared
 * between contexts without a lock, which is why loads and stores are interlocked and a field write
 * is a compare-and-exchange loop. The double-word accessors bypass the tables and move the raw
 * value.
 */
#include "driver/include/phy_cfg.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "platform/kernel/interlocked.h"

namespace {

struct PhyCfgField {
    ULONG Shift;
    ULONG Mask;  // width mask, before the shift; 0: the layout has no such field
};

struct PhyCfgLayout {
    PhyCfgField Mcs, Bw, ShortGi, Stbc, ItxBf, EtxBf, Mode, Nss;
};

// The initialisers follow the member order of PhyCfgLayout. Bw takes bits 7 to 9 here but only bit
// 7 in the older table, which shifts the fields after it, so a word has to be read with the table
// it was written with.
constexpr PhyCfgLayout NEWER_LAYOUT = {{0, 0x7F}, {7, 0x7},  {10, 0x1}, {11, 0x1},
                                       {12, 0x1}, {13, 0x1}, {14, 0x7}, {17, 0x3}};
// The last entry, Nss, has mask 0: ReadField would return 0 and WriteField would leave the word
// unchanged, so the NSS accessors test the layout themselves.
constexpr PhyCfgLayout OLDER_LAYOUT = {{0, 0x7F}, {7, 0x1},  {8, 0x1}, {9, 0x3},
                                       {11, 0x1}, {12, 0x1}, {14, 0x3}, {0, 0}};

const PhyCfgLayout& LayoutOf(const QXMPAdapter* pAd) {
    return PhyCfgNewerLayout(pAd) ? NEWER_LAYOUT : OLDER_LAYOUT;
}

// A PhyCfg is a plain value; the adapter's and peers' words are read by other contexts, so
// every access of one goes through these two.
ULONG LoadWord(const PhyCfg* phy) { return qx::platform::InterlockedWord(phy->Word).load(qx::platform::kSharedReadOrder); }
void StoreWord(PhyCfg* phy, ULONG word) { qx::platform::InterlockedWord(phy->Word).store(word, qx::platform::kSharedWriteOrder); }

// The shift binds tighter than the mask. In the newer layout 0x8187 holds MCS 7, BW 3 and mode 2:
// shifted right by 7 it is 0x103, and masked with 7 it gives 3.
ULONG ReadField(const PhyCfg* phy, PhyCfgField field) { return LoadWord(phy) >> field.Shift & field.Mask; }

// The tick marks peers' beamforming bits while rate adaptation rewrites their rate fields: a
// plain load and store would put back a field the other changed in between. The word changes
// only from the value the new one was computed from.
void WriteField(PhyCfg* phy, PhyCfgField field, ULONG value) {
    auto word = qx::platform::InterlockedWord(phy->Word);
    ULONG seen = word.load(qx::platform::kSharedReadOrder);
    ULONG wanted;
    // A failed exchange puts the word's current value into seen, so the next round builds on the
    // other context's change; the weak form may also fail without one, which costs only another
    // round.
    do {
        // The value is cut to the field's width so that it cannot spill into a neighbour: BW 2
        // written in the older layout is stored as 0.
        wanted = (seen & ~(field.Mask << field.Shift)) | (value & field.Mask) << field.Shift;
    } while (!word.compare_exchange_weak(seen, wanted, qx::platform::kInterlockedOrder, qx::platform::kSharedReadOrder));
}

}  // namespace

bool PhyCfgNewerLayout(const QXMPAdapter* pAd) { return pAd->Chip.HwVersion.MacGen == 2; }

ULONG READ_PHY_CFG_DOUBLE_WORD(const QXMPAdapter*, const PhyCfg* phy) { return LoadWord(phy); }
// Replaces every field at once, including one another context has just changed; to alter one field
// and keep the rest, use the field writers.
void WRITE_PHY_CFG_DOUBLE_WORD(const QXMPAdapter*, PhyCfg* phy, ULONG value) { StoreWord(phy, value); }

ULONG READ_PHY_CFG_MCS(const QXMPAdapter* pAd, const PhyCfg* phy) { return ReadField(phy, LayoutOf(pAd).Mcs); }
ULONG READ_PHY_CFG_BW(const QXMPAdapter* pAd, const PhyCfg* phy) { return ReadField(phy, LayoutOf(pAd).Bw); }
ULONG READ_PHY_CFG_SHORT_GI(const QXMPAdapter* pAd, const PhyCfg* phy) { return ReadField(phy, LayoutOf(pAd).ShortGi); }
ULONG READ_PHY_CFG_STBC(const QXMPAdapter* pAd, const PhyCfg* phy) { return ReadField(phy, LayoutOf(pAd).Stbc); }
ULONG READ_PHY_CFG_ITX_BF_PACKET(const QXMPAdapter* pAd, const PhyCfg* phy) { return ReadField(phy, LayoutOf(pAd).ItxBf); }
ULONG READ_PHY_CFG_ETX_BF_PACKET(const QXMPAdapter* pAd, const PhyCfg* phy) { return ReadField(phy, LayoutOf(pAd).EtxBf); }
ULONG READ_PHY_CFG_MODE(const QXMPAdapter* pAd, const PhyCfg* phy) { return ReadField(phy, LayoutOf(pAd).Mode); }

// The older layout counts eight MCS values per stream.
ULONG READ_PHY_CFG_NSS(const QXMPAdapter* pAd, const PhyCfg* phy) {
    if (PhyCfgNewerLayout(pAd)) return ReadField(phy, NEWER_LAYOUT.Nss);
    // The result counts from 0: MCS 7 gives 0, MCS 8 and 15 give 1.
    return (LoadWord(phy) & 0x7F) / 8;
}

void WRITE_PHY_CFG_MCS(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value) { WriteField(phy, LayoutOf(pAd).Mcs, value); }
void WRITE_PHY_CFG_BW(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value) { WriteField(phy, LayoutOf(pAd).Bw, value); }
void WRITE_PHY_CFG_SHORT_GI(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value) { WriteField(phy, LayoutOf(pAd).ShortGi, value); }
void WRITE_PHY_CFG_STBC(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value) { WriteField(phy, LayoutOf(pAd).Stbc, value); }
void WRITE_PHY_CFG_ITX_BF_PACKET(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value) { WriteField(phy, LayoutOf(pAd).ItxBf, value); }
void WRITE_PHY_CFG_ETX_BF_PACKET(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value) { WriteField(phy, LayoutOf(pAd).EtxBf, value); }
void WRITE_PHY_CFG_MODE(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value) { WriteField(phy, LayoutOf(pAd).Mode, value); }

void WRITE_PHY_CFG_NSS(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value) {
    // In the older layout the stream count is part of the MCS value, so nothing is written here
    // and the caller sets it through WRITE_PHY_CFG_MCS.
    if (PhyCfgNewerLayout(pAd)) WriteField(phy, NEWER_LAYOUT.Nss, value);
}

void ShowPhyCfg(const QXMPAdapter* pAd, const PhyCfg* phy, ULONG level) {
    // Each read loads the word afresh, so the traced fields can come from different values if
    // another context writes meanwhile.
    const ULONG mode = READ_PHY_CFG_MODE(pAd, phy), bw = READ_PHY_CFG_BW(pAd, phy), mcs = READ_PHY_CFG_MCS(pAd, phy);
    const ULONG sgi = READ_PHY_CFG_SHORT_GI(pAd, phy), stbc = READ_PHY_CFG_STBC(pAd, phy);
    const ULONG itx = READ_PHY_CFG_ITX_BF_PACKET(pAd, phy), etx = READ_PHY_CFG_ETX_BF_PACKET(pAd, phy);
    if (pAd->Chip.Vht.StaVhtEnabled == 1) {
        QX_TRACE(level, FLAG_TX, "PhyCfg mode %u bw %u mcs %u nss %u sgi %u stbc %u itxbf %u etxbf %u", mode, bw, mcs,
                 READ_PHY_CFG_NSS(pAd, phy), sgi, stbc, itx, etx);
    } else {
        QX_TRACE(level, FLAG_TX, "PhyCfg mode %u bw %u mcs %u sgi %u stbc %u itxbf %u etxbf %u", mode, bw, mcs, sgi,
                 stbc, itx, etx);
    }
}
