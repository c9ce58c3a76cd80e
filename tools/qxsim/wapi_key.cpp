#include "tools/qxsim/wapi_key.h"

#include <openssl/crypto.h>

#include <vector>

#include "driver/pending/oid.h"

namespace qxsim {

bool ValidWapiKey(const std::string& key) {
    if (key.size() < WAPI_KEY_MIN || key.size() > WAPI_KEY_MAX) return false;
    for (char c : key)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

NDIS_STATUS SetWapiKey(qx::platform::ndis::MiniportAdapter& ndis, const std::string& key) {
    std::vector<uint8_t> request(key.begin(), key.end());
    ULONG read = 0, needed = 0;
    const NDIS_STATUS status =
        ndis.SetInformation(OID_QX_PMK, request.data(), static_cast<ULONG>(request.size()), &read, &needed);
    OPENSSL_cleanse(request.data(), request.size());
    return status;
}

}  // namespace qxsim
