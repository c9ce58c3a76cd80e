// Decoding of the NDIS add-key record.
#include "driver/security/key_install_request.h"

#include <cstring>

#include "driver/core/cmd_args.h"
#include "driver/include/byte_order.h"

// Nothing is written to the output until both length checks have passed, so a refusal leaves it as
// the caller had it.
BOOLEAN AddKeyRequestDecode(const void* record, ULONG length, AddKeyRequest* out) {
    // Ties the offsetof reads below to the length check: every fixed field lies within the first
    // 32 bytes.
    static_assert(sizeof(WpaKeyRecord) == ADD_KEY_MATERIAL_OFFSET);
    if (record == nullptr || length < ADD_KEY_MATERIAL_OFFSET) return FALSE;
    const auto* p = static_cast<const UCHAR*>(record);
    const ULONG keyIndex = GetLe32(p + offsetof(WpaKeyRecord, KeyIndex));
    // With a 48-byte record, a KeyLength of 16 is accepted and 17 is refused.
    const ULONG keyLength = GetLe32(p + offsetof(WpaKeyRecord, KeyLength));
    // The material must lie inside the record (written so that a huge KeyLength cannot wrap).
    if (keyLength > length - ADD_KEY_MATERIAL_OFFSET) return FALSE;
    // For example, 0xC0000001 decodes to index 1 with Transmit and Pairwise set and the other two
    // flags clear.
    out->Index = keyIndex & KEY_INDEX_NUMBER_MASK;
    out->Transmit = (keyIndex & KEY_INDEX_TRANSMIT) != 0;
    out->Pairwise = (keyIndex & KEY_INDEX_PAIRWISE) != 0;
    out->RscValid = (keyIndex & KEY_INDEX_RSC_VALID) != 0;
    out->AuthenticatorMic = (keyIndex & KEY_INDEX_AUTHENTICATOR_MIC) != 0;
    out->KeyLength = keyLength;
    std::memcpy(out->Bssid, p + offsetof(WpaKeyRecord, Bssid), MAC_ADDR_LEN);
    std::memcpy(out->Rsc, p + offsetof(WpaKeyRecord, KeyRsc), sizeof(out->Rsc));
    // The material is not copied, so the record must outlive the decoded request.
    out->Material = p + ADD_KEY_MATERIAL_OFFSET;
    return TRUE;
}
