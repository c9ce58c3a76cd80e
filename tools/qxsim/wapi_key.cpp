/*
 * Hands a WAPI pre-shared key to the driver in two requests, the security mode first and the key
 * bytes second, because the configured mode decides how the driver takes the key.
 */
#include "tools/qxsim/wapi_key.h"

#include <vector>

#include "driver/include/oid_codes.h"
#include "driver/security/security_settings.h"
#include "tools/qxsim/passphrase_pmk.h"
#include "tools/qxsim/station_link.h"

namespace qxsim {

bool ValidWapiKey(const std::string& key) { return PrintableAsciiOfLength(key, WAPI_KEY_MIN, WAPI_KEY_MAX); }

NDIS_STATUS SetWapiSecurityMode(qx::platform::ndis::MiniportAdapter& ndis) {
    std::vector<uint8_t> mode(2 * sizeof(uint32_t));
    const uint32_t words[] = {AUTH_MODE_WAI_PSK, ENCRYPTION_SMS4_ENABLED};
    // Writes both words least significant byte first whatever the host's byte order:
    // authentication mode in bytes 0 to 3, encryption in bytes 4 to 7.
    for (size_t w = 0; w < 2; ++w)
        for (size_t b = 0; b < sizeof(uint32_t); ++b) mode[w * sizeof(uint32_t) + b] = uint8_t(words[w] >> (8 * b));
    return SetRequest(ndis, OID_QX_SECURITY_MODE_SET, std::move(mode));
}

NDIS_STATUS SetWapiKey(qx::platform::ndis::MiniportAdapter& ndis, const std::string& key) {
    const NDIS_STATUS status = SetWapiSecurityMode(ndis);
    if (status != NDIS_STATUS_SUCCESS) return status;
    std::vector<uint8_t> request(key.begin(), key.end());
    return SetPreSharedKeyRequest(ndis, request);
}

}  // namespace qxsim
