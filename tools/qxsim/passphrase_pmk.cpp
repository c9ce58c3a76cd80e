/*
 * Derives a network's master key with OpenSSL and hands keys to the driver as a set request.
 * PmkFromPassphrase checks its input before deriving; SetPmk puts the key behind a WpaKeyRecord
 * and passes the buffer to SetPreSharedKeyRequest, which sends and then wipes it.
 */
#include "tools/qxsim/passphrase_pmk.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "driver/core/cmd_args.h"
#include "driver/include/oid_codes.h"

namespace qxsim {
namespace {

constexpr int PSK_ITERATIONS = 4096;
constexpr size_t SSID_MAX = 32;

}  // namespace

bool PrintableAsciiOfLength(const std::string& text, size_t min, size_t max) {
    if (text.size() < min || text.size() > max) return false;
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    for (char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

NDIS_STATUS SetPreSharedKeyRequest(qx::platform::ndis::MiniportAdapter& ndis, std::vector<uint8_t>& request) {
    ULONG read = 0, needed = 0;
    const NDIS_STATUS status =
        ndis.SetInformation(OID_QX_PMK, request.data(), static_cast<ULONG>(request.size()), &read, &needed);
    // Wiped whatever the status. Unlike a plain memset, this call is not optimised away. The
    // caller's vector keeps its size.
    OPENSSL_cleanse(request.data(), request.size());
    return status;
}

bool ValidPassphrase(const std::string& passphrase) {
    return PrintableAsciiOfLength(passphrase, PASSPHRASE_MIN, PASSPHRASE_MAX);
}

std::optional<Pmk> PmkFromPassphrase(const std::string& passphrase, const std::string& ssid) {
    if (!ValidPassphrase(passphrase) || ssid.empty() || ssid.size() > SSID_MAX) return std::nullopt;
    Pmk pmk{};
    if (PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                               reinterpret_cast<const unsigned char*>(ssid.data()), static_cast<int>(ssid.size()),
                               PSK_ITERATIONS, static_cast<int>(pmk.size()), pmk.data()) != 1)
        return std::nullopt;
    return pmk;
}

NDIS_STATUS SetPmk(qx::platform::ndis::MiniportAdapter& ndis, const Pmk& pmk) {
    std::vector<uint8_t> request(sizeof(WpaKeyRecord) + pmk.size());
    // The first field is the length of the whole request, record and key together; the third is
    // the key's alone, 32.
    const WpaKeyRecord record{static_cast<ULONG>(request.size()), 0, static_cast<ULONG>(pmk.size()), {}, {}, 0};
    std::memcpy(request.data(), &record, sizeof(record));
    std::memcpy(request.data() + sizeof(record), pmk.data(), pmk.size());
    return SetPreSharedKeyRequest(ndis, request);
}

}  // namespace qxsim
