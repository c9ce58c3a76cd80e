/*
 * Takes one adapter through a scan and measures it. RunScan loads the driver, brings the adapter
 * up among the scripted access points and lets FollowScan post the request and poll connect
 * control in virtual time. The BSSID list is read while the adapter is still up; the probe
 * requests are counted from the capture after the machine is gone. The scan's start and end ticks
 * tie these together, as they give both the duration and the window for counting. Later steps set
 * a problem only when none is set, so the report names the earliest one.
 */
#include "tools/qxsim/scan_scenario.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/oid_codes.h"
#include "driver/lifecycle/adapter_report.h"
#include "driver/sta/connect/cntl_state.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/timer_dpc.h"
#include "platform/kernel/wdm.h"
#include "sim/air/pcap_file.h"
#include "sim/air/radiotap.h"
#include "sim/device/eeprom_images.h"
#include "sim/host/machine.h"
#include "tools/qxsim/oid_answer.h"
#include "tools/qxsim/station_link.h"

namespace qxsim {
namespace {

constexpr int64_t SETTLE_MS = 200;        // after start-up, before the request
constexpr int64_t POLL_MS = 1;            // how often connect control's state is looked at
constexpr int64_t TAKE_MS = 1000;         // connect control takes a request at once
constexpr int64_t SCAN_BOUND_MS = 60000;  // longer than a scan of any channel list
constexpr int64_t DRAIN_MS = 50;          // after the peers stop: the last frames reach the table
constexpr uint8_t ATTACH_CHANNEL = 1;     // where the device's radio starts, before initialise
constexpr uint32_t LIST_FIRST_LENGTH = 4096;      // the BSSID list query's first buffer
constexpr uint32_t LIST_MAX_LENGTH = 1u << 20;    // what a regrown buffer may reach

using Address = std::array<uint8_t, MAC_ADDR_LEN>;

// The due time is negative because the kernel takes a negative value as a delay from now and a
// positive one as an absolute time.
void Sleep(int64_t ms) {
    LARGE_INTEGER due;
    due.QuadPart = -ms * qx::platform::kTicksPerMs;
    KeDelayExecutionThread(KernelMode, FALSE, &due);
}

// A list scan and a scan made for a connect request wait in different states; accepting both lets
// FollowScan treat the two requests alike.
bool IsScanWait(ULONG state) { return state == CNTL_WAIT_OID_LIST_SCAN || state == CNTL_WAIT_SCAN_FOR_CONNECT; }

// Posts the request and follows connect control until it leaves the scan it made for it.
// Fills the report's times and problem; returns the end of the scan (or of the wait).
qx::platform::Ticks FollowScan(qx::platform::ndis::MiniportAdapter& ndis, QXMPAdapter* pAd,
                               const ScanOptions& options, ScanReport& report, qx::platform::Ticks& start) {
    using qx::platform::ClockNow;
    constexpr qx::platform::Ticks MS = qx::platform::kTicksPerMs;
    // The request waits for an idle connect control, since a scan already under way would be taken
    // for the one asked for here. The start is taken again after this loop, so the waiting does
    // not count as scan time.
    for (start = ClockNow(); CntlStateOf(pAd) != CNTL_IDLE; Sleep(POLL_MS)) {
        if (ClockNow() - start > SCAN_BOUND_MS * MS) {
            report.problem = "connect control stayed busy before the request (state " +
                             std::to_string(CntlStateOf(pAd)) + ")";
            return ClockNow();
        }
    }
    start = ClockNow();
    const NDIS_STATUS status = options.ssid ? RequestSsid(ndis, *options.ssid) : RequestListScan(ndis);
    if (status != NDIS_STATUS_SUCCESS) {
        char text[80];
        std::snprintf(text, sizeof(text), "the %s request was refused (status 0x%08x)",
                      options.ssid ? "SSID" : "list scan", static_cast<unsigned>(status));
        report.problem = text;
        // Returning the start itself gives a refused request a scan time of zero.
        return start;
    }
    // Remembers that a wait state was seen. Without it, the idle state just after the request,
    // before connect control has taken it up, would pass for the end of the scan.
    bool scanning = false;
    for (;;) {
        const ULONG state = CntlStateOf(pAd);
        const qx::platform::Ticks now = ClockNow();
        if (IsScanWait(state)) {
            scanning = true;
        } else if (scanning) {
            // The end is seen by polling, so it is known to about POLL_MS. After a connect request
            // connect control may go on to join; any state outside the two scan waits ends the
            // measurement.
            return now;
        } else if (now - start > TAKE_MS * MS) {
            report.problem = "connect control made no scan (state " + std::to_string(state) + ")";
            return now;
        }
        if (now - start > SCAN_BOUND_MS * MS) {
            report.problem = "the scan did not end within " + std::to_string(SCAN_BOUND_MS / 1000) + " virtual s";
            return now;
        }
        Sleep(POLL_MS);
    }
}

// The driver's mark of a BSS whose last beacon hid its SSID: the BSSID list carries no such
// field, so this one fact is read from the scan table.
bool HiddenInTable(QXMPAdapter* pAd, const std::array<uint8_t, 6>& bssid) {
    const BssTable& table = pAd->Mlme.ScanTab;
    // The count is capped at MAX_LEN_OF_BSS_TABLE, which bounds the loop whatever BssNr holds. An
    // address that is no longer in the table reads as not hidden.
    const ULONG count = std::min<ULONG>(table.BssNr.Read(), MAX_LEN_OF_BSS_TABLE);
    for (ULONG i = 0; i < count; ++i)
        if (std::equal(bssid.begin(), bssid.end(), table.Entry[i].Bssid)) return table.Entry[i].HiddenInBeacon != 0;
    return false;
}

// The BSSs of OID_802_11_BSSID_LIST, as the operating system reads them.
void ReadBssidList(qx::platform::ndis::MiniportAdapter& ndis, QXMPAdapter* pAd, ScanReport& report) {
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    const auto answer = QueryRequest(ndis, OID_802_11_BSSID_LIST, LIST_FIRST_LENGTH, LIST_MAX_LENGTH, &status);
    if (!answer) {
        char text[64];
        std::snprintf(text, sizeof(text), "the BSSID list query failed (status 0x%08x)", static_cast<unsigned>(status));
        // An earlier problem, such as a scan that did not end, is kept, as it comes closer to the
        // cause than this one.
        if (report.problem.empty()) report.problem = text;
        return;
    }
    std::string error;
    const auto list = DecodeBssidList(answer->data(), answer->size(), &error);
    if (!list) {
        if (report.problem.empty()) report.problem = "the BSSID list is malformed: " + error;
        return;
    }
    constexpr size_t FIXED_BEACON_FIELDS = 12;   // timestamp, beacon interval, capability
    for (const ListedBss& item : *list) {
        ScannedBss bss;
        bss.bssid = item.bssid;
        bss.ssid = item.ssid;
        bss.hidden = HiddenInTable(pAd, item.bssid);
        bss.channel = item.channel;
        bss.rssiDbm = item.rssiDbm;
        bss.privacy = item.privacy != 0;
        // The elements follow the fixed fields of 8 + 2 + 2 bytes. The size is tested first
        // because the unsigned subtraction would wrap for a shorter item; such an item is still
        // listed, with default security.
        if (item.ies.size() >= FIXED_BEACON_FIELDS)
            bss.security = DecodeBssSecurity(item.ies.data() + FIXED_BEACON_FIELDS, item.ies.size() - FIXED_BEACON_FIELDS);
        report.bsses.push_back(std::move(bss));
    }
}

// The probe requests the station sent on the air from `from` to `to`, as the air's capture
// recorded them.
uint64_t CountProbeRequests(const std::string& capturePath, const Address& station, qx::platform::Ticks from,
                            qx::platform::Ticks to, std::string* problem) {
    std::string error;
    const std::optional<qx::sim::PcapCapture> capture = qx::sim::ReadPcapFile(capturePath, &error);
    if (!capture) {
        *problem = "the air capture cannot be read: " + error;
        return 0;
    }
    // The capture is stamped in microseconds, so both ticks are converted, dropping the fraction.
    // The comparison below includes both ends of the window.
    const uint64_t fromUs = static_cast<uint64_t>(from / qx::platform::kTicksPerUs);
    const uint64_t toUs = static_cast<uint64_t>(to / qx::platform::kTicksPerUs);
    uint64_t count = 0;
    for (const qx::sim::PcapRecord& record : capture->records) {
        if (record.timeUs < fromUs || record.timeUs > toUs) continue;
        const std::optional<qx::sim::RadiotapInfo> radiotap =
            qx::sim::ParseRadiotap(record.bytes.data(), record.bytes.size());
        // The radiotap header and a full three-address header must be present before the frame's
        // fields are read; other records are skipped without a problem being reported.
        if (!radiotap || record.bytes.size() < radiotap->headerLength + HDR_LEN_3ADDR) continue;
        const uint8_t* frame = record.bytes.data() + radiotap->headerLength;
        // Frame control goes on the air low byte first: the bytes 40 00 give 0x0040, type 0
        // (management) and subtype 4, a probe request.
        const uint16_t fc = static_cast<uint16_t>(frame[HDR_FRAME_CONTROL] | frame[HDR_FRAME_CONTROL + 1] << 8);
        if (FrameTypeOf(fc) != FC_TYPE_MGMT || FrameSubtypeOf(fc) != SUBTYPE_PROBE_REQ) continue;
        // Address 2 is the transmitter, so probe requests of other stations, for example from a
        // played capture, are not counted.
        if (std::equal(station.begin(), station.end(), frame + HDR_ADDR2)) ++count;
    }
    return count;
}

}  // namespace

const std::vector<std::string>& ScanRegistryKeys() {
    static const std::vector<std::string> keys = {"SSID"};
    return keys;
}

ScanReport RunScan(const qx::sim::ChipModel& model, const ScanOptions& options, const std::string& firmwareFolder,
                   AirSession& air) {
    ScanReport report;
    report.chip = model.name;
    qx::platform::SetFileSandboxRoot(firmwareFolder);
    // Pool and threads are counted before the machine exists and again once it is gone; the
    // difference is what the run left behind. The counts are not tied to one adapter, so other
    // work in between would show up in them.
    const auto poolBefore = qx::platform::OutstandingPool();
    const int threadsBefore = qx::platform::LiveSystemThreadCount();
    qx::platform::Ticks scanStart = 0, scanEnd = 0;
    Address station{};
    {
        // The enclosing block ends the machine's life before the final counts are taken.
        qx::sim::Machine machine(std::string("qxsim-scan-") + model.name);
        if (machine.LoadDriver() != STATUS_SUCCESS) {
            // This return bypasses the verdict at the end of the function, so the failure has to
            // be marked here.
            report.failed = true;
            report.problem = "the driver did not load";
            return report;
        }
        qx::sim::SimUsbDeviceOptions deviceOptions;
        // The model's own image goes in first, which gives the adapter options applied next the
        // last word.
        deviceOptions.configImage = qx::sim::BuildBoardImage(model);
        std::string registry;
        ApplyAdapterOptions(options.adapter, deviceOptions, registry);
        qx::sim::HostAdapter& adapter = machine.AddAdapter(model, deviceOptions, registry);
        ApplyAdapterDeviceOptions(options.adapter, *adapter.device);
        const qx::sim::RadioId radio = air.Attach(*adapter.device, model.name, ATTACH_CHANNEL);
        report.initialized = machine.Initialize(adapter) == NDIS_STATUS_SUCCESS;
        if (report.initialized) {
            auto* pAd = static_cast<QXMPAdapter*>(adapter.ndis->Attributes().adapterContext);
            AdapterReport state;
            QXMPReportAdapter(machine.DriverObject(), pAd, &state);
            std::copy(std::begin(state.CurrentAddress), std::end(state.CurrentAddress), station.begin());
            report.channelList.assign(state.Channels, state.Channels + state.ChannelCount);
            // The radio was attached on a provisional channel; now that the driver is up, it is
            // moved to the one the driver reports.
            air.Place(radio, state.Channel);

            // The access points are owned until this block ends: they are stopped before the list
            // is read but destroyed only after the halt.
            std::vector<std::unique_ptr<qx::sim::ScriptedAp>> aps;
            for (const qx::sim::ScriptedApConfig& config : options.aps)
                aps.push_back(std::make_unique<qx::sim::ScriptedAp>(air.Air(), config));
            air.StartInjecting(state.Channel);
            Sleep(SETTLE_MS);
            scanEnd = FollowScan(*adapter.ndis, pAd, options, report, scanStart);
            report.scanVirtualSeconds =
                static_cast<double>(scanEnd - scanStart) / static_cast<double>(qx::platform::kTicksPerSecond);
            // Read straight from the driver's own structure, like the hidden mark in
            // ReadBssidList, so both must come before the halt.
            report.channelsScanned = pAd->Sta.MlmeAux.ScanChannelCount;
            // The order matters: the senders stop, the last frames get time to arrive, and only
            // then is the list queried.
            for (auto& ap : aps) ap->Stop();
            air.StopInjecting();
            Sleep(DRAIN_MS);
            ReadBssidList(*adapter.ndis, pAd, report);
            machine.Halt(adapter);
            adapter.ndis->ClearIndications();
        } else {
            report.problem = "initialise failed";
        }
        air.Detach(radio);
    }
    // Lets threads finish and queued DPCs run first, so that what they still release is not
    // counted as left behind.
    qx::platform::WaitForSystemThreadCount(threadsBefore, 1000);
    qx::platform::FlushDpcs();
    if (report.initialized) {
        // The session is still open and writing the capture, so it is flushed before the file is
        // read back.
        air.Flush();
        std::string problem;
        report.probeRequests = CountProbeRequests(options.airCapture, station, scanStart, scanEnd, &problem);
        if (report.problem.empty()) report.problem = problem;
    }
    const auto poolAfter = qx::platform::OutstandingPool();
    // Both sides are made signed before subtracting: 4096 bytes before and 4000 after give -96,
    // and that also fails the run.
    report.leakedBytes = static_cast<int64_t>(poolAfter.bytes) - static_cast<int64_t>(poolBefore.bytes);
    report.threadsLeft = qx::platform::LiveSystemThreadCount() - threadsBefore;
    // An empty BSS list alone is no failure; a problem text is, even when the scan itself came to
    // its end.
    report.failed = !report.problem.empty() || report.leakedBytes != 0 || report.threadsLeft != 0;
    return report;
}

}  // namespace qxsim
