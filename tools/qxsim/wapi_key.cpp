#include "tools/qxsim/wapi_key.h"

#include <vector>

#include "tools/qxsim/passphrase_pmk.h"

namespace qxsim {

bool ValidWapiKey(const std::string& key) { return PrintableAsciiOfLength(key, WAPI_KEY_MIN, WAPI_KEY_MAX); }

NDIS_STATUS SetWapiKey(qx::platform::ndis::MiniportAdapter& ndis, const std::string& key) {
    std::vector<uint8_t> request(key.begin(), key.end());
    return SetPreSharedKeyRequest(ndis, request);
}

}  // namespace qxsim
