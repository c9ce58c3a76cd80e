#include "driver/ap/ap_wpa_keys.h"

#include "driver/security/wpa_kdf.h"
#include "platform/ndis/ndis.h"

namespace {

constexpr UCHAR GROUP_KEY_LABEL[] = "Group key expansion";
constexpr ULONG GROUP_KEY_LABEL_LEN = sizeof(GROUP_KEY_LABEL) - 1;
constexpr ULONG KEY_SEED_LEN = 32;
constexpr ULONG ADDRESS_LEN = 6;

}  // namespace

void ApWpaDeriveGtk(const UCHAR* gmk, const UCHAR* gnonce, const UCHAR* address, UCHAR* output, ULONG length) {
    UCHAR data[ADDRESS_LEN + KEY_SEED_LEN];
    NdisMoveMemory(data, address, ADDRESS_LEN);
    NdisMoveMemory(data + ADDRESS_LEN, gnonce, KEY_SEED_LEN);
    Prf(gmk, KEY_SEED_LEN, GROUP_KEY_LABEL, GROUP_KEY_LABEL_LEN, data, sizeof(data), output, length);
}
