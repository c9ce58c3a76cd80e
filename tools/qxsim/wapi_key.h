// The WAPI pre-shared key as the operating system hands it over: the key bytes themselves
// are the whole buffer of the pre-shared key set request (the same request as a WPA PMK; the
// driver takes it as a WAPI key while WAPI with WAI-PSK and SMS4 is configured). The WAI key
// hierarchy starts from these bytes, with no PBKDF2 in between.
#pragma once

#include <string>

#include "platform/ndis/ndis_host.h"

namespace qxsim {

constexpr size_t WAPI_KEY_MIN = 8, WAPI_KEY_MAX = 64;   // printable ASCII characters

// A key the command line accepts: 8 to 64 characters from 0x20 to 0x7E (the driver keeps 64).
bool ValidWapiKey(const std::string& key);

// Selects WAI-PSK with SMS4 through the adapter's WAPI security-mode request (WAPI itself is
// switched on by the registry); the driver's status.
NDIS_STATUS SetWapiSecurityMode(qx::platform::ndis::MiniportAdapter& ndis);
// Selects WAI-PSK with SMS4, then sets the key through the adapter's pre-shared key set
// request; the first failing status. The key's request buffer is cleared afterwards.
NDIS_STATUS SetWapiKey(qx::platform::ndis::MiniportAdapter& ndis, const std::string& key);

}  // namespace qxsim
