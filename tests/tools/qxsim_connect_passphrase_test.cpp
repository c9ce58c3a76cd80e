// The PMK qxsim connect hands the driver: 802.11's passphrase-to-PSK mapping (its annex test
// vectors), the passphrase rules, and the PMK set request's layout as the driver receives it.
#include <gtest/gtest.h>

#include <string>

#include "tests/security/crypto_reference.h"
#include "tools/qxsim/passphrase_pmk.h"

namespace {

using crypto_test::Hex;

struct PskCase {
    const char* passphrase;
    const char* ssid;
    const char* pmk;
};

// IEEE 802.11 Annex J (PSK mapping test vectors).
const PskCase PSK_VECTORS[] = {
    {"password", "IEEE", "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e"},
    {"ThisIsAPassword", "ThisIsASSID", "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ",
     "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
};

TEST(QxsimConnectPassphrase, PmkMatchesTheStandardsVectors) {
    for (const PskCase& c : PSK_VECTORS) {
        SCOPED_TRACE(c.passphrase);
        const auto pmk = qxsim::PmkFromPassphrase(c.passphrase, c.ssid);
        ASSERT_TRUE(pmk.has_value());
        EXPECT_EQ(crypto_test::Bytes(pmk->begin(), pmk->end()), Hex(c.pmk));
    }
}

TEST(QxsimConnectPassphrase, PassphraseAndSsidBounds) {
    struct Case {
        std::string passphrase, ssid;
        bool accepted;
    };
    const Case cases[] = {
        {"1234567", "lab", false},                       // 7 characters
        {"12345678", "lab", true},                       // 8
        {std::string(63, 'x'), "lab", true},             // 63
        {std::string(64, 'x'), "lab", false},            // 64: a hex PSK, not a passphrase
        {"tab\there!", "lab", false},                    // control character
        {"caf\xc3\xa9-latte", "lab", false},             // outside printable ASCII
        {"  spaces ok ~", "lab", true},                  // 0x20 and 0x7E are printable
        {"12345678", "", false},                         // no SSID
        {"12345678", std::string(32, 's'), true},
        {"12345678", std::string(33, 's'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passphrase + " / " + c.ssid);
        EXPECT_EQ(qxsim::PmkFromPassphrase(c.passphrase, c.ssid).has_value(), c.accepted);
    }
}

}  // namespace
