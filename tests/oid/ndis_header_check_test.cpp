// Our standard NDIS values against a public NDIS header (Debian's mingw-w64-common): every
// standard OID of driver/include/oid_codes.h, every status of platform/ndis/ndis.h and every
// 802.11 enumeration constant of platform/ndis/ndis_802_11.h that the public header defines
// must carry the same value, and our 802.11 records the size and field offsets that the
// public declarations give under natural alignment. Only values are read from the public
// header; nothing is copied.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "platform/ndis/ndis_802_11.h"
#include "tests/support/source_dir.h"

namespace {

// The path where the Debian package installs the header. Without the package the tests here fail
// rather than being skipped.
const std::string PUBLIC_INCLUDE = "/usr/share/mingw-w64/include/";

// Returns the whole file as text. An unreadable file is recorded as a failure and gives an empty
// string; EXPECT is used because ASSERT can't return from a function with a result.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path << " (package mingw-w64-common)";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using Values = std::map<std::string, unsigned long long>;

// "#define NAME 0x..." and "#define NAME ((TYPE)0x...L)" lines; the target of
// "#define NAME ((TYPE)OTHER)" or "#define NAME OTHER" goes to `aliases`, for the caller.
Values ReadDefines(const std::string& text, const std::string& prefix, std::map<std::string, std::string>* aliases) {
    Values values;
    // Takes a plain number or one behind a cast, so "#define X ((T)0x10L)" gives X and 0x10. The
    // closing white space makes the number the end of the value: "0x10|1" doesn't match and is
    // left out rather than read as 0x10.
    const std::regex literal("#define\\s+(" + prefix + "\\w*)\\s+\\(?(?:\\(\\w+\\))?(0[xX][0-9A-Fa-f]+|\\d+)[uUlL]*\\)?\\s");
    // The target has to start with a letter or underscore, so a line with a number never lands
    // among the aliases.
    const std::regex alias("#define\\s+(" + prefix + "\\w*)\\s+(?:\\(\\(\\w+\\))?([A-Za-z_]\\w*)\\)*\\s");
    // Base 0 lets stoull tell hexadecimal from decimal by the 0x in front. A name defined twice
    // keeps its last value.
    for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it)
        values[(*it)[1]] = std::stoull((*it)[2], nullptr, 0);
    // Callers that need literal values alone pass null.
    if (aliases)
        for (std::sregex_iterator it(text.begin(), text.end(), alias), end; it != end; ++it) (*aliases)[(*it)[1]] = (*it)[2];
    return values;
}

// Our constants: "constexpr TYPE NAME = 0x...;" or "= static_cast<TYPE>(0x...);".
Values ReadOurConstants(const std::string& relativePath, const std::string& prefix) {
    // Our header is read as text too, because a compiled constant has no name that could be looked
    // up in the public one.
    const std::string text = ReadFile(std::string(QX_SOURCE_DIR) + "/" + relativePath);
    // Accepts a literal, bare or inside one static_cast. A constant computed from others doesn't
    // match and so isn't compared; the minimum counts in the tests notice if the form of the
    // declarations changes widely.
    const std::regex constant("constexpr\\s+\\w+\\s+(" + prefix +
                              "\\w*)\\s*=\\s*(?:static_cast<\\w+>\\()?(0x[0-9A-Fa-f]+|\\d+)\\)?\\s*;");
    Values values;
    for (std::sregex_iterator it(text.begin(), text.end(), constant), end; it != end; ++it)
        values[(*it)[1]] = std::stoull((*it)[2], nullptr, 0);
    return values;
}

// The members of every "typedef enum _NDIS_802_11_... { ... }" with their C values.
Values ReadEnumerations(const std::string& text) {
    // One map for all enumerations, so an initialiser can also name a member of an earlier one.
    Values values;
    // The body runs to the first closing brace, which is enough because an enumeration has no
    // inner braces.
    const std::regex block("typedef\\s+enum\\s+_NDIS_802_11_\\w+\\s*\\{([^}]*)\\}");
    // Has to match the whole item: a name, with or without a single number or name as its value.
    const std::regex member("^\\s*(\\w+)\\s*(?:=\\s*(\\w+))?\\s*$");
    for (std::sregex_iterator it(text.begin(), text.end(), block), end; it != end; ++it) {
        std::stringstream body((*it)[1].str());
        std::string item;
        // As in C, the first member is 0 and each one without a value is one more than its
        // predecessor. "A, B = 5, C" gives 0, 5 and 6.
        unsigned long long next = 0;
        while (std::getline(body, item, ',')) {
            std::smatch m;
            // Drops what isn't a member, such as the blank rest after a trailing comma. It doesn't
            // advance the counter.
            if (!std::regex_match(item, m, member)) continue;
            if (m[2].matched) {
                const std::string v = m[2];
                // A digit means a number, anything else an earlier member. An unknown name makes
                // at() throw, which ends the test as failed instead of inventing a value.
                next = std::isdigit(static_cast<unsigned char>(v[0])) ? std::stoull(v, nullptr, 0) : values.at(v);
            }
            values[m[1]] = next++;
        }
    }
    return values;
}

// Compares each of ours that the public header defines; returns how many were compared.
int Compare(const Values& ours, const Values& reference, const char* what) {
    // Counts names found in both maps, whether or not the values agree, so that a caller can tell
    // "all equal" from "nothing compared".
    int compared = 0;
    for (const auto& [name, value] : ours) {
        const auto it = reference.find(name);
        // A name the public header lacks isn't an error here; each caller decides whether that is
        // allowed.
        if (it == reference.end()) continue;
        ++compared;
        // EXPECT lets the loop go on, so one run lists all differing names.
        EXPECT_EQ(it->second, value) << what << " " << name;
    }
    return compared;
}

TEST(NdisHeaderCheck, StandardOidValuesMatchThePublicHeader) {
    std::map<std::string, std::string> aliases;
    Values reference = ReadDefines(ReadFile(PUBLIC_INCLUDE + "ntddndis.h"), "OID_", &aliases);
    // Goes through the aliases once, in name order. A target that is itself an alias resolves if
    // it was added earlier in this loop; otherwise the name stays out of the reference.
    for (const auto& [name, target] : aliases)
        if (reference.count(target)) reference[name] = reference.at(target);
    // Spot check that the alias step worked, as this name has no number of its own.
    EXPECT_EQ(0x0D01011Bu, reference.at("OID_802_11_ENCRYPTION_STATUS"));   // an alias of WEP_STATUS
    // A pattern that no longer fits the header would leave few names and make the comparison
    // empty, so the test stops here.
    ASSERT_GT(reference.size(), 300u) << "the public header's OIDs were not read";
    EXPECT_EQ(0x0D01011Du, reference.at("OID_802_11_ADD_KEY"));   // the reader itself
    Values ours;
    // The standard families alone; our private OIDs have no public counterpart to compare with.
    for (const char* family : {"OID_GEN_", "OID_802_3_", "OID_802_11_", "OID_PNP_"}) {
        const Values v = ReadOurConstants("driver/include/oid_codes.h", family);
        ours.insert(v.begin(), v.end());
    }
    ASSERT_GT(ours.size(), 20u) << "our standard OIDs were not read";
    const int compared = Compare(ours, reference, "OID");
    // Every standard name of ours is a public one, except our set-class forms.
    for (const auto& [name, value] : ours)
        if (!reference.count(name)) {
            // A name of ours missing from the header passes if its value has bit 0x00800000 set,
            // the mark of our set-class forms. Without that bit it is reported as not public.
            EXPECT_NE(0u, value & 0x00800000) << name << " is not a public OID";
        }
    // Guards against a pass in which hardly any name was found on both sides.
    EXPECT_GT(compared, 20);
}

TEST(NdisHeaderCheck, StatusValuesMatchThePublicHeader) {
    std::map<std::string, std::string> aliases;
    Values reference = ReadDefines(ReadFile(PUBLIC_INCLUDE + "ddk/ndis.h"), "NDIS_STATUS_", &aliases);
    // Many NDIS statuses are defined as another name for an NT status, so the numbers have to come
    // from this second header.
    const Values nt = ReadDefines(ReadFile(PUBLIC_INCLUDE + "ntstatus.h"), "STATUS_", nullptr);
    for (const auto& [name, target] : aliases) {
        // Success is set to 0 by name, without relying on the form of its definition. An alias
        // that neither branch resolves stays out and would show as a missing name in the count at
        // the end.
        if (target == "STATUS_SUCCESS") reference[name] = 0;
        else if (nt.count(target)) reference[name] = nt.at(target);
    }
    ASSERT_GT(reference.size(), 50u);
    EXPECT_EQ(0xC000009Au, reference.at("NDIS_STATUS_RESOURCES"));   // resolved through ntstatus.h
    const Values ours = ReadOurConstants("platform/ndis/ndis.h", "NDIS_STATUS_");
    ASSERT_GT(ours.size(), 30u) << "our statuses were not read";
    // Equal counts mean that each status of ours was found, which is stricter than the OID test
    // with its allowance for set-class forms.
    EXPECT_EQ(static_cast<int>(ours.size()), Compare(ours, reference, "status")) << "a status of ours the header lacks";
}

TEST(NdisHeaderCheck, Ieee80211EnumerationsMatchThePublicHeader) {
    const Values reference = ReadEnumerations(ReadFile(PUBLIC_INCLUDE + "ntddndis.h"));
    // Two known members test the counting in ReadEnumerations before anything is compared with it.
    ASSERT_EQ(7u, reference.at("Ndis802_11AuthModeWPA2PSK"));
    ASSERT_EQ(1u, reference.at("Ndis802_11EncryptionDisabled"));
    const Values ours = ReadOurConstants("platform/ndis/ndis_802_11.h", "Ndis802_11");
    ASSERT_GT(ours.size(), 25u);
    // Here too each constant of ours has to exist in the public header; there are no exceptions.
    EXPECT_EQ(static_cast<int>(ours.size()), Compare(ours, reference, "enumeration")) << "a constant the header lacks";
}

// ---- Record layouts: the public struct declarations laid out with natural alignment ----

struct Layout {
    // Includes the padding at the end, as sizeof does.
    size_t size = 0;
    // Starts at 1, the neutral value for the maximum taken over the fields. It also keeps the
    // rounding from dividing by zero after a failed lookup.
    size_t align = 1;
    // Filled for structs alone; scalars and arrays leave it empty.
    std::map<std::string, size_t> offsets;
};

// Works out struct layouts from the header's text without compiling it. The constructor sorts the
// declarations into four tables; Of then looks a name up and follows its parts down to the
// scalars.
class PublicLayouts {
public:
    explicit PublicLayouts(const std::string& text) {
        // Sizes are those of the Windows types, not the host's, where a long may take 8 bytes. A
        // scalar's alignment equals its size.
        for (const char* t : {"UCHAR", "CHAR", "BOOLEAN"}) scalars_[t] = 1;
        for (const char* t : {"USHORT", "SHORT", "WCHAR"}) scalars_[t] = 2;
        for (const char* t : {"ULONG", "LONG", "UINT", "INT", "NDIS_OID"}) scalars_[t] = 4;
        for (const char* t : {"ULONGLONG", "LONGLONG"}) scalars_[t] = 8;
        // Decimal macros may serve as array bounds, so they are gathered for Count.
        const std::regex number("#define\\s+(\\w+)\\s+(\\d+)\\s");
        for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it)
            numbers_[(*it)[1]] = std::stoull((*it)[2]);
        // "typedef T N[6];" is kept as N with base T and bound 6; without brackets the bound is
        // empty.
        const std::regex typedefLine("typedef\\s+(\\w+)\\s+(\\w+)\\s*(?:\\[(\\w+)\\])?\\s*;");
        for (std::sregex_iterator it(text.begin(), text.end(), typedefLine), end; it != end; ++it)
            typedefs_[(*it)[2]] = {(*it)[1], (*it)[3]};
        // Enumerations are 4 bytes under each name of their declarator list.
        const std::regex enumNames("typedef\\s+enum\\s+_\\w+\\s*\\{[^}]*\\}([^;]*);");
        // A pointer name such as *PX doesn't match because of its star, so "X, *PX" adds X alone.
        const std::regex plainName("(?:^|,)\\s*(\\w+)");
        for (std::sregex_iterator it(text.begin(), text.end(), enumNames), end; it != end; ++it) {
            const std::string names = (*it)[1];
            for (std::sregex_iterator n(names.begin(), names.end(), plainName); n != end; ++n) scalars_[(*n)[1]] = 4;
        }
        // Keyed by the struct's tag without its underscore, so Of finds a record if tag and public
        // name agree in that way. The body ends at the first closing brace, so this suits structs
        // without nested ones.
        const std::regex record("typedef\\s+struct\\s+_(\\w+)\\s*\\{([^}]*)\\}");
        for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it) records_[(*it)[1]] = (*it)[2];
    }

    // The layout of a struct or type by its public name; an unknown name fails the test.
    Layout Of(const std::string& name) {
        // The end of the recursion: each struct and typedef comes down to these, enumerations
        // included.
        if (scalars_.count(name)) return {scalars_[name], scalars_[name], {}};
        if (typedefs_.count(name)) {
            const auto [base, bound] = typedefs_[name];
            Layout l = Of(base);
            // An array grows in size but keeps the alignment of its element: six bytes have size 6
            // and alignment 1.
            if (!bound.empty()) l = {l.size * Count(bound), l.align, {}};
            return l;
        }
        if (!records_.count(name)) {
            // Records the failure and goes on with an empty layout, so the caller's comparison
            // still runs.
            ADD_FAILURE() << "no public declaration of " << name;
            return {};
        }
        Layout l;
        const std::string body = records_[name];
        // One field per match: type, name and an optional bound.
        const std::regex field("(\\w+)\\s+(\\w+)\\s*(?:\\[(\\w+)\\])?\\s*;");
        for (std::sregex_iterator it(body.begin(), body.end(), field), end; it != end; ++it) {
            Layout f = Of((*it)[1]);
            // The bound multiplies the size alone, so an array field is aligned like a single
            // element.
            if ((*it)[3].matched) f.size *= Count((*it)[3]);
            // Rounds the end of the previous field up to this field's alignment. After a ULONG and
            // six bytes the end is 10, and a field aligned to 4 starts at (10 + 3) / 4 * 4 = 12.
            l.size = (l.size + f.align - 1) / f.align * f.align;
            l.offsets[(*it)[2]] = l.size;
            l.size += f.size;
            l.align = std::max(l.align, f.align);
        }
        // Pads the end to the strictest field alignment, so that records in an array stay aligned:
        // a size of 14 with alignment 8 becomes 16.
        l.size = (l.size + l.align - 1) / l.align * l.align;
        return l;
    }

private:
    size_t Count(const std::string& n) {
        // A bound is either a number or the name of a macro collected by the constructor.
        if (std::isdigit(static_cast<unsigned char>(n[0]))) return std::stoull(n);
        EXPECT_TRUE(numbers_.count(n)) << "array bound " << n;
        // For an unknown name this yields 0, after the failure above has been recorded.
        return numbers_[n];
    }
    std::map<std::string, std::string> records_;   // struct name (tag without "_") -> body
    std::map<std::string, size_t> scalars_;
    std::map<std::string, size_t> numbers_;
    std::map<std::string, std::pair<std::string, std::string>> typedefs_;   // base, array bound
};

// Gives the field's name as text together with its offset in our struct. The text is the key into
// the public offsets, so our field names have to match the public ones.
#define OUR_FIELD(record, field) {#field, offsetof(record, field)}

TEST(NdisHeaderCheck, RecordLayoutsMatchThePublicDeclarations) {
    PublicLayouts reference(ReadFile(PUBLIC_INCLUDE + "ntddndis.h"));
    const struct {
        const char* name;
        size_t size;
        // The fields whose offsets are compared. Some records leave fields out, such as the one
        // before Ssid; those are covered by the offsets that follow and by the size.
        std::map<std::string, size_t> offsets;
    } ours[] = {
        {"NDIS_802_11_KEY", sizeof(NDIS_802_11_KEY),
         {OUR_FIELD(NDIS_802_11_KEY, KeyIndex), OUR_FIELD(NDIS_802_11_KEY, KeyLength), OUR_FIELD(NDIS_802_11_KEY, BSSID),
          OUR_FIELD(NDIS_802_11_KEY, KeyRSC), OUR_FIELD(NDIS_802_11_KEY, KeyMaterial)}},
        {"NDIS_802_11_REMOVE_KEY", sizeof(NDIS_802_11_REMOVE_KEY),
         {OUR_FIELD(NDIS_802_11_REMOVE_KEY, KeyIndex), OUR_FIELD(NDIS_802_11_REMOVE_KEY, BSSID)}},
        {"NDIS_802_11_WEP", sizeof(NDIS_802_11_WEP),
         {OUR_FIELD(NDIS_802_11_WEP, KeyIndex), OUR_FIELD(NDIS_802_11_WEP, KeyLength), OUR_FIELD(NDIS_802_11_WEP, KeyMaterial)}},
        {"BSSID_INFO", sizeof(BSSID_INFO), {OUR_FIELD(BSSID_INFO, BSSID), OUR_FIELD(BSSID_INFO, PMKID)}},
        {"NDIS_802_11_PMKID", sizeof(NDIS_802_11_PMKID),
         {OUR_FIELD(NDIS_802_11_PMKID, BSSIDInfoCount), OUR_FIELD(NDIS_802_11_PMKID, BSSIDInfo)}},
        {"NDIS_802_11_AI_REQFI", sizeof(NDIS_802_11_AI_REQFI),
         {OUR_FIELD(NDIS_802_11_AI_REQFI, ListenInterval), OUR_FIELD(NDIS_802_11_AI_REQFI, CurrentAPAddress)}},
        {"NDIS_802_11_AI_RESFI", sizeof(NDIS_802_11_AI_RESFI),
         {OUR_FIELD(NDIS_802_11_AI_RESFI, StatusCode), OUR_FIELD(NDIS_802_11_AI_RESFI, AssociationId)}},
        {"NDIS_802_11_ASSOCIATION_INFORMATION", sizeof(NDIS_802_11_ASSOCIATION_INFORMATION),
         {OUR_FIELD(NDIS_802_11_ASSOCIATION_INFORMATION, AvailableRequestFixedIEs),
          OUR_FIELD(NDIS_802_11_ASSOCIATION_INFORMATION, RequestFixedIEs),
          OUR_FIELD(NDIS_802_11_ASSOCIATION_INFORMATION, RequestIELength),
          OUR_FIELD(NDIS_802_11_ASSOCIATION_INFORMATION, OffsetRequestIEs),
          OUR_FIELD(NDIS_802_11_ASSOCIATION_INFORMATION, AvailableResponseFixedIEs),
          OUR_FIELD(NDIS_802_11_ASSOCIATION_INFORMATION, ResponseFixedIEs),
          OUR_FIELD(NDIS_802_11_ASSOCIATION_INFORMATION, ResponseIELength),
          OUR_FIELD(NDIS_802_11_ASSOCIATION_INFORMATION, OffsetResponseIEs)}},
        {"NDIS_802_11_AUTHENTICATION_ENCRYPTION", sizeof(NDIS_802_11_AUTHENTICATION_ENCRYPTION),
         {OUR_FIELD(NDIS_802_11_AUTHENTICATION_ENCRYPTION, EncryptStatusSupported)}},
        {"NDIS_802_11_CAPABILITY", sizeof(NDIS_802_11_CAPABILITY),
         {OUR_FIELD(NDIS_802_11_CAPABILITY, Version), OUR_FIELD(NDIS_802_11_CAPABILITY, NoOfPMKIDs),
          OUR_FIELD(NDIS_802_11_CAPABILITY, NoOfAuthEncryptPairsSupported),
          OUR_FIELD(NDIS_802_11_CAPABILITY, AuthenticationEncryptionSupported)}},
        {"NDIS_802_11_SSID", sizeof(NDIS_802_11_SSID), {OUR_FIELD(NDIS_802_11_SSID, Ssid)}},
        {"NDIS_802_11_CONFIGURATION", sizeof(NDIS_802_11_CONFIGURATION),
         {OUR_FIELD(NDIS_802_11_CONFIGURATION, DSConfig), OUR_FIELD(NDIS_802_11_CONFIGURATION, FHConfig)}},
        {"NDIS_WLAN_BSSID_EX", sizeof(NDIS_WLAN_BSSID_EX),
         {OUR_FIELD(NDIS_WLAN_BSSID_EX, MacAddress), OUR_FIELD(NDIS_WLAN_BSSID_EX, Ssid), OUR_FIELD(NDIS_WLAN_BSSID_EX, Privacy),
          OUR_FIELD(NDIS_WLAN_BSSID_EX, Rssi), OUR_FIELD(NDIS_WLAN_BSSID_EX, NetworkTypeInUse),
          OUR_FIELD(NDIS_WLAN_BSSID_EX, Configuration), OUR_FIELD(NDIS_WLAN_BSSID_EX, InfrastructureMode),
          OUR_FIELD(NDIS_WLAN_BSSID_EX, SupportedRates), OUR_FIELD(NDIS_WLAN_BSSID_EX, IELength),
          OUR_FIELD(NDIS_WLAN_BSSID_EX, IEs)}},
        {"NDIS_802_11_BSSID_LIST_EX", sizeof(NDIS_802_11_BSSID_LIST_EX), {OUR_FIELD(NDIS_802_11_BSSID_LIST_EX, Bssid)}},
    };
    for (const auto& record : ours) {
        SCOPED_TRACE(record.name);
        const Layout l = reference.Of(record.name);
        EXPECT_EQ(l.size, record.size);
        for (const auto& [field, offset] : record.offsets) {
            // Needed before at(), which would throw for a missing field. Being an ASSERT, it ends
            // the whole test, so the records after this one aren't checked.
            ASSERT_TRUE(l.offsets.count(field)) << field << " not in the public declaration";
            EXPECT_EQ(l.offsets.at(field), offset) << field;
        }
    }
}

#undef OUR_FIELD

}  // namespace
