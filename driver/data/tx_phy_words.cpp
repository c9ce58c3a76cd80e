// The PHY words and TxWI of the hard transmit: the basic-rate word of broadcast DHCP, EAPOL
// and WAI frames, the ad hoc group word, and the TxWI arguments by frame kind.
#include "driver/data/tx_build.h"

#include "driver/data/rate_airtime.h"
#include "driver/data/tx_descriptors.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"

namespace {

// Chooses the rate and the TxWI arguments for one frame or fragment. TxWriteFrameTxWI starts from
// the peer's own PHY word and replaces it with TxBasicRateWord for DHCP, EAPOL and WAI frames, or
// with TxAdhocGroupWord for frames under the group key. The helpers work on copies of table words,
// so adjusting a rate for one frame leaves the MAC table as it was. The flags in TxBuild must be
// settled before the TxWI is written, since they select the branch.
constexpr UCHAR BASIC_RATE_WCID = 0;              // MAC-table entry whose word is the basic rate
constexpr ULONG OFDM_MCS_ABOVE_24M = 4;           // OFDM MCS codes above this are faster than 24 Mb/s

// Limits of the MCS field by mode in a 16-bit ad hoc group-rate value.
constexpr ULONG ADHOC_RATE_MAX_MCS[] = {4, 8, 15, 15};   // CCK, OFDM, HT mixed, HT greenfield
// An MCS of 7 or less passes with bits 9-10 set, while 8 and above does not.
constexpr ULONG ADHOC_RATE_WIDE_MCS = 8;                 // from here bits 9-10 must be clear
constexpr ULONG ADHOC_RATE_WIDE_BITS = 0x0600;

// Copies through the PHY accessors, which take the adapter, rather than by plain assignment; the
// caller may then edit the result freely.
PhyCfg CopyOf(const QXMPAdapter* pAd, const PhyCfg* phy) {
    PhyCfg copy{};
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &copy, READ_PHY_CFG_DOUBLE_WORD(pAd, phy));
    return copy;
}

UCHAR AdhocGroupEntryWcid(const QXMPAdapter* pAd) {
    return CHIP_ID_OF(pAd) == CHIP_ID_E1A4 ? TX_WCID_ADHOC_GROUP_E1A4 : TX_WCID_ADHOC_GROUP;
}

}  // namespace

// Checks the MCS against the limit of its mode, then the wide bits. For example, 0x020F holds MCS
// 15 with bit 9 set and is refused in all four modes: too high for CCK and OFDM, and barred by the
// wide bits for HT.
bool TxAdhocRateWordValid(ULONG value) {
    const ULONG mode = (value >> ADHOC_MCAST_RATE_MODE_SHIFT) & 0x3;
    const ULONG mcs = value & 0x7F;
    if (mcs > ADHOC_RATE_MAX_MCS[mode]) return false;
    return mcs < ADHOC_RATE_WIDE_MCS || (value & ADHOC_RATE_WIDE_BITS) == 0;
}

PhyCfg TxBasicRateWord(QXMPAdapter* pAd) {
    PhyCfg word = CopyOf(pAd, &pAd->Ap.MacTab.Content[BASIC_RATE_WCID].HTPhyMode);
    const bool noCck = pAd->P2p.P2pDiscoveryState != P2P_DISABLE || pAd->Sta.Cfg.Channel.Read() > LAST_2G_CHANNEL;
    // CCK exists only in the 2.4 GHz band and P2P avoids it. The MCS has to change along with the
    // mode, because the same code means another rate in OFDM.
    if (noCck && READ_PHY_CFG_MODE(pAd, &word) == PHYCFG_MODE_CCK) {
        WRITE_PHY_CFG_MODE(pAd, &word, PHYCFG_MODE_OFDM);
        WRITE_PHY_CFG_MCS(pAd, &word, LegacyRateMcs[LEGACY_RATE_6M]);
    }
    return word;
}

// The upper 16 bits of AdhocMcastRate select the policy and, for the fixed policy, the lower 16
// are the PHY word itself. The peer's word is the starting point, so whatever a case leaves
// untouched stays as the peer has it.
PhyCfg TxAdhocGroupWord(QXMPAdapter* pAd, UCHAR peerWcid) {
    const ULONG rate = pAd->Sta.Cfg.AdhocMcastRate;
    PhyCfg word = CopyOf(pAd, &TxEntryOf(pAd, peerWcid)->HTPhyMode);
    switch (rate >> 16) {
    case ADHOC_MCAST_RATE_FIXED: {
        const ULONG lower = rate & 0xFFFF;
        if (TxAdhocRateWordValid(lower)) {
            WRITE_PHY_CFG_DOUBLE_WORD(pAd, &word, lower);
            break;
        }
        // No CCK on 5 GHz: the 24 Mb/s fallback there is sent as OFDM.
        const bool band5G = pAd->Sta.Cfg.Channel.Read() > LAST_2G_CHANNEL;
        WRITE_PHY_CFG_DOUBLE_WORD(pAd, &word, 0);
        WRITE_PHY_CFG_MODE(pAd, &word, band5G ? PHYCFG_MODE_OFDM : PHYCFG_MODE_CCK);
        WRITE_PHY_CFG_MCS(pAd, &word, LegacyRateMcs[band5G ? LEGACY_RATE_24M : LEGACY_RATE_1M]);
        break;
    }
    case ADHOC_MCAST_RATE_PEER: {
        const ULONG mode = READ_PHY_CFG_MODE(pAd, &word);
        const ULONG mcs = READ_PHY_CFG_MCS(pAd, &word);
        // Caps the peer's rate at 24 Mb/s: OFDM MCS 7 is lowered, MCS 4 stays. A CCK word matches
        // neither branch and is kept.
        if (mode == PHYCFG_MODE_OFDM && mcs > OFDM_MCS_ABOVE_24M) {
            WRITE_PHY_CFG_MCS(pAd, &word, LegacyRateMcs[LEGACY_RATE_24M]);
        } else if (mode >= PHYCFG_MODE_HTMIX) {
            // An HT rate becomes a legacy OFDM one. The HT MCS was read into a local before this,
            // as the lookup needs it together with the bandwidth.
            WRITE_PHY_CFG_MODE(pAd, &word, PHYCFG_MODE_OFDM);
            WRITE_PHY_CFG_MCS(pAd, &word, LegacyRateMcs[QXMPLookupPerMcsValue(mcs, READ_PHY_CFG_BW(pAd, &word))]);
        }
        break;
    }
    default:
        WRITE_PHY_CFG_BW(pAd, &word, PHY_BW_20);
        WRITE_PHY_CFG_SHORT_GI(pAd, &word, 0);
        WRITE_PHY_CFG_STBC(pAd, &word, 0);
        break;
    }
    return word;
}

void TxWriteFrameTxWI(QXMPAdapter* pAd, const TxBuild& b, PUCHAR txwi, bool moreFragments, UCHAR fragment,
                      UCHAR txopMode, ULONG mpduLength) {
    MacTableEntry* peer = TxEntryOf(pAd, b.PeerWcid);
    const SecuritySettings& sec = pAd->Security.Cfg;
    const bool hardwareWapiGroup = sec.EncryptionStatus.Read() == ENCRYPTION_SMS4_ENABLED && TxSecHardwareWapiChip(pAd);
    const bool special = b.IsDhcp || b.IsEapol || b.IsWai;

    UCHAR frag = 0, ampdu = b.AmpduFlag, wcid = b.TxWcid, txop = txopMode, dataFrame = 1;
    PhyCfg phy = CopyOf(pAd, &peer->HTPhyMode);
    // Tested first, so a fragment with more to follow keeps the peer's rate and the caller's TXOP
    // mode, whatever kind of frame it belongs to.
    if (moreFragments) {
        frag = 1;
    } else if (special) {
        ampdu = 0;
        if (b.AdHoc && b.GroupDestination && hardwareWapiGroup) wcid = AdhocGroupEntryWcid(pAd);
        phy = TxBasicRateWord(pAd);
        txop = TXOP_MODE_FIRST;
        dataFrame = 0;
    } else if (b.UseGroupKey) {
        // Under WPA2-PSK with AES the wcid from TxBuild stays; other group-key frames use entry 0
        // unless the chip does the WAPI group cipher.
        if (hardwareWapiGroup)
            wcid = AdhocGroupEntryWcid(pAd);
        else if (!(sec.AuthMode == AUTH_MODE_WPA2_PSK && sec.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED))
            wcid = 0;
        phy = TxAdhocGroupWord(pAd, b.PeerWcid);
    } else {
        if (fragment != 0)
            frag = 1;
        else if (b.IsDls)
            wcid = STATION_AP_WCID;
        // Records the rate of peer traffic; the special, group and more-fragments branches leave
        // the stored word alone.
        WRITE_PHY_CFG_DOUBLE_WORD(pAd, &pAd->Data.TxDesc.CurrentTxPhyCfg, READ_PHY_CFG_DOUBLE_WORD(pAd, &phy));
        if (b.AdHoc && fragment == 0 && !b.IsDls) peer->TxFrameCount.Add(1);
    }
    QXMPWriteTxWI(pAd, txwi, frag, 0, ampdu, b.AckRequired ? 1 : 0, 0, b.BaWindow, wcid, mpduLength, 0, b.SmpsMode,
                  txop, b.CfAck ? 1 : 0, phy, 0, 0, dataFrame);
}
