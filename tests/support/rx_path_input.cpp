#include "tests/support/rx_path_input.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/data/rx_parse.h"
#include "driver/include/adapter.h"
#include "driver/peer/mac_table.h"
#include "driver/security/key_install.h"
#include "platform/kernel/files.h"
#include "platform/kernel/wdm.h"
#include "platform/ndis/ndis_host.h"
#include "sim/device/firmware_images.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/rx_parse_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define RX_PATH_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RX_PATH_POISON 1
#endif
#endif
#ifdef RX_PATH_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace rx_path {
namespace {

using qx::platform::ndis::Indication;
using qx::platform::ndis::IndicationKind;

constexpr USHORT FULL_SPEED_PACKET = 64;

// The simulator's chip model of each receive layout of rx_test::RxChips().
const char* ModelName(const rx_test::RxChip& chip) { return chip.productId == 0xE100 ? "E100" : chip.name; }

// NDIS_802_11_KEY's KeyIndex flags and the offsets of its fields.
constexpr ULONG KEY_TRANSMIT = 0x80000000;
constexpr ULONG KEY_PAIRWISE = 0x40000000;
constexpr ULONG KEY_WITH_RSC = 0x20000000;
constexpr size_t KEY_BSSID_AT = 12;
constexpr size_t KEY_MATERIAL_AT = 32;
constexpr size_t TKIP_KEY_BYTES = 32;
constexpr size_t AES_KEY_BYTES = 16;
constexpr uint8_t BROADCAST[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One key through the driver's add-key path (an NDIS_802_11_KEY, RSC 0); a refusal stops the
// run: the inputs would no longer meet the keys they are made for.
void AddKey(QXMPAdapter* pAd, ULONG keyIndex, const uint8_t* bssid, const uint8_t* material, size_t length) {
    std::vector<uint8_t> record(KEY_MATERIAL_AT + length, 0);
    PutLe32(record, 0, static_cast<uint32_t>(record.size()));
    PutLe32(record, 4, keyIndex | KEY_WITH_RSC);
    PutLe32(record, 8, static_cast<uint32_t>(length));
    std::memcpy(record.data() + KEY_BSSID_AT, bssid, 6);
    std::memcpy(record.data() + KEY_MATERIAL_AT, material, length);
    if (QXMPWPAAddKeyProc(pAd, record.data(), static_cast<ULONG>(record.size())) != NDIS_STATUS_SUCCESS) std::abort();
}

struct Situation {
    ULONG opStatus;
    ULONG authMode;
    ULONG encryption;
    UCHAR portSecured;
    bool promiscuous;
};

constexpr ULONG INFRA_UP = OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED;

// Indexed by RxPathSituation. An open link never secures its port: no key is installed.
constexpr Situation SITUATIONS[8] = {
    {INFRA_UP, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, PORT_NOT_SECURED, false},
    {INFRA_UP, AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED, PORT_SECURED, false},
    {INFRA_UP, AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED, PORT_SECURED, false},
    {INFRA_UP, AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, PORT_SECURED, false},
    {INFRA_UP, AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, PORT_NOT_SECURED, false},
    {OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, PORT_NOT_SECURED, false},
    {0, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, PORT_NOT_SECURED, false},
    {INFRA_UP | OP_STATUS_WMM_IN_USE, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, PORT_NOT_SECURED, true},
};

// The firmware files the stations' initialise reads, in a folder of their own.
class FirmwareFolder {
public:
    FirmwareFolder() {
        char folder[] = "/tmp/qx-rx-path-XXXXXX";
        if (mkdtemp(folder) == nullptr || !qx::sim::fw::WriteStandardFirmwareSet(folder)) std::abort();
        path_ = folder;
        qx::platform::SetFileSandboxRoot(path_);
    }
    ~FirmwareFolder() {
        qx::platform::SetFileSandboxRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::string path_;
};

// A fully initialised station of one chip, kept from input to input: initialise ran with the
// standard firmware; the access point is in WCID 1 of the MAC table.
class Station {
public:
    explicit Station(const rx_test::RxChip& chip) {
        rig_ = std::make_unique<adapter_rig::AdapterRig>(ModelName(chip), adapter_rig::Stage::FULLY_INITIALISED);
        if (!rig_->Initialized()) std::abort();
        QXMPAdapter* pAd = Ad();
        std::memcpy(pAd->Chip.Cfg.CurrentAddress, RX_PATH_OWN, 6);
        MacTableEntry* ap = MacTableInsertEntry(pAd, RX_PATH_BSSID, TRUE);
        if (ap == nullptr) std::abort();
        packetSize_ = pAd->Usb.Device.BulkInMaxPacketSize;
    }

    QXMPAdapter* Ad() { return rig_->Ad(); }
    qx::platform::ndis::MiniportAdapter& Ndis() { return rig_->Ndis(); }
    USHORT PacketSize() const { return packetSize_; }

    void Enter(const Situation& s) {
        QXMPAdapter* pAd = Ad();
        pAd->Mlme.OpStatusFlags.Write(s.opStatus);
        pAd->Sta.Bssid.CopyFrom(RX_PATH_BSSID);
        pAd->Security.Cfg.AuthMode = s.authMode;
        pAd->Security.Cfg.EncryptionStatus.Write(s.encryption);
        pAd->Security.Cfg.PairCipher = s.encryption;
        pAd->Security.Cfg.GroupCipher = s.encryption;
        pAd->Security.Cfg.PortSecured.Write(s.portSecured);
        Shared<ULONG>& filter = pAd->Oid.Cfg.PacketFilter;
        filter.Write(s.promiscuous ? (filter.Read() | PACKET_FILTER_PROMISCUOUS) : (filter.Read() & ~PACKET_FILTER_PROMISCUOUS));
        const bool keyed = s.encryption == ENCRYPTION_TKIP_ENABLED || s.encryption == ENCRYPTION_AES_ENABLED;
        if (keyed && keysFor_ != s.encryption) InstallKeys(s.encryption);
    }

private:
    // The link's keys for the cipher, as the supplicant installs them: pairwise, group, and
    // under AES the integrity group key. Kept (with their packet numbers) until the cipher changes.
    void InstallKeys(ULONG cipher) {
        QXMPAdapter* pAd = Ad();
        const size_t length = cipher == ENCRYPTION_TKIP_ENABLED ? TKIP_KEY_BYTES : AES_KEY_BYTES;
        AddKey(pAd, KEY_TRANSMIT | KEY_PAIRWISE, RX_PATH_BSSID, RX_PATH_PAIRWISE_KEY, length);
        AddKey(pAd, RX_PATH_GROUP_KEY_INDEX, BROADCAST, RX_PATH_GROUP_KEY, length);
        if (cipher == ENCRYPTION_AES_ENABLED) AddKey(pAd, RX_PATH_IGTK_INDEX, BROADCAST, RX_PATH_IGTK, sizeof(RX_PATH_IGTK));
        keysFor_ = cipher;
    }

    std::unique_ptr<adapter_rig::AdapterRig> rig_;
    USHORT packetSize_ = 0;
    ULONG keysFor_ = ENCRYPTION_DISABLED;  // the cipher whose keys are installed
};

struct Stations {
    FirmwareFolder firmware;
    std::unique_ptr<Station> byChip[8];
};
std::unique_ptr<Stations> gStations;

Station& StationOf(size_t chipIndex) {
    if (!gStations) gStations = std::make_unique<Stations>();
    std::unique_ptr<Station>& station = gStations->byChip[chipIndex];
    if (!station) station = std::make_unique<Station>(rx_test::RxChips()[chipIndex]);
    return *station;
}

// The contexts the transfers land in: the highest ones the driver has not posted to the device
// (which sends nothing, so the rotation, posting from the start, seldom reaches them; an input
// that makes the driver post again may). None when a context still holds data from an earlier
// input: the parse should have released it.
std::optional<std::pair<ULONG, ULONG>> LandingContexts(const QXMPAdapter* pAd) {
    std::vector<ULONG> free;
    for (ULONG i = RX_POSTED_CONTEXT_COUNT; i-- > 0;) {
        const RxContext& ctx = pAd->Usb.Rx[i];
        if (ctx.HoldsData.Read() != 0) return std::nullopt;
        if (ctx.TransferPending.Read() == 0 && ctx.UrbBuffer != nullptr) free.push_back(i);
    }
    if (free.size() < 2) return std::nullopt;
    return std::pair{free[1], free[0]};
}

// The bulk-in completion's part: the bytes land in the context, which then holds data.
bool Land(QXMPAdapter* pAd, ULONG index, const uint8_t* bytes, size_t length) {
    RxContext& ctx = pAd->Usb.Rx[index];
    if (ctx.TransferPending.Read() != 0 || ctx.HoldsData.Read() != 0 || ctx.UrbBuffer == nullptr) return false;
    if (length != 0) std::memcpy(ctx.TransferBuffer, bytes, length);
    static_cast<URB_BULK_OR_INTERRUPT_TRANSFER*>(ctx.UrbBuffer)->TransferBufferLength = static_cast<ULONG>(length);
    ctx.HoldsData.Write(1);
    return true;
}

// The parse of one context, with what lies behind its data unreadable.
void Parse(QXMPAdapter* pAd, ULONG index, size_t length) {
    [[maybe_unused]] RxContext& ctx = pAd->Usb.Rx[index];
#ifdef RX_PATH_POISON
    ASAN_POISON_MEMORY_REGION(ctx.TransferBuffer + length, ctx.TransferBufferSize - length);
#endif
    QXUSBRxPacket(pAd, 0, index);
#ifdef RX_PATH_POISON
    ASAN_UNPOISON_MEMORY_REGION(ctx.TransferBuffer + length, ctx.TransferBufferSize - length);
#endif
}

// Lets the station's own threads that the input woke (the MLME thread for a management frame,
// the command thread) run until they wait again; the clock moves by one tick. The caller
// holds the run token throughout otherwise, and a thread kept waiting for it would stall.
void LetStationThreadsRun() {
    LARGE_INTEGER oneTick;
    oneTick.QuadPart = -1;
    KeDelayExecutionThread(KernelMode, FALSE, &oneTick);
}

}  // namespace

RxPathResult RunRxPathInput(const uint8_t* data, size_t size) {
    RxPathResult result;
    if (size == 0) return result;
    const uint8_t options = data[0];
    const size_t chipIndex = (options & RX_PATH_CHIP_MASK) % rx_test::RxChips().size();
    result.Chip = rx_test::RxChips()[chipIndex].name;
    Station& station = StationOf(chipIndex);
    QXMPAdapter* pAd = station.Ad();
    station.Enter(SITUATIONS[options >> RX_PATH_SITUATION_SHIFT]);
    const USHORT packet = (options & RX_PATH_FULL_SPEED) ? FULL_SPEED_PACKET : station.PacketSize();
    pAd->Usb.Device.BulkInMaxPacketSize = packet;
    station.Ndis().ClearIndications();
    pAd->Data.RxParse.GatherLength.Write(0);  // nothing gathered from an earlier input

    const uint8_t* bytes = data + 1;
    const size_t length = std::min(size - 1, RX_PATH_MAX_DATA);
    const size_t first = (options & RX_PATH_SPLIT) ? length / 2 / packet * packet : 0;
    const std::optional<std::pair<ULONG, ULONG>> contexts = LandingContexts(pAd);
    result.Delivered = contexts.has_value();
    if (first != 0) {
        result.Delivered = result.Delivered && Land(pAd, contexts->first, bytes, first);
        if (result.Delivered) Parse(pAd, contexts->first, first);
        ++result.Transfers;
    }
    if (result.Delivered) result.Delivered = Land(pAd, contexts->second, bytes + first, length - first);
    if (result.Delivered) Parse(pAd, contexts->second, length - first);
    ++result.Transfers;
    pAd->Usb.Device.BulkInMaxPacketSize = station.PacketSize();

    for (const Indication& i : station.Ndis().Indications(IndicationKind::EthReceive)) {
        ++result.Indicated;
        if (i.header.size() != 14 || i.data.size() != i.packetSize) result.IndicationsSound = false;
    }
    station.Ndis().ClearIndications();
    LetStationThreadsRun();
    return result;
}

void ReleaseRxPathStations() {
    if (!gStations) return;
    for (std::unique_ptr<Station>& station : gStations->byChip) station.reset();
    gStations.reset();
}

}  // namespace rx_path
