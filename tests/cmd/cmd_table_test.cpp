// The command table against the declared codes: every internal-command constant of
// driver/core/cmd_codes.h and driver/core/internal_cmd.h and every OID the command subsystem
// lists as a code (CMD_OID_CODES) runs a handler of the table or stands on the runs-nothing
// list, never both, so a code added later cannot be forgotten by the command thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "driver/cmd/cmd_thread.h"
#include "driver/core/cmd_codes.h"
#include "tests/support/source_dir.h"

namespace {

struct DeclaredCode {
    std::string name;
    InternalCmdCode value;
    std::string where;  // file:line
};

bool OnOidCodeList(const std::string& name) {
    return std::any_of(std::begin(CMD_OID_CODES), std::end(CMD_OID_CODES), [&](const CmdOidCode& c) { return name == c.Name; });
}

// The code constants a header declares. Every line that starts a code declaration must
// match the plain form "constexpr InternalCmdCode NAME = 0x...;", so none is overlooked.
std::vector<DeclaredCode> ReadDeclaredCodes(const std::string& relativePath) {
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/" + relativePath);
    EXPECT_TRUE(in.good()) << "cannot read " << relativePath;
    const std::regex declarationStart(R"(^\s*constexpr\s+InternalCmdCode\s+\w+\s*=)");
    const std::regex plainDeclaration(R"(^\s*constexpr\s+InternalCmdCode\s+(\w+)\s*=\s*(0x[0-9A-Fa-f]+)\s*;)");
    const std::regex namedDeclaration(R"(^\s*constexpr\s+InternalCmdCode\s+(\w+)\s*=\s*[A-Z_][A-Z0-9_]*\s*;)");
    std::vector<DeclaredCode> codes;
    std::string line;
    for (int lineNumber = 1; std::getline(in, line); ++lineNumber) {
        if (!std::regex_search(line, declarationStart)) continue;
        const std::string where = relativePath + ":" + std::to_string(lineNumber);
        std::smatch match;
        if (!std::regex_search(line, match, plainDeclaration)) {
            // A code named after an OID value stands on CMD_OID_CODES, which the checks read.
            std::smatch named;
            if (std::regex_search(line, named, namedDeclaration) && OnOidCodeList(named[1])) continue;
            ADD_FAILURE() << where << ": a code declaration this test cannot read: " << line;
            continue;
        }
        codes.push_back({match[1], static_cast<InternalCmdCode>(std::stoul(match[2], nullptr, 16)), where});
    }
    return codes;
}

std::vector<DeclaredCode> AllDeclaredCodes() {
    std::vector<DeclaredCode> codes = ReadDeclaredCodes("driver/core/cmd_codes.h");
    const std::vector<DeclaredCode> byReference = ReadDeclaredCodes("driver/core/internal_cmd.h");
    codes.insert(codes.end(), byReference.begin(), byReference.end());
    for (const CmdOidCode& oid : CMD_OID_CODES) codes.push_back({oid.Name, oid.Code, "CMD_OID_CODES"});
    return codes;
}

// The names of the non-internal codes (OIDs and connect-control messages) that rows of the
// command table in driver/cmd/cmd_dispatch.cpp name.
std::set<std::string> OidNamesOfTheCommandTable() {
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/driver/cmd/cmd_dispatch.cpp");
    EXPECT_TRUE(in.good()) << "cannot read driver/cmd/cmd_dispatch.cpp";
    const std::regex row(R"(^\s*\{\s*((OID|CNTL)_\w+)\s*,\s*\w+\s*\},)");
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        if (std::regex_search(line, match, row)) names.insert(match[1]);
    }
    return names;
}

bool ListedAsRunningNothing(InternalCmdCode code) {
    return std::find(std::begin(CMD_CODES_RUNNING_NOTHING), std::end(CMD_CODES_RUNNING_NOTHING), code) !=
           std::end(CMD_CODES_RUNNING_NOTHING);
}

TEST(CmdTable, ReadsTheDeclaredCodesOfBothHeaders) {
    const std::vector<DeclaredCode> codes = AllDeclaredCodes();
    // One code of each kind, from each header, as the command interface defines them.
    const struct {
        const char* name;
        InternalCmdCode value;
    } known[] = {
        {"INTCMD_RESET_BULK_OUT", 0x0D730210},    {"INTCMD_LINK_UP_CALIBRATION", 0x0D730282},
        {"OID_QX_DEVICE_REQUEST_01", 0x0D730101}, {"OID_QXC_ADD_KEY", 0xFF8C0038},
        {"OID_QX_USB_SPEED_SWITCH_SET", 0xFFF10155},  {"CNTL_MSG_BSSID_REQ", 0x0D810101},
        {"OID_QX_HARDWARE_REGISTER", 0x0D710105}, {"OID_QXC_RSSI_2", 0xFF0C0022},
    };
    for (const auto& k : known) {
        const auto it = std::find_if(codes.begin(), codes.end(), [&](const DeclaredCode& c) { return c.name == k.name; });
        ASSERT_NE(codes.end(), it) << k.name << " not found";
        EXPECT_EQ(k.value, it->value) << k.name;
    }
}

// Each OID row of the command table is on CMD_OID_CODES (so the check above covers it), and
// no OID is listed twice.
TEST(CmdTable, OidCodeListCoversEveryOidRowOfTheTable) {
    const std::set<std::string> rows = OidNamesOfTheCommandTable();
    ASSERT_GE(rows.size(), 30u) << "the table's OID rows were not found";
    std::set<std::string> listed;
    std::set<InternalCmdCode> values;
    for (const CmdOidCode& oid : CMD_OID_CODES) {
        EXPECT_TRUE(listed.insert(oid.Name).second) << oid.Name << " listed twice";
        EXPECT_TRUE(values.insert(oid.Code).second) << oid.Name << " repeats a listed value";
        EXPECT_NE(0x0D730200u, oid.Code & 0xFFFFFF00u) << oid.Name << " is an internal command, not an OID";
    }
    for (const std::string& name : rows) EXPECT_TRUE(listed.count(name)) << name << " runs a handler but is not on CMD_OID_CODES";
}

TEST(CmdTable, EveryDeclaredCodeRunsAHandlerOrIsListedAsRunningNothing) {
    const std::vector<DeclaredCode> codes = AllDeclaredCodes();
    ASSERT_FALSE(codes.empty());
    for (const DeclaredCode& code : codes) {
        const bool hasHandler = QXUSBFindCmdHandler(code.value) != nullptr;
        const bool listed = ListedAsRunningNothing(code.value);
        if (hasHandler && listed)
            ADD_FAILURE() << code.where << ": " << code.name << " has a handler and is listed as running nothing";
        else if (!hasHandler && !listed)
            ADD_FAILURE() << code.where << ": " << code.name
                          << " has no handler in the command table and is not on CMD_CODES_RUNNING_NOTHING";
    }
}

// The codes the command thread runs nothing for: the shutdown command (its step runs before
// the gate), device request 03, and the three connect-control requests of the MLME queue.
TEST(CmdTable, RunsNothingListHoldsTheCodesWithoutWork) {
    const std::set<InternalCmdCode> expected = {0x0D730250, 0x0D730103, 0x0D010115, 0x0D01011A, 0x0D810101};
    const std::set<InternalCmdCode> listed(std::begin(CMD_CODES_RUNNING_NOTHING), std::end(CMD_CODES_RUNNING_NOTHING));
    EXPECT_EQ(expected, listed);
    EXPECT_EQ(std::size(CMD_CODES_RUNNING_NOTHING), listed.size()) << "a code is listed twice";
}

}  // namespace
