// Helpers shared by the NDIS, file and trace stand-in tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/kernel/irql.h"
#include "tests/support/assert_recorder.h"

namespace qx_ndis_test {

using ::AssertRecorder;

// A fresh directory used as the file sandbox root, removed afterwards.
class TempSandbox {
public:
    TempSandbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qx_ndis_XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy of the
        // pattern.
        buffer.push_back('\0');
        base_ = mkdtemp(buffer.data());
        // The root sits one level below the temporary directory, so its outside sibling is removed
        // with it.
        root_ = base_ + "/root";
        std::filesystem::create_directories(root_);
        std::filesystem::create_directories(base_ + "/outside");
        qx::platform::SetFileSandboxRoot(root_);
    }
    ~TempSandbox() {
        // The sandbox setting outlives this object, so it is changed before the directory it names
        // is deleted.
        qx::platform::SetFileSandboxRoot("");
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(base_, ignored);
    }
    const std::string& Root() const { return root_; }
    // A directory beside the root, outside the sandbox.
    std::string Outside() const { return base_ + "/outside"; }
    void Write(const std::string& hostPath, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
        // The temporary stream closes at the end of the statement, so the bytes can be read back
        // on return.
        std::ofstream(hostPath, std::ios::binary) << bytes;
    }
    // A file that can't be opened reads as an empty string.
    static std::string Read(const std::string& hostPath) {
        std::ifstream in(hostPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string base_;
    std::string root_;
};

// A counted wide string that owns its text.
struct WideName {
    explicit WideName(const std::u16string& s) : text(s) {
        value.Buffer = text.data();
        // Lengths count bytes, and only MaximumLength includes the terminator: "abc" gives 6 and
        // 8.
        value.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
        value.MaximumLength = static_cast<USHORT>((text.size() + 1) * sizeof(WCHAR));
    }
    // A copied value.Buffer would still point into the source's text.
    WideName(const WideName&) = delete;
    WideName& operator=(const WideName&) = delete;
    std::u16string text;
    UNICODE_STRING value;
};

// Widens byte by byte without decoding UTF-8, so it suits ASCII text only.
inline std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace qx_ndis_test
