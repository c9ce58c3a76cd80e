// The CKIP CMIC of outgoing packets (station and soft access point) and its check on receive.
#include "driver/security/ckip.h"

#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/security/tkip.h"
#include "driver/security/tkip_packet_bytes.h"

namespace {

constexpr ULONG CKIP_HEADER_LEN = 8;
constexpr ULONG CKIP_SEQUENCE_BYTES = 4;
// The body puts 18 fixed bytes before the payload where the packet has 14. A 1514-byte packet
// carries 1500 bytes of payload and becomes a body of 1518.
constexpr ULONG CKIP_BODY_EXCESS = 4;   // CKIP body = packet (with its 14-byte header) + 4

// Callback for PacketForEachPiece. Pieces may end anywhere, as the context keeps a partly filled
// word between updates.
void AbsorbPiece(void* context, const UCHAR* bytes, ULONG count) {
    CkipMicUpdate(static_cast<CkipMicContext*>(context), bytes, count);
}

// DA, SA, body length, header, sequence: the part of the CMIC before the EtherType.
void AbsorbPrefix(CkipMicContext* ctx, const UCHAR* da, const UCHAR* sa, ULONG bodyLength, const UCHAR* ckipHeader,
                  const UCHAR* sequence) {
    UCHAR length[2];
    PutBe16(length, static_cast<USHORT>(bodyLength));
    CkipMicUpdate(ctx, da, MAC_ADDR_LEN);
    CkipMicUpdate(ctx, sa, MAC_ADDR_LEN);
    CkipMicUpdate(ctx, length, sizeof(length));
    CkipMicUpdate(ctx, ckipHeader, CKIP_HEADER_LEN);
    CkipMicUpdate(ctx, sequence, CKIP_SEQUENCE_BYTES);
}

// Hashes the packet where it lies, piece by piece, without building the CKIP body. The length that
// body will have is therefore calculated, and the header and sequence come from the caller. The
// MIC is written only at the end, so a failure leaves it as it was.
BOOLEAN PacketCmic(UCHAR mic[CKIP_CMIC_LEN], const UCHAR* da, const UCHAR* sa, PNDIS_PACKET packet,
                   const CipherKey* key, const UCHAR* ckipHeader, const UCHAR* sequence) {
    UCHAR ckipKey[CKIP_KEY_LEN];
    UCHAR eth[ETH_HEADER_BYTES];
    UINT total = 0;
    // The null tests come first because the key is dereferenced in the same condition.
    if (key == nullptr || packet == nullptr || !CkipExpandKey(*key, ckipKey)) return FALSE;
    NdisQueryPacketLength(packet, &total);
    if (!PacketCopyBytes(packet, 0, eth, ETH_HEADER_BYTES)) return FALSE;

    CkipMicContext ctx;
    CkipMicInit(&ctx, ckipKey);
    std::memset(ckipKey, 0, sizeof(ckipKey));
    AbsorbPrefix(&ctx, da, sa, total + CKIP_BODY_EXCESS, ckipHeader, sequence);
    // The EtherType is the only part of the Ethernet header taken from the packet here; the
    // addresses arrive through da and sa, and the walk below starts behind the header.
    CkipMicUpdate(&ctx, eth + ETH_TYPE_OFFSET, 2);
    if (!PacketForEachPiece(packet, ETH_HEADER_BYTES, AbsorbPiece, &ctx)) {
        // The context holds the expanded key, so it is cleared before giving up.
        std::memset(&ctx, 0, sizeof(ctx));
        return FALSE;
    }
    CkipMicFinal(&ctx, mic);
    return TRUE;
}

}  // namespace

BOOLEAN QXMPCkipCalCMIC(QXMPAdapter*, UCHAR mic[4], const UCHAR* ethHeader, const UCHAR* ownAddress,
                        PNDIS_PACKET packet, const CipherKey* key, const UCHAR ckipHeader[8], const UCHAR sequence[4]) {
    // The destination address is the first field of an Ethernet header, so ethHeader itself serves
    // as the DA pointer.
    if (!PacketCmic(mic, ethHeader, ownAddress, packet, key, ckipHeader, sequence)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "CKIP MIC of a packet not computed");
        return FALSE;
    }
    return TRUE;
}

void QXMPCkipInsertCMIC(QXMPAdapter*, UCHAR mic[4], const UCHAR* header80211, PNDIS_PACKET packet,
                        const CipherKey* key, const UCHAR ckipHeader[8], const UCHAR sequence[4]) {
    const UCHAR* da = nullptr;
    const UCHAR* sa = nullptr;
    TkipMichaelAddresses(header80211, &da, &sa);
    UCHAR computed[CKIP_CMIC_LEN];
    if (PacketCmic(computed, da, sa, packet, key, ckipHeader, sequence)) std::memcpy(mic, computed, CKIP_CMIC_LEN);
}

BOOLEAN CkipRxVerifyCMIC(QXMPAdapter* pAd, const UCHAR* header, const UCHAR* body, ULONG length, UCHAR keyIndex) {
    UCHAR ckipKey[CKIP_KEY_LEN];
    // The length test keeps the subtraction further down from wrapping, and the index test must
    // come before SharedKey is read.
    if (length < CKIP_CMIC_BODY_FIXED || keyIndex >= SHARE_KEY_NUM ||
        !CkipExpandKey(pAd->Security.Cfg.SharedKey[keyIndex], ckipKey))
        return FALSE;
    const UCHAR* da = nullptr;
    const UCHAR* sa = nullptr;
    TkipMichaelAddresses(header, &da, &sa);
    const UCHAR* received = body + CKIP_HEADER_LEN;
    const UCHAR* sequence = received + CKIP_CMIC_LEN;

    CkipMicContext ctx;
    CkipMicInit(&ctx, ckipKey);
    std::memset(ckipKey, 0, sizeof(ckipKey));
    // The received length already counts the whole body, so nothing is added to it, unlike on
    // transmit. The body starts with the CKIP header, which is why it is passed as that argument.
    AbsorbPrefix(&ctx, da, sa, length, body, sequence);
    // Takes EtherType and payload in one run, for a 1518-byte body 1502 bytes. The received CMIC
    // in bytes 8-11 is not hashed.
    CkipMicUpdate(&ctx, sequence + CKIP_SEQUENCE_BYTES, length - CKIP_HEADER_LEN - CKIP_CMIC_LEN - CKIP_SEQUENCE_BYTES);
    UCHAR computed[CKIP_CMIC_LEN];
    CkipMicFinal(&ctx, computed);
    if (std::memcmp(computed, received, CKIP_CMIC_LEN) != 0) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "CKIP MIC mismatch (%u bytes, key %u): dropped", length, keyIndex);
        return FALSE;
    }
    return TRUE;
}
