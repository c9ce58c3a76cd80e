/*
 * Turns the raw element bytes of a BSS into a BssSecurity, and that into a short text. The decoder
 * steps through id, length and body, and hands the body of the first RSN and the first WPA element
 * to a bounded reader, whose cursor stops at the first part that is cut short and keeps what came
 * before. The description merges the suite lists of both elements and names them from two small
 * tables. No state outlives a call.
 */
#include "tools/qxsim/bss_security.h"

#include <algorithm>
#include <cstring>

#include "driver/include/ieee80211.h"
#include "driver/include/security_ie.h"
#include "driver/include/wsc_ie.h"

namespace qxsim {
namespace {

constexpr size_t ELEMENT_HEADER = 2;   // id, length
constexpr size_t VERSION_BYTES = 2;
constexpr size_t COUNT_BYTES = 2;      // little-endian suite count

// Reads a security element body: version, group suite, pairwise suites, AKM suites; each part
// only when it is whole.
class SuiteReader {
public:
    // Keeps only pointers: the body and `oui` must outlive the reader, and `oui` needs at least
    // OUI_LEN bytes.
    SuiteReader(const uint8_t* body, size_t length, const uint8_t* oui) : at_(body), left_(length), oui_(oui) {}

    void Read(std::optional<uint32_t>& group, std::vector<uint32_t>& pairwise, std::vector<uint32_t>& akm) {
        if (!Skip(VERSION_BYTES)) return;
        // A body that ends before a whole group suite leaves the group empty and both lists
        // untouched.
        group = Suite();
        if (!group) return;
        if (!List(pairwise)) return;
        List(akm);
    }

private:
    bool Skip(size_t n) {
        if (left_ < n) return false;
        at_ += n;
        left_ -= n;
        return true;
    }
    std::optional<uint32_t> Suite() {
        if (left_ < SUITE_LEN) return std::nullopt;
        const uint32_t selector = static_cast<uint32_t>(at_[0]) << 24 | static_cast<uint32_t>(at_[1]) << 16 |
                                  static_cast<uint32_t>(at_[2]) << 8 | at_[3];
        // Compared before Skip moves the cursor off this suite.
        const bool standard = std::memcmp(at_, oui_, OUI_LEN) == 0;
        Skip(SUITE_LEN);
        // In an RSN element 00-0F-AC-04 gives 4, while 00-50-F2-02 stays 0x0050F202.
        return standard ? selector & 0xFF : selector;
    }
    bool List(std::vector<uint32_t>& suites) {
        if (left_ < COUNT_BYTES) return false;
        const size_t count = at_[0] | static_cast<size_t>(at_[1]) << 8;
        Skip(COUNT_BYTES);
        // A count larger than the body can hold ends at the first suite that is not whole; the
        // suites before it stay in the list.
        for (size_t i = 0; i < count; ++i) {
            const std::optional<uint32_t> suite = Suite();
            if (!suite) return false;
            suites.push_back(*suite);
        }
        return true;
    }

    const uint8_t* at_;
    size_t left_;
    const uint8_t* oui_;
};

bool VendorIs(const uint8_t* body, size_t length, const uint8_t (&ouiType)[4]) {
    return length >= sizeof(ouiType) && std::memcmp(body, ouiType, sizeof(ouiType)) == 0;
}

struct SuiteNameRow {
    uint32_t suite;
    const char* name;
};
constexpr SuiteNameRow CIPHER_NAMES[] = {{CIPHER_SUITE_WEP40, "WEP-40"},
                                         {CIPHER_SUITE_TKIP, "TKIP"},
                                         {CIPHER_SUITE_CCMP, "CCMP"},
                                         {CIPHER_SUITE_WEP104, "WEP-104"}};
constexpr SuiteNameRow AKM_NAMES[] = {{AKM_SUITE_8021X, "802.1X"},
                                      {AKM_SUITE_PSK, "PSK"},
                                      {AKM_SUITE_8021X_SHA256, "802.1X-SHA256"},
                                      {AKM_SUITE_PSK_SHA256, "PSK-SHA256"}};

// The suite's name, or its number when it has none here.
template <size_t N>
std::string SuiteName(uint32_t suite, const SuiteNameRow (&names)[N]) {
    for (const SuiteNameRow& row : names) {
        if (row.suite == suite) return row.name;
    }
    return std::to_string(suite);
}

template <size_t N>
std::string JoinNames(std::vector<uint32_t> suites, const SuiteNameRow (&names)[N], const char* separator) {
    // std::unique drops only neighbouring duplicates, hence the sort. It also fixes the order of
    // the text: TKIP (2) comes before CCMP (4), whichever was announced first.
    std::sort(suites.begin(), suites.end());
    suites.erase(std::unique(suites.begin(), suites.end()), suites.end());
    std::string text;
    for (uint32_t suite : suites) text += (text.empty() ? "" : separator) + SuiteName(suite, names);
    return text;
}

}  // namespace

BssSecurity DecodeBssSecurity(const uint8_t* elements, size_t length) {
    BssSecurity s;
    size_t at = 0;
    while (at + ELEMENT_HEADER <= length) {
        const uint8_t id = elements[at];
        const size_t bodyLength = elements[at + 1];
        const uint8_t* body = elements + at + ELEMENT_HEADER;
        // With length 10, an element at 4 announcing 5 body bytes would end at 11, so the walk
        // stops before its body is read.
        if (at + ELEMENT_HEADER + bodyLength > length) break;
        if (id == EID_RSN && !s.rsn) {
            s.rsn = true;
            SuiteReader(body, bodyLength, RSN_OUI).Read(s.rsnGroup, s.rsnPairwise, s.rsnAkm);
        } else if (id == EID_VENDOR_SPECIFIC && VendorIs(body, bodyLength, WPA_OUI_TYPE) && !s.wpa) {
            s.wpa = true;
            // The WPA body starts with the four OUI and type bytes, which RSN lacks. VendorIs has
            // checked that they are there, so the subtraction cannot wrap.
            SuiteReader(body + SUITE_LEN, bodyLength - SUITE_LEN, WPA_OUI_TYPE)
                .Read(s.wpaGroup, s.wpaPairwise, s.wpaAkm);
        } else if (id == EID_VENDOR_SPECIFIC && VendorIs(body, bodyLength, WSC_OUI_TYPE)) {
            s.wps = true;
        }
        at += ELEMENT_HEADER + bodyLength;
    }
    return s;
}

std::optional<uint32_t> GroupCipherOf(const BssSecurity& security) {
    // An RSN element cut short before its group suite also falls back to WPA.
    return security.rsnGroup ? security.rsnGroup : security.wpaGroup;
}

std::string DescribeBssSecurity(const BssSecurity& security, bool privacy) {
    // The capability bit decides first: without it the elements are not looked at.
    if (!privacy) return "open";
    if (!security.rsn && !security.wpa) return "WEP";
    std::vector<uint32_t> akms = security.wpaAkm, ciphers = security.wpaPairwise;
    akms.insert(akms.end(), security.rsnAkm.begin(), security.rsnAkm.end());
    ciphers.insert(ciphers.end(), security.rsnPairwise.begin(), security.rsnPairwise.end());
    std::string text = security.wpa && security.rsn ? "WPA/WPA2" : security.rsn ? "WPA2" : "WPA";
    const std::string akmText = JoinNames(akms, AKM_NAMES, "/");
    const std::string cipherText = JoinNames(ciphers, CIPHER_NAMES, "+");
    if (!akmText.empty()) text += "-" + akmText;
    if (!cipherText.empty()) text += " " + cipherText;
    return text;
}

}  // namespace qxsim
