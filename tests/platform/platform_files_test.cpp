// The kernel file calls and the NDIS file calls, both confined to the sandbox root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "platform/kernel/files.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/thread.h"
#include "platform/ndis/ndis.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/platform_ndis_support.h"

using qx_ndis_test::AssertRecorder;
using qx_ndis_test::TempSandbox;
using qx_ndis_test::WideName;

namespace {

// What one ZwCreateFile call gave back, kept together so a test can check the status, the handle
// and the reported action separately. The handle is not closed by this struct; a test that gets
// one must pass it to ZwClose.
struct CreateResult {
    NTSTATUS status;
    HANDLE handle;
    // On success this says what was done, such as FILE_CREATED, FILE_OPENED or FILE_OVERWRITTEN.
    ULONG_PTR information;
};

// Opens by name with the settings most tests want: case-insensitive lookup and sharing for reading
// only. A test passes share 0 to hold a file exclusively, or attributes 0 to make the lookup
// case-sensitive.
CreateResult Create(const std::u16string& name, ACCESS_MASK access, ULONG disposition, ULONG share = FILE_SHARE_READ,
                    ULONG attributes = OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE) {
    WideName wide(name);
    OBJECT_ATTRIBUTES oa;
    // The attributes keep a pointer to the counted name instead of copying it, so wide has to live
    // until ZwCreateFile returns.
    InitializeObjectAttributes(&oa, &wide.value, attributes, nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    // FILE_SYNCHRONOUS_IO_NONALERT gives the handle a current position, which Write below depends
    // on because it passes no offset.
    NTSTATUS s = ZwCreateFile(&h, access, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                              FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    return {s, h, io.Information};
}

// Reads at an explicit offset, so the result does not depend on earlier reads or writes. The byte
// count is stored whatever the status, and tests expect 0 there at end of file.
NTSTATUS ReadAt(HANDLE h, void* buffer, ULONG length, LONGLONG offset, ULONG_PTR* got) {
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    NTSTATUS s = ZwReadFile(h, nullptr, nullptr, nullptr, &io, buffer, length, &at, nullptr);
    *got = io.Information;
    return s;
}

// A null offset means the current position, so consecutive calls on one handle append. The cast is
// needed because ZwWriteFile takes a non-const buffer.
NTSTATUS Write(HANDLE h, const void* buffer, ULONG length) {
    IO_STATUS_BLOCK io{};
    return ZwWriteFile(h, nullptr, nullptr, nullptr, &io, const_cast<void*>(buffer), length, nullptr, nullptr);
}

}  // namespace

// ---------------------------------------------------------------- names

TEST(PlatformFiles, NamesMapUnderTheRoot) {
    TempSandbox box;
    struct Case {
        const char16_t* name;
        const char* path;  // relative to the root
    };
    const Case cases[] = {
        {u"\\SystemRoot\\QX_CONFIG.INI", "QX_CONFIG.INI"},
        {u"\\systemroot\\a\\b.bin", "a/b.bin"},
        {u"\\??\\fw\\FW_E1F6.bin", "fw/FW_E1F6.bin"},
        {u"qxC3E4.bin", "qxC3E4.bin"},
        {u"tables\\.\\PwrTableE1B3.dat", "tables/PwrTableE1B3.dat"},
        {u"a\\\\b", "a/b"},
    };
    for (const Case& k : cases) {
        std::string path;
        EXPECT_EQ(STATUS_SUCCESS, qx::platform::MapSandboxName(k.name, &path));
        EXPECT_EQ(box.Root() + "/" + k.path, path);
    }
}

TEST(PlatformFiles, NamesThatWouldLeaveTheRootAreRefused) {
    TempSandbox box;
    // A real file outside the root gives an escaping name something to reach, and its text shows
    // afterwards whether it was touched.
    box.Write(box.Outside() + "/secret", "outside");
    // These links lie inside the root but point out of it, so their names look harmless; refusing
    // them takes a check of what the path resolves to, not only of its text.
    ASSERT_EQ(0, symlink(box.Outside().c_str(), (box.Root() + "/linkdir").c_str()));
    ASSERT_EQ(0, symlink((box.Outside() + "/secret").c_str(), (box.Root() + "/linkfile").c_str()));
    // Besides climbing, absolute, drive, device and link names, the list holds a stream name, a
    // control character and two names with no file part. LINKFILE checks that case folding does
    // not open a way around the link check.
    const char16_t* names[] = {
        u"..\\outside\\secret",
        u"\\SystemRoot\\..\\outside\\secret",
        u"a\\..\\..\\outside\\secret",
        u"..",
        u"C:\\outside\\secret",
        u"\\??\\C:\\outside\\secret",
        u"/etc/passwd",
        u"\\Device\\HarddiskVolume1\\secret",
        u"\\DosDevices\\C:\\secret",
        u"secret:stream",
        u"\\SystemRoot\\",
        u"",
        u"bad\x01name",
        u"linkdir\\secret",
        u"linkfile",
        u"LINKFILE",
    };
    // FILE_OPEN alone could fail merely because the target is missing. The other two create or
    // replace a file, so their failure shows that the name itself was refused.
    const ULONG dispositions[] = {FILE_OPEN, FILE_OVERWRITE_IF, FILE_SUPERSEDE};
    for (const char16_t* name : names) {
        std::u16string n(name);
        for (ULONG disposition : dispositions) {
            CreateResult r = Create(n, GENERIC_READ | GENERIC_WRITE, disposition);
            EXPECT_FALSE(NT_SUCCESS(r.status)) << std::string(n.begin(), n.end()) << " disposition " << disposition;
            EXPECT_EQ(nullptr, r.handle);
        }
        NDIS_STATUS status;
        // The non-null handle and the length 7 are markers: the checks below pass only if a failed
        // NdisOpenFile clears both outputs.
        NDIS_HANDLE file = reinterpret_cast<NDIS_HANDLE>(1);
        UINT length = 7;
        WideName wide(n);
        NdisOpenFile(&status, &file, &length, &wide.value, NDIS_PHYSICAL_ADDRESS_CONST(-1, -1));
        EXPECT_EQ(NDIS_STATUS_FILE_NOT_FOUND, status) << std::string(n.begin(), n.end());
        EXPECT_EQ(nullptr, file);
        EXPECT_EQ(0u, length);
    }
    EXPECT_EQ("outside", TempSandbox::Read(box.Outside() + "/secret"));
    EXPECT_EQ(0, qx::platform::OpenFileHandleCount());
}

TEST(PlatformFiles, NoRootNoFiles) {
    qx::platform::SetFileSandboxRoot("");
    CreateResult r = Create(u"\\SystemRoot\\QX_CONFIG.INI", GENERIC_READ, FILE_OPEN);
    // This is the status for a missing path, as for an absent parent directory, and not the one
    // for a missing file.
    EXPECT_EQ(STATUS_OBJECT_PATH_NOT_FOUND, r.status);
}

// ---------------------------------------------------------------- create, read, write

TEST(PlatformFiles, ProfileRecordWrittenAndReadBack) {
    TempSandbox box;
    UCHAR record[36] = {};
    record[0] = 4;
    std::memcpy(record + 4, "home", 4);
    USHORT bssType = 0;

    // FILE_OVERWRITE_IF creates the file when it is absent and empties it when present. The same
    // call is made again at the end of the test, where it reports FILE_OVERWRITTEN.
    CreateResult w = Create(u"\\SystemRoot\\QX_CONFIG.INI", GENERIC_WRITE, FILE_OVERWRITE_IF, 0);
    ASSERT_EQ(STATUS_SUCCESS, w.status);
    EXPECT_EQ(FILE_CREATED, w.information);
    EXPECT_EQ(STATUS_SUCCESS, Write(w.handle, record, 36));
    EXPECT_EQ(STATUS_SUCCESS, Write(w.handle, &bssType, 2));  // at the current position
    EXPECT_EQ(STATUS_SUCCESS, ZwClose(w.handle));
    EXPECT_EQ(38u, TempSandbox::Read(box.Root() + "/QX_CONFIG.INI").size());

    // The lower-case spelling has to find the file created in upper case.
    CreateResult r = Create(u"\\SystemRoot\\qx_config.ini", GENERIC_READ, FILE_OPEN);
    ASSERT_EQ(STATUS_SUCCESS, r.status);
    EXPECT_EQ(FILE_OPENED, r.information);
    UCHAR back[36];
    ULONG_PTR got;
    EXPECT_EQ(STATUS_SUCCESS, ReadAt(r.handle, back, 36, 0, &got));
    EXPECT_EQ(36u, got);
    EXPECT_EQ(0, std::memcmp(record, back, 36));
    // Starting from 0xFF shows that the 0 came from the file: offset 36 is the first byte of
    // bssType, just after the 36-byte record.
    UCHAR type = 0xFF;
    EXPECT_EQ(STATUS_SUCCESS, ReadAt(r.handle, &type, 1, 36, &got));
    EXPECT_EQ(0, type);
    // The file is 38 bytes long. A read of 8 from 30 ends exactly at 38 and returns all 8; from 34
    // only 4 remain, and the partial read still succeeds; from 38 nothing remains, so the status
    // is STATUS_END_OF_FILE.
    UCHAR tail[8];
    EXPECT_EQ(STATUS_SUCCESS, ReadAt(r.handle, tail, 8, 30, &got));  // short read
    EXPECT_EQ(8u, got);
    EXPECT_EQ(STATUS_SUCCESS, ReadAt(r.handle, tail, 8, 34, &got));
    EXPECT_EQ(4u, got);
    EXPECT_EQ(STATUS_END_OF_FILE, ReadAt(r.handle, tail, 8, 38, &got));
    EXPECT_EQ(0u, got);

    FILE_STANDARD_INFORMATION info;
    IO_STATUS_BLOCK io{};
    EXPECT_EQ(STATUS_SUCCESS, ZwQueryInformationFile(r.handle, &io, &info, sizeof info, FileStandardInformation));
    EXPECT_EQ(38, info.EndOfFile.QuadPart);
    EXPECT_EQ(STATUS_ACCESS_DENIED, Write(r.handle, record, 1));  // opened for reading only
    EXPECT_EQ(STATUS_SUCCESS, ZwClose(r.handle));

    // Overwriting truncates.
    CreateResult again = Create(u"\\SystemRoot\\QX_CONFIG.INI", GENERIC_WRITE, FILE_OVERWRITE_IF, 0);
    ASSERT_EQ(STATUS_SUCCESS, again.status);
    EXPECT_EQ(FILE_OVERWRITTEN, again.information);
    EXPECT_EQ(STATUS_SUCCESS, ZwClose(again.handle));
    // Nothing was written through this handle, so the opening alone emptied the file.
    EXPECT_EQ(0u, TempSandbox::Read(box.Root() + "/QX_CONFIG.INI").size());
    EXPECT_EQ(0, qx::platform::OpenFileHandleCount());
}

TEST(PlatformFiles, DispositionsAndSharing) {
    TempSandbox box;
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Create(u"missing.bin", GENERIC_READ, FILE_OPEN).status);
    // FILE_OVERWRITE needs an existing file, unlike FILE_OVERWRITE_IF.
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Create(u"missing.bin", GENERIC_WRITE, FILE_OVERWRITE).status);
    // A missing parent directory has its own status, and FILE_CREATE does not make the directory.
    EXPECT_EQ(STATUS_OBJECT_PATH_NOT_FOUND, Create(u"nodir\\x.bin", GENERIC_WRITE, FILE_CREATE).status);

    // The handle stays open with share 0 during the next two checks, which rely on that.
    CreateResult created = Create(u"a.bin", GENERIC_WRITE, FILE_CREATE, 0);
    ASSERT_EQ(STATUS_SUCCESS, created.status);
    EXPECT_EQ(FILE_CREATED, created.information);
    // The collision is reported ahead of the sharing conflict, although the first handle still
    // shares nothing.
    EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, Create(u"a.bin", GENERIC_WRITE, FILE_CREATE).status);
    // No sharing granted by the writer: a second opener is refused.
    EXPECT_EQ(STATUS_SHARING_VIOLATION, Create(u"a.bin", GENERIC_READ, FILE_OPEN, FILE_SHARE_READ | FILE_SHARE_WRITE).status);
    EXPECT_EQ(STATUS_SUCCESS, ZwClose(created.handle));

    CreateResult reader1 = Create(u"a.bin", GENERIC_READ, FILE_OPEN, FILE_SHARE_READ);
    CreateResult reader2 = Create(u"a.bin", GENERIC_READ, FILE_OPEN, FILE_SHARE_READ);
    EXPECT_EQ(STATUS_SUCCESS, reader1.status);
    EXPECT_EQ(STATUS_SUCCESS, reader2.status);
    // Both readers granted only reading to others, so a writer is refused whatever it offers to
    // share itself.
    EXPECT_EQ(STATUS_SHARING_VIOLATION, Create(u"a.bin", GENERIC_WRITE, FILE_OPEN, FILE_SHARE_READ).status);
    // Refused opens must leave no handle behind, so only the two readers count.
    EXPECT_EQ(2, qx::platform::OpenFileHandleCount());
    ZwClose(reader1.handle);
    ZwClose(reader2.handle);

    // A case-sensitive lookup does not find a differently cased name.
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Create(u"A.BIN", GENERIC_READ, FILE_OPEN, FILE_SHARE_READ, 0).status);
    CreateResult folded = Create(u"A.BIN", GENERIC_READ, FILE_OPEN);
    EXPECT_EQ(STATUS_SUCCESS, folded.status);
    if (folded.handle) ZwClose(folded.handle);
    EXPECT_EQ(0, qx::platform::OpenFileHandleCount());
}

TEST(PlatformFiles, CloseTwiceIsRefusedAndNothingLeaks) {
    TempSandbox box;
    box.Write(box.Root() + "/f", "x");
    CreateResult r = Create(u"f", GENERIC_READ, FILE_OPEN);
    ASSERT_EQ(STATUS_SUCCESS, r.status);
    int before = qx::platform::OpenFileHandleCount();
    EXPECT_EQ(STATUS_SUCCESS, qx::platform::CloseFileHandle(r.handle));
    // No file is opened between the two closes, so the old handle value cannot have been given out
    // again. The second close must fail and leave the count alone.
    EXPECT_EQ(STATUS_INVALID_HANDLE, qx::platform::CloseFileHandle(r.handle));
    EXPECT_EQ(before - 1, qx::platform::OpenFileHandleCount());
    IO_STATUS_BLOCK io{};
    UCHAR b;
    EXPECT_EQ(STATUS_INVALID_HANDLE, ZwReadFile(r.handle, nullptr, nullptr, nullptr, &io, &b, 1, nullptr, nullptr));
}

TEST(PlatformFiles, FileCallsAbovePassiveLevelTrip) {
    TempSandbox box;
    // The recorder has to exist before the call, since it is asked afterwards which assertion was
    // raised.
    AssertRecorder recorder;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    CreateResult r = Create(u"x", GENERIC_WRITE, FILE_OVERWRITE_IF);
    // The level is lowered before anything else, so that the ZwClose below runs at the old level.
    KeLowerIrql(old);
    EXPECT_TRUE(recorder.Saw("ZwCreateFile called above passive level"));
    if (r.handle) ZwClose(r.handle);
}

// ---------------------------------------------------------------- counted strings

TEST(PlatformStrings, AnsiAndUnicodeConversions) {
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, "WEPKey1");
    UNICODE_STRING wide;
    // Pool use is compared with this starting count, not with zero, so allocations made elsewhere
    // do not matter.
    auto before = qx::platform::OutstandingPool();
    // TRUE makes the conversion allocate the result buffer, which RtlFreeUnicodeString must
    // release later.
    ASSERT_EQ(STATUS_SUCCESS, RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE));
    // Length counts bytes: 14 bytes are 7 UTF-16 units.
    EXPECT_EQ(u"WEPKey1", std::u16string(wide.Buffer, wide.Length / 2));
    EXPECT_EQ(before.allocations + 1, qx::platform::OutstandingPool().allocations);

    char small[4];
    ANSI_STRING narrow{0, sizeof small, small};
    // FALSE converts into the caller's buffer, and 4 bytes cannot hold 7 characters.
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, RtlUnicodeStringToAnsiString(&narrow, &wide, FALSE));
    char room[16];
    ANSI_STRING back{0, sizeof room, room};
    ASSERT_EQ(STATUS_SUCCESS, RtlUnicodeStringToAnsiString(&back, &wide, FALSE));
    EXPECT_EQ(7, back.Length);
    // room starts uninitialised, so this comparison also needs the conversion to write the
    // terminating zero, which Length leaves out.
    EXPECT_STREQ("WEPKey1", room);
    RtlFreeUnicodeString(&wide);
    EXPECT_EQ(before.allocations, qx::platform::OutstandingPool().allocations);

    UNICODE_STRING w;
    RtlInitUnicodeString(&w, u"\u00e9\u4e2d");
    ANSI_STRING a;
    ASSERT_EQ(STATUS_SUCCESS, RtlUnicodeStringToAnsiString(&a, &w, TRUE));
    // The cast matters where char is signed: the byte then reads as -23, not 233.
    EXPECT_EQ(static_cast<char>(0xE9), a.Buffer[0]);
    EXPECT_EQ('?', a.Buffer[1]);  // not representable in 8 bits
    RtlFreeAnsiString(&a);
}

// ---------------------------------------------------------------- NDIS files

TEST(NdisFiles, OpenMapUnmapClose) {
    TempSandbox box;
    std::string image(5000, '\0');
    // The pattern runs through all 256 byte values before repeating, because 7 is odd; index 37
    // gives 259, stored as 3. Misplaced or missing bytes would therefore show in the comparison.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
    box.Write(box.Root() + "/FW_E1F6.bin", image);

    NDIS_STATUS status;
    NDIS_HANDLE file = nullptr;
    UINT length = 0;
    NDIS_STRING name = NDIS_STRING_CONST("fw_e1f6.BIN");  // found without regard to case
    NdisOpenFile(&status, &file, &length, &name, NDIS_PHYSICAL_ADDRESS_CONST(-1, -1));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, status);
    EXPECT_EQ(5000u, length);
    EXPECT_EQ(1, qx::platform::ndis::OpenNdisFileCount());

    PVOID mapped = nullptr;
    NdisMapFile(&status, &mapped, file);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, status);
    EXPECT_EQ(0, std::memcmp(mapped, image.data(), image.size()));
    PVOID again = nullptr;
    NdisMapFile(&status, &again, file);
    EXPECT_EQ(NDIS_STATUS_ALREADY_MAPPED, status);
    NdisUnmapFile(file);
    EXPECT_EQ(0, qx::platform::ndis::MappedNdisFileCount());

    // The failure applies to one map call only. mapped still holds the earlier address, so the
    // null check shows that a failed map clears it, and the next call succeeds on the same open
    // file.
    qx::platform::ndis::FailNextFileMap();
    NdisMapFile(&status, &mapped, file);
    EXPECT_EQ(NDIS_STATUS_FAILURE, status);
    EXPECT_EQ(nullptr, mapped);
    NdisMapFile(&status, &mapped, file);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
    NdisCloseFile(file);  // closing a mapped file releases the mapping too
    EXPECT_EQ(0, qx::platform::ndis::OpenNdisFileCount());
    EXPECT_EQ(0, qx::platform::ndis::MappedNdisFileCount());
}

TEST(NdisFiles, OpenedNamesAreKeptAsGivenUntilCleared) {
    TempSandbox box;
    box.Write(box.Root() + "/Table.dat", "x");
    // The list of names outlives a single test, so it is emptied before counting.
    qx::platform::ndis::ClearOpenedNdisFileNames();
    NDIS_STATUS status;
    NDIS_HANDLE file = nullptr;
    UINT length = 0;
    NDIS_STRING missing = NDIS_STRING_CONST("other.dat");
    NdisOpenFile(&status, &file, &length, &missing, NDIS_PHYSICAL_ADDRESS_CONST(-1, -1));
    EXPECT_EQ(NDIS_STATUS_FILE_NOT_FOUND, status);
    EXPECT_TRUE(qx::platform::ndis::OpenedNdisFileNames().empty()) << "a failed open is no open";
    NDIS_STRING name = NDIS_STRING_CONST("table.DAT");
    // 70 opens exceed the 64 names that are kept, so 6 are dropped. The kept spelling is the
    // requested table.DAT, not the file's own Table.dat.
    for (int i = 0; i < 70; ++i) {
        NdisOpenFile(&status, &file, &length, &name, NDIS_PHYSICAL_ADDRESS_CONST(-1, -1));
        ASSERT_EQ(NDIS_STATUS_SUCCESS, status);
        NdisCloseFile(file);
    }
    EXPECT_EQ(std::vector<std::string>(64, "table.DAT"), qx::platform::ndis::OpenedNdisFileNames());
    qx::platform::ndis::ClearOpenedNdisFileNames();
    EXPECT_TRUE(qx::platform::ndis::OpenedNdisFileNames().empty());
}

TEST(NdisFiles, MissingAndEmptyFiles) {
    TempSandbox box;
    NDIS_STATUS status;
    NDIS_HANDLE file = nullptr;
    UINT length = 5;
    NDIS_STRING missing = NDIS_STRING_CONST("Patch_E1F6.bin");
    NdisOpenFile(&status, &file, &length, &missing, NDIS_PHYSICAL_ADDRESS_CONST(-1, -1));
    EXPECT_EQ(NDIS_STATUS_FILE_NOT_FOUND, status);
    EXPECT_EQ(nullptr, file);

    // An empty file is not a missing one: it opens with length 0, and mapping it still yields a
    // non-null pointer.
    box.Write(box.Root() + "/empty.bin", "");
    NDIS_STRING empty = NDIS_STRING_CONST("empty.bin");
    NdisOpenFile(&status, &file, &length, &empty, NDIS_PHYSICAL_ADDRESS_CONST(-1, -1));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, status);
    EXPECT_EQ(0u, length);
    PVOID mapped = nullptr;
    NdisMapFile(&status, &mapped, file);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
    EXPECT_NE(nullptr, mapped);
    NdisUnmapFile(file);
    NdisCloseFile(file);

    // A directory exists under the root but is no file, so opening it gives the same status as a
    // missing name.
    std::filesystem::create_directories(box.Root() + "/adir");
    NDIS_STRING directory = NDIS_STRING_CONST("adir");
    NdisOpenFile(&status, &file, &length, &directory, NDIS_PHYSICAL_ADDRESS_CONST(-1, -1));
    EXPECT_EQ(NDIS_STATUS_FILE_NOT_FOUND, status);
}
