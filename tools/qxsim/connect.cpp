/*
 * Runs the `connect` verb: it reads the command line, runs each chosen chip in turn against
 * simulated access points or as an ad hoc network, and prints a report per chip. ParseOptions
 * first takes each option alone and then checks how they go together; RunConnectVerb adds the
 * settings that arrive in RunOptions, opens one air session shared by the chips, and picks the
 * scenario. The scenarios hand back plain report structs, which the Print functions turn into text
 * or into a JSON line. A chip that fails does not stop the others, but it decides the exit status.
 */
#include "tools/qxsim/connect.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/device/e1f6_frame_power.h"
#include "tools/qxsim/adhoc_scenario.h"
#include "tools/qxsim/antenna_option.h"
#include "tools/qxsim/air_session.h"
#include "tools/qxsim/ap_option.h"
#include "tools/qxsim/connect_scenario.h"
#include "tools/qxsim/oid_answer.h"
#include "tools/qxsim/passphrase_pmk.h"
#include "tools/qxsim/power_settling.h"
#include "tools/qxsim/run_problem.h"
#include "tools/qxsim/snr_option.h"
#include "tools/qxsim/verb_options.h"
#include "tools/qxsim/wapi_key.h"
#include "tools/qxsim/xtal_option.h"

namespace {

using qx::sim::ChipModel;

// Bounds --frames and the product of --pps and --seconds, and serves as the frame count of --pps
// max, where the time ends the exchange instead.
constexpr unsigned long MAX_FRAMES = 10000000;
// Shared by --seconds, --inject-at and the time of --fault. In milliseconds it is 3,600,000, which
// fits the 32-bit duration of the exchange.
constexpr double MAX_SECONDS = 3600;
// The highest rate for the longest time would be 36,000,000 frames, above MAX_FRAMES, so the
// product needs a check of its own after the walk.
constexpr unsigned long MAX_PPS = 10000;
constexpr unsigned long MAX_INJECT_PASSES = 1000000;

// What the command line gave. `connect` goes to the scenario as it is; the other fields steer this
// verb, or are turned into fields of `connect` once all the options are known.
struct ConnectVerbOptions {
    std::vector<const ChipModel*> chips;
    // Filled in two steps: ParseOptions sets what the verb's own options say, and RunConnectVerb
    // adds loss, interferers, seed and the USB capture writer.
    qxsim::ConnectOptions connect;
    // The raw texts of --ap in the order given; they are parsed together after the walk.
    std::vector<std::string> apOptions;
    // Tells a chosen mode from the default one, as --security is required even for an open
    // network.
    bool securityGiven = false;
    bool json = false;
    uint32_t adhocStations = 0;   // 0: infrastructure
    // Tells an explicit --frames from the default count, so that only the explicit one clashes
    // with --pps.
    bool framesGiven = false;
    uint32_t pps = 0;             // 0: the frames go as fast as they can
    bool saturate = false;        // --pps max
    std::string usbPcap;          // --usb-pcap: the capture file, opened before the run
};

}  // namespace

void PrintConnectUsage(std::FILE* out) {
    // The whole text is one format string whose single conversion is the `%s` before --json,
    // filled with the usage of the adapter options. A literal percent sign added to this text must
    // be doubled, and another conversion needs its argument in the same order.
    std::fprintf(out,
                 "usage: qxsim connect --chip NAME|all --ssid S\n"
                 "                     --security open|wep|wpa-tkip|wpa2-ccmp|wpa2-ccmp-pmf|wapi-psk\n"
                 "                     [--key K] [--passphrase P] [--supplicant os|driver]\n"
                 "                     [--ap KEYS]... [--adhoc N]\n"
                 "                     [--frames N | --pps N|max] [--seconds S] [--snr-profile T:DB,...]\n"
                 "                     [--link-speed-mode 0|1|2] [--tx-power-comp on|off] [--air-pcap FILE]\n"
                 "                     [--loss P] [--json]\n"
                 "                     [--interferer ch=N,dbm=D,duty=F,from=S,to=S]...\n"
                 "                     [--inject-pcap FILE [--inject-at S] [--inject-passes N]]\n"
                 "                     [--fault reset@S] [--schedule token|free] [--seed N]\n"
                 "                     [--power-save max|fast] [--registry FILE] [--eeprom FILE] [--xtal-ppm P]\n"
                 "                     [--antenna-profile T:DB0/DB1,...] [--power-table FILE]\n"
                 "                     [--usb-pcap FILE]\n"
                 "connect an adapter to a simulated access point, pass frames each way, disassociate and\n"
                 "report; a failed link, a lost frame (without --loss) or a leak fails the run\n"
                 "  --chip NAME|all the chip model (`qxsim chips` lists them), or each in turn\n"
                 "  --ssid S      the network to join (1 to 32 bytes); with --ap, one of them must have it\n"
                 "  --security M  open, wep (needs --key), wpa-tkip, wpa2-ccmp, wpa2-ccmp-pmf or wapi-psk\n"
                 "                (these need --passphrase)\n"
                 "  --key K       the WEP key: 5 or 13 characters, or 10 or 26 hex digits\n"
                 "  --passphrase P  the WPA passphrase: 8 to 63 printable ASCII characters;\n"
                 "                under wapi-psk the WAPI key: 8 to 64 of them\n"
                 "  --supplicant os|driver  wpa-tkip, wpa2-ccmp: the host answers the handshakes and installs the\n"
                 "                keys by ADD_KEY (os), or the driver does from the PMK (driver, the default)\n"
                 "  --adhoc N     N stations (2 to 4) in one ad hoc network instead of an access point\n"
                 "                (open, wep or wapi-psk); frames go from each station to each other one\n"
                 "  --frames N    Ethernet frames passed each way (default 10)\n"
                 "  --seconds S   virtual seconds the link stays up after the frames (default 1)\n"
                 "  --usb-pcap FILE  write every USB transfer of the adapter (usbmon link type)\n"
                 "  --pps N       N frames a second to the hosts behind the access point (and back) for\n"
                 "                the --seconds the link stays up, in place of --frames; --pps max keeps\n"
                 "                64 frames on their way for the --seconds, and each frame the station\n"
                 "                sends holds the air for its airtime (tries, protection, ACKs, backoff)\n"
                 "  --tx-power-comp on|off  off: the board EEPROM has the transmit-power compensation\n"
                 "                (TSSI or temperature steps, internal ALC) switched off (default on)\n"
                 "  --snr-profile T:DB,...  the SNR (dB) of the link at the virtual seconds T from the start\n"
                 "                of the traffic, straight lines between the points; losses then follow\n"
                 "                the packet error rate curve of the air\n"
                 "  --antenna-profile T:DB0/DB1,...  the gains (dB, -60 to 30) of the station antennas 0 and 1\n"
                 "                towards the access point, relative to the link, at the virtual seconds T from\n"
                 "                the start of the traffic, straight lines between the points; the antenna the\n"
                 "                device receives on moves the RSSI and SNR it reports\n"
                 "  with --pps or --snr-profile the rate towards the access point is reported every 0.5 s,\n"
                 "                with OID_GEN_LINK_SPEED as the driver answers it then\n"
                 "  --link-speed-mode 0|1|2  how the driver reports the link speed (registry LinkSpeedStatus):\n"
                 "                the rate of its own frames, the maximum of the link, the rate of the frames\n"
                 "                received\n"
                 "  --power-save max|fast  the station enters power save (maximum or fast) once the link\n"
                 "                is quiet (10 s after link up), the timed sleep allowed (registry PSMControl 1)\n"
                 "  --ap KEYS     the access points (default: one with the SSID, security and key);\n"
                 "                `qxsim help scan` lists the keys\n"
                 "  --inject-at S  the capture starts S virtual seconds after the link is secured (up,\n"
                 "                without keys) rather than when the access points stand\n"
                 "  --inject-passes N  the capture plays N times (1 to 1000000) rather than pass after pass;\n"
                 "                the link stays up until they are played\n"
                 "  --fault reset@S  the device recovery the driver runs after a device error, asked for at\n"
                 "                the virtual second S of the clock (the time of the air capture); the run then\n"
                 "                needs the recovery and the link back, and \"fault\" reports it\n"
                 "  --interferer ch=N,dbm=D,duty=F,from=S,to=S  energy (no frames) on channel N heard at D dBm\n"
                 "                (-100 to 0), on the air the share F of the time (default 1) from virtual\n"
                 "                second S to S (on the clock of the timeline; default the whole run); repeatable\n"
                 "%s"
                 "  --json        one JSON line per chip (with \"problem\" when the run failed, and\n"
                 "                \"statistics\": OID_802_11_STATISTICS after the exchange, \"at\" its\n"
                 "                virtual time; \"mlme_pool\": the MLME buffers in use, free and distinct\n"
                 "                of the total before the halt); \"timeline\": per adapter its \"board\" (lna_gain, rx_paths,\n"
                 "                channel, bandwidth) and \"seconds\", one object per virtual second of the\n"
                 "                receiver: clock (on the clock of the rates), rx_gain (BBP R66, or bits 8-14 of\n"
                 "                MAC 0x2320), false_cca and fcs_errors (of the device, that second), rssi\n"
                 "                (what the receive-gain tuning read; null when not linked), temperature_c\n"
                 "                (the die of the device), rx_impairment_db (the SNR its receiver loses to an\n"
                 "                uncalibrated radio; null on the older chips), asleep_ms (the milliseconds\n"
                 "                the radio slept since the previous second), freq_offset (the\n"
                 "                frequency-offset report of the device for the last beacon of the joined BSS, in chip\n"
                 "                units; null before the first), xtal_trim (the crystal trim code the chip\n"
                 "                applies; null on a chip without one), and on the older chips tssi (the last\n"
                 "                code of the power detector), static_reduction (BBP R1 bits 0-1), alc_rf (the\n"
                 "                RF gain code of chain 0) and tx_power_dbm (the model power of the last data\n"
                 "                frame sent that second, every chip with a modelled frame power: the older\n"
                 "                chips, C8F1, E1B3/E1D9, the E1F6 class and E1A4; null when none),\n"
                 "                carrier_detected (the carrier detection\n"
                 "                of the driver holds transmission), ed_busy and ed_threshold_dbm (the last\n"
                 "                energy-detect count of the device that second, MAC 0x1140 in microseconds,\n"
                 "                and the threshold it applied; null without a read) and tx_blocked (the\n"
                 "                amplifier bits of MAC 0x1328 were all clear at some moment of the second),\n"
                 "                rx_antenna (the antenna the device receives on: the one its registers select,\n"
                 "                under per-packet diversity the one that took the last frame; null before one);\n"
                 "                \"leds\": every LED command the device got (E1xx chips): ms (of the clock),\n"
                 "                index (the LED) and mode; traffic_level and mcu_traffic_state: the C5A1\n"
                 "                traffic monitor (registry TrafficMonitorConfig bit 0 runs its steps), its\n"
                 "                level of the last second (0 busiest to 5 idle; null while the steps do not\n"
                 "                run) and the state the firmware was last told (0 idle, 1 idle in the\n"
                 "                alternate mode, 2 busy; null before the first); soundings (the NDPs\n"
                 "                the device sent after a sounding announcement that second) and beamformed\n"
                 "                (its data frames sent beamformed to a sounded peer that second); active_set\n"
                 "                (E1B3/E1D9 with TSSI control: the per-rate power set the driver has active,\n"
                 "                {channel, bw} for a per-channel set (bw in MHz) or default:N for a default\n"
                 "                set, 0 the 2.4 GHz one and 1-4 the 5 GHz groups 36-48, 52-64, 100-140,\n"
                 "                149-173; null on other chips and before a choice); on E1A4 alc_offset (MAC\n"
                 "                0x13B4 bits 0-5, signed), gain_state (the baseband temperature set: 0 normal,\n"
                 "                1 low, 2 high), low_rf (1 while the low-temperature RF setting is on) and\n"
                 "                dpd_runs (DPD calibrations the device took so far; null elsewhere); edcca\n"
                 "                (the energy-detect gate of the newer baseband: gate open or closed and\n"
                 "                threshold, MAC 0x2308 bits 0-7; null on the other chips);\n"
                 "                on E1B3/E1D9 alc_offset (the gain offset of the TSSI loop, MAC 0x13B4 bits 0-5,\n"
                 "                signed), driver_temp_c (the last temperature the driver read, C), temp_state\n"
                 "                (its band: 0 normal, 1 high, 2 low), thermal_level (normal, warm or hot as MAC\n"
                 "                0x1030 holds; null for another value) and edca_ac0 (MAC 0x1300); null elsewhere;\n"
                 "                on the E1F6 class and E1B3/E1D9 target_dbm (the power that frame should have\n"
                 "                by the own sum of qxsim from the EEPROM image, the registry and the rate of the\n"
                 "                frame, on E1B3/E1D9 with the per-rate registers of the device; null without one; on\n"
                 "                E1A4 the power its registers ask for that frame, without the ALC offset and\n"
                 "                the drift of the PA) and (E1F6 class) power_regs (the power registers of the device:\n"
                 "                13b0, 13b4, 13a8, 1314, 1318, 131c, 1320, 1324, 13d4, 13d8, 13dc; null\n"
                 "                elsewhere);\n"
                 "                settled_after_s: the seconds after the last change of the ambient (the last\n"
                 "                point of --temperature-profile, else the start) from which |tx_power_dbm -\n"
                 "                target_dbm| <= 1 dB held to the end, and max_error_db: the largest error of\n"
                 "                those seconds (both null when the run ends off by more, or no second knows\n"
                 "                both powers)\n",
                 qxsim::AdapterOptionsUsage(2, 16).c_str());
}

namespace {

// The answer to a command line that ParseOptions refused: the usage goes to stderr, leaving stdout
// to reports, and the result is the exit status 2.
int Usage() {
    PrintConnectUsage(stderr);
    return 2;
}

// Reads a whole text as virtual seconds from 0 to MAX_SECONDS, fractions included; nothing for any
// other text. The message is left to the caller, which knows the option's name.
std::optional<double> Seconds(const std::string& text) {
    // strtod reads nothing from an empty text and returns 0 with `end` on the terminator, which
    // the check below would accept as 0 seconds.
    if (text.empty() || text[0] == '-') return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // `end` must have reached the terminator, so "1.5s" is refused. The negated comparison also
    // refuses NaN, which `value < 0` would let through; infinity fails the upper bound.
    if (*end != '\0' || !(value >= 0) || value > MAX_SECONDS) return std::nullopt;
    return value;
}

// Works in two passes. The walk judges each value alone and stores it; the checks after it compare
// options with each other, so the options may stand in any order. The settings derived from
// several options, such as the frame count of --pps, are worked out last.
std::optional<ConnectVerbOptions> ParseOptions(int argc, char** argv) {
    ConnectVerbOptions options;
    bool ssidGiven = false;
    // Called with an option and its value; false means the option was refused. It writes into
    // `options` and `ssidGiven` by reference, so an option given twice keeps the later value,
    // except --ap, which collects them.
    const auto take = [&](const std::string& arg, const std::string& v) {
        // An empty result means the option is not an adapter option and the chain below has its
        // turn. A true or a false is final, so a refused adapter value is not reported again as an
        // unknown option.
        if (const std::optional<bool> taken = qxsim::TakeAdapterOption(arg, v, options.connect.adapter)) return *taken;
        if (arg == "--chip") {
            return qxsim::TakeChips(v, options.chips);
        } else if (arg == "--ssid") {
            // The limit of 802.11 counts bytes, so a name in UTF-8 may hold fewer than 32
            // characters.
            if (v.empty() || v.size() > 32) {
                std::fprintf(stderr, "qxsim: --ssid takes 1 to 32 bytes\n");
                return false;
            }
            // Stored apart from the flag below, which is what the check for required options looks
            // at.
            options.connect.ssid = v;
            ssidGiven = true;
        } else if (arg == "--security") {
            const std::optional<qxsim::LinkSecurity> security = qxsim::LinkSecurityFromName(v);
            if (!security) {
                std::fprintf(stderr,
                             "qxsim: --security takes open, wep, wpa-tkip, wpa2-ccmp, wpa2-ccmp-pmf or wapi-psk\n");
                return false;
            }
            options.connect.security = *security;
            options.securityGiven = true;
        } else if (arg == "--passphrase") {
            // A secret: no message repeats it. Its length is checked against the mode below.
            if (!qxsim::ValidPassphrase(v) && !qxsim::ValidWapiKey(v)) {
                std::fprintf(stderr, "qxsim: --passphrase takes 8 to 63 printable ASCII characters (WAPI: 64)\n");
                return false;
            }
            options.connect.passphrase = v;
        } else if (arg == "--key") {
            // A secret: no message repeats it.
            if (!qxsim::WepKeyFromText(v)) {
                std::fprintf(stderr, "qxsim: --key takes 5 or 13 characters, or 10 or 26 hex digits\n");
                return false;
            }
            // The parse above serves only as a check; the key is kept as the text the user gave.
            options.connect.key = v;
        } else if (arg == "--supplicant") {
            if (v != "os" && v != "driver") {
                std::fprintf(stderr, "qxsim: --supplicant takes os or driver\n");
                return false;
            }
            options.connect.hostSupplicant = v == "os";
        } else if (arg == "--adhoc") {
            // The range starts above 0, so 0 keeps its meaning of an infrastructure network in the
            // checks below.
            const auto n = qxsim::WholeNumber(v, qxsim::ADHOC_STATIONS_MIN, qxsim::ADHOC_STATIONS_MAX);
            if (!n) {
                std::fprintf(stderr, "qxsim: --adhoc takes %u to %u stations\n", qxsim::ADHOC_STATIONS_MIN,
                             qxsim::ADHOC_STATIONS_MAX);
                return false;
            }
            options.adhocStations = static_cast<uint32_t>(*n);
        } else if (arg == "--ap") {
            // Not judged here: a mistake in the text is reported by ParseApOptions after the walk,
            // which sees all the access points at once.
            options.apOptions.push_back(v);
        } else if (arg == "--frames") {
            // 0 is allowed and asks for a link without exchanged frames.
            const auto n = qxsim::WholeNumber(v, 0, MAX_FRAMES);
            if (!n) {
                std::fprintf(stderr, "qxsim: --frames takes a number from 0 to %lu\n", MAX_FRAMES);
                return false;
            }
            options.connect.exchange.frames = static_cast<uint32_t>(*n);
            options.framesGiven = true;
        } else if (arg == "--pps" && v == "max") {
            // This branch has to stand before the numeric --pps branch, where "max" would be
            // refused as not being a number.
            options.saturate = true;
        } else if (arg == "--tx-power-comp") {
            if (v != "on" && v != "off") {
                std::fprintf(stderr, "qxsim: --tx-power-comp takes on or off\n");
                return false;
            }
            options.connect.txPowerCompOff = v == "off";
        } else if (arg == "--pps") {
            // Starts at 1 because a rate of 0 means that no rate was given.
            const auto n = qxsim::WholeNumber(v, 1, MAX_PPS);
            if (!n) {
                std::fprintf(stderr, "qxsim: --pps takes a number from 1 to %lu, or max\n", MAX_PPS);
                return false;
            }
            options.pps = static_cast<uint32_t>(*n);
        } else if (arg == "--snr-profile") {
            const auto profile = qxsim::SnrProfileOption(v);
            if (!profile) {
                std::fprintf(stderr,
                             "qxsim: --snr-profile takes T:DB points separated by commas, T from 0 to %.0f s "
                             "and not decreasing, DB from %.0f to %.0f\n",
                             qxsim::SNR_OPTION_MAX_SECONDS, qxsim::SNR_OPTION_MIN_DB, qxsim::SNR_OPTION_MAX_DB);
                return false;
            }
            // An empty profile stands for an option that was not given; the checks after the walk
            // rely on that.
            options.connect.snrProfile = *profile;
        } else if (arg == "--antenna-profile") {
            const auto profile = qxsim::AntennaProfileOption(v);
            if (!profile) {
                std::fprintf(stderr,
                             "qxsim: --antenna-profile takes T:DB0/DB1 points separated by commas, T from 0 to %.0f s "
                             "and not decreasing, DB0 and DB1 from %.0f to %.0f\n",
                             qxsim::ANTENNA_OPTION_MAX_SECONDS, qxsim::ANTENNA_OPTION_MIN_DB,
                             qxsim::ANTENNA_OPTION_MAX_DB);
                return false;
            }
            options.connect.antennaProfile = *profile;
        } else if (arg == "--link-speed-mode") {
            if (v != "0" && v != "1" && v != "2") {
                std::fprintf(stderr, "qxsim: --link-speed-mode takes 0, 1 or 2\n");
                return false;
            }
            // The check above leaves only the one-character texts "0", "1" and "2", so the first
            // character minus '0' is the mode itself.
            options.connect.linkSpeedMode = static_cast<uint32_t>(v[0] - '0');
        } else if (arg == "--power-save") {
            if (v != "max" && v != "fast") {
                std::fprintf(stderr, "qxsim: --power-save takes max or fast\n");
                return false;
            }
            options.connect.powerSaveMode = v == "max" ? 1u : 2u;
        } else if (arg == "--seconds") {
            // 0 is accepted; together with --pps N it makes an exchange of 0 frames.
            const auto s = Seconds(v);
            if (!s) {
                std::fprintf(stderr, "qxsim: --seconds takes virtual seconds from 0 to %.0f\n", MAX_SECONDS);
                return false;
            }
            options.connect.seconds = *s;
        } else if (arg == "--inject-at") {
            const auto s = Seconds(v);
            if (!s) {
                std::fprintf(stderr, "qxsim: --inject-at takes virtual seconds from 0 to %.0f\n", MAX_SECONDS);
                return false;
            }
            options.connect.injectAt = *s;
        } else if (arg == "--fault") {
            // Set by ResetFaultOption when it refuses the value; only the program's name is put
            // before it here.
            std::string why;
            const auto at = qxsim::ResetFaultOption(v, MAX_SECONDS, &why);
            if (!at) {
                std::fprintf(stderr, "qxsim: %s\n", why.c_str());
                return false;
            }
            options.connect.resetAt = *at;
        } else if (arg == "--inject-passes") {
            // Starts at 1, as RunConnectVerb takes a count of 0 to mean that --inject-passes was
            // not given.
            const auto n = qxsim::WholeNumber(v, 1, MAX_INJECT_PASSES);
            if (!n) {
                std::fprintf(stderr, "qxsim: --inject-passes takes a number from 1 to %lu\n", MAX_INJECT_PASSES);
                return false;
            }
            options.connect.injectPasses = static_cast<uint32_t>(*n);
        } else if (arg == "--usb-pcap") {
            // Only the path is kept. The file is created in RunConnectVerb, so a command line
            // refused in this function does not create or overwrite a capture.
            options.usbPcap = v;
        } else {
            return qxsim::UnknownOption(arg);
        }
        return true;
    };
    // The walk sets options.json itself, which is why `take` has no branch for --json.
    if (!qxsim::WalkVerbOptions(argc, argv, options.json, take)) return std::nullopt;
    // Once these three are known to be there, the checks below can compare modes without asking
    // whether one was chosen.
    if (options.chips.empty() || !ssidGiven || !options.securityGiven) {
        std::fprintf(stderr, "qxsim: --chip, --ssid and --security are required\n");
        return std::nullopt;
    }
    // Refuses when exactly one side holds: WEP without a key (true against false) and a key with
    // another mode (false against true). WEP with a key, or neither, passes.
    if ((options.connect.security == qxsim::LinkSecurity::Wep) != !options.connect.key.empty()) {
        std::fprintf(stderr, "qxsim: --key goes with --security wep, and WEP needs one\n");
        return std::nullopt;
    }
    // The same two-way test as for the WEP key: a mode that needs a passphrase must have one, and
    // open or WEP must not.
    if (qxsim::HasDriverKeyExchange(options.connect.security) != !options.connect.passphrase.empty()) {
        std::fprintf(stderr, "qxsim: --passphrase goes with the WPA and WAPI modes, and they need one\n");
        return std::nullopt;
    }
    // While the walk runs, the mode may not be known yet, so --passphrase accepts whatever suits
    // either WPA or WAPI. A text of 64 characters gets that far as a WAPI key and is refused here
    // for the WPA modes.
    if (qxsim::IsWpaPersonal(options.connect.security) && !qxsim::ValidPassphrase(options.connect.passphrase)) {
        std::fprintf(stderr, "qxsim: a WPA passphrase has 8 to 63 printable ASCII characters\n");
        return std::nullopt;
    }
    // 0 stations means an access point, where each mode is allowed, so the test of the mode
    // applies to ad hoc runs alone.
    if (options.adhocStations != 0 && options.connect.security != qxsim::LinkSecurity::Open &&
        options.connect.security != qxsim::LinkSecurity::Wep && options.connect.security != qxsim::LinkSecurity::WapiPsk) {
        std::fprintf(stderr, "qxsim: --adhoc runs open, wep or wapi-psk networks\n");
        return std::nullopt;
    }
    const qxsim::LinkSecurity security = options.connect.security;
    // The host's side of the handshake is offered for two modes only; wpa2-ccmp-pmf is refused
    // here although it takes a passphrase as well.
    if (options.connect.hostSupplicant && security != qxsim::LinkSecurity::WpaTkip &&
        security != qxsim::LinkSecurity::Wpa2Ccmp) {
        std::fprintf(stderr, "qxsim: --supplicant os goes with wpa-tkip and wpa2-ccmp\n");
        return std::nullopt;
    }
    // The --adhoc conflicts are refused one by one, each with its own message, because
    // AdhocOptionsOf has no place for these settings and the run would go on without them.
    if (options.adhocStations != 0 && options.connect.resetAt) {
        std::fprintf(stderr, "qxsim: --fault goes with an access point, not --adhoc\n");
        return std::nullopt;
    }
    if (options.adhocStations != 0 && qxsim::AnyAdapterOption(options.connect.adapter)) {
        std::fprintf(stderr, "qxsim: --adhoc stations have boards of their own: --registry, --eeprom and --xtal-ppm do not apply\n");
        return std::nullopt;
    }
    // Has to wait for the end of the walk, since it judges the adapter options against the full
    // list of chips and --chip may come last.
    if (!qxsim::CheckAdapterOptions(options.connect.adapter, options.chips, qxsim::ConnectRegistryKeys()))
        return std::nullopt;
    if (options.adhocStations != 0 && !options.connect.antennaProfile.empty()) {
        std::fprintf(stderr, "qxsim: --antenna-profile goes with an access point, not --adhoc\n");
        return std::nullopt;
    }
    // Stands before the access points are parsed, so an ad hoc run hears of the conflict and not
    // of a mistake inside an --ap text.
    if (options.adhocStations != 0 && !options.apOptions.empty()) {
        std::fprintf(stderr, "qxsim: --adhoc has no access points: --ap does not apply\n");
        return std::nullopt;
    }
    // True for both forms of --pps, whose numeric form leaves `pps` above 0 and whose "max" sets
    // only the flag.
    const bool traffic = options.pps != 0 || options.saturate;
    if (traffic || !options.connect.snrProfile.empty()) {
        if (options.adhocStations != 0) {
            std::fprintf(stderr, "qxsim: --pps and --snr-profile go with an access point, not --adhoc\n");
            return std::nullopt;
        }
        // Set by --pps and by --snr-profile, each of them alone being enough; a run with just
        // --frames does not ask for rate samples.
        options.connect.reportRates = true;
    }
    // An SNR profile without --pps may still be combined with --frames, so only `traffic` is
    // tested.
    if (traffic && options.framesGiven) {
        std::fprintf(stderr, "qxsim: --pps sets the frames from the seconds: --frames does not apply\n");
        return std::nullopt;
    }
    // The time ends this exchange: 1.5 seconds become 1500 ms, and the frame count is set to the
    // largest allowed value. This case is tested first, so "max" wins when both forms of --pps
    // were given.
    if (options.saturate) {
        options.connect.exchange.frames = MAX_FRAMES;
        options.connect.exchange.forMs = static_cast<uint32_t>(options.connect.seconds * 1000);
    } else if (options.pps != 0) {
        // Worked out as a double because the seconds may be a fraction: 100 frames a second for
        // 2.5 seconds make 250 frames.
        const double frames = static_cast<double>(options.pps) * options.connect.seconds;
        // Checked before the conversion to 32 bits. 10000 a second for 1000 seconds is exactly the
        // limit and passes; 1001 seconds make 10,010,000 and are refused.
        if (frames > MAX_FRAMES) {
            std::fprintf(stderr, "qxsim: --pps times --seconds makes more than %lu frames\n", MAX_FRAMES);
            return std::nullopt;
        }
        // The conversion drops a fraction: 3 a second for 0.5 seconds is 1.5, so one frame.
        options.connect.exchange.frames = static_cast<uint32_t>(frames);
        options.connect.exchange.perSecond = options.pps;
    }
    // Without --ap the list stays empty, and the scenario builds its one access point from the
    // SSID, security and key.
    if (!options.apOptions.empty()) {
        std::string error;
        const auto aps = qxsim::ParseApOptions(options.apOptions, &error);
        if (!aps) {
            std::fprintf(stderr, "qxsim: %s\n", error.c_str());
            return std::nullopt;
        }
        options.connect.aps = *aps;
        // Compares the names exactly, byte for byte, so a difference in case counts as another
        // network.
        const auto hasSsid = [&](const qx::sim::ScriptedApConfig& ap) { return ap.ssid == options.connect.ssid; };
        // With no access point of that name there would be nothing to join, so the run is refused
        // up front instead of ending as a failed link.
        if (std::none_of(aps->begin(), aps->end(), hasSsid)) {
            std::fprintf(stderr, "qxsim: no --ap has the SSID '%s'\n", options.connect.ssid.c_str());
            return std::nullopt;
        }
    }
    return options;
}

// Prints one member of a JSON object of phases. `first` is shared by the calls for one object and
// tells whether a comma must come before the member.
void PrintPhase(bool& first, const char* name, double seconds) {
    // A negative time marks a phase that was not reached. It is left out and `first` stays as it
    // is: with scan at -1 and auth at 0.5, the object starts with "auth":0.500 and no comma. A
    // time of 0 is printed.
    if (seconds < 0) return;
    std::printf("%s\"%s\":%.3f", first ? "" : ",", name, seconds);
    first = false;
}

// Writes one line per sample, in pieces, because some values are optional: a missing error rate
// shows as a dash, while a missing SNR or best row is left out. An empty list prints nothing.
void PrintRatesText(const std::vector<qxsim::RateSample>& rates) {
    for (const qxsim::RateSample& s : rates) {
        std::printf("      rate at %7.3f s: row %2u, phy 0x%08x %s MCS %u %u MHz%s, PER ", s.seconds, s.row, s.phyWord,
                    s.mode.c_str(), s.mcs, s.bandwidthMhz, s.shortGi ? " short GI" : "");
        if (s.perPercent) std::printf("%u %%", *s.perPercent);
        else std::printf("-");
        if (s.snrDb) std::printf(", SNR %.1f dB", *s.snrDb);
        if (s.bestRow) std::printf(", best goodput row %u", *s.bestRow);
        // Closes the line. The three chain values are printed whatever the number of paths, so the
        // path count has to be read along with them.
        std::printf("; RSSI %d/%d/%d dBm over %u paths, %u frames last second, AGS offset %d dB\n",
                    s.rssiChains[0], s.rssiChains[1], s.rssiChains[2], s.rxPaths, s.lastSecondTx, s.agsRssiOffset);
    }
}

// `lastAmbientChangeS`: where the power loop's settling is counted from (power_settling.h).
void PrintJson(const qxsim::ConnectReport& r, const std::string& problem, double lastAmbientChangeS) {
    // The object is written in pieces on one line. After the opening members, each piece brings
    // its own comma in front, so an optional piece can be left out without breaking the JSON; a
    // new piece should do the same.
    std::printf("{\"chip\":\"%s\",\"security\":\"%s\",", r.chip.c_str(), r.security.c_str());
    // JsonText supplies the quotes itself, hence the bare %s.
    if (!problem.empty()) std::printf("\"problem\":%s,", qxsim::JsonText(problem).c_str());
    std::printf("\"connected\":%s,\"phases\":{", r.connected ? "true" : "false");
    // Starts the comma state of the "phases" object; the six calls below must share it, in the
    // order the phases are to appear.
    bool first = true;
    PrintPhase(first, "scan", r.phases.scan);
    PrintPhase(first, "auth", r.phases.auth);
    PrintPhase(first, "assoc", r.phases.assoc);
    PrintPhase(first, "four_way", r.keyPhases.fourWay);
    PrintPhase(first, "group", r.keyPhases.group);
    PrintPhase(first, "data", r.data);
    std::printf("},\"secured\":%s,\"wapi_port_secured\":%llu,\"ap_rejected\":%llu", r.secured ? "true" : "false",
                static_cast<unsigned long long>(r.wapiSecuredEvents), static_cast<unsigned long long>(r.apRejected));
    // Left out when the host neither added keys nor saw a stray completion. Stray completions
    // alone are enough to print the piece, with an empty "add_keys" list.
    if (!r.addKeys.empty() || r.strayCompletions != 0) {
        std::printf(",\"add_keys\":[");
        for (size_t i = 0; i < r.addKeys.size(); ++i) {
            const qxsim::AddKeyReport& k = r.addKeys[i];
            std::printf("%s{\"pairwise\":%s,\"index\":%u,\"status\":\"0x%08x\",\"pended\":%s,\"completions\":%u}",
                        i == 0 ? "" : ",", k.pairwise ? "true" : "false", k.index, k.status, k.pended ? "true" : "false",
                        k.completions);
        }
        std::printf("],\"stray_completions\":%u", r.strayCompletions);
    }
    // No comma is written here, so PrintRatesJson has to start with one, as must the text from
    // LedsJson further down.
    if (!r.rates.empty()) qxsim::PrintRatesJson(r.rates);
    // An array even though a connect run has a single adapter: it holds one entry for this chip.
    std::printf(",\"timeline\":[");
    qxsim::PrintTimelineAdapterJson(r.chip, r.board, r.timeline);
    std::printf("]");
    std::printf("%s", qxsim::LedsJson(r.leds).c_str());
    // Present only when the statistics were obtained. `at` is the virtual time of the query, so
    // the counters can be set against the timeline.
    if (r.statistics) {
        const qxsim::WlanStatisticsReport& st = *r.statistics;
        std::printf(",\"statistics\":{\"at\":%.6f,\"retry\":%llu,\"multiple_retry\":%llu,\"failed\":%llu,"
                    "\"ack_failure\":%llu,\"received_fragments\":%llu}",
                    st.at, static_cast<unsigned long long>(st.retry), static_cast<unsigned long long>(st.multipleRetry),
                    static_cast<unsigned long long>(st.failed), static_cast<unsigned long long>(st.ackFailure),
                    static_cast<unsigned long long>(st.receivedFragments));
    }
    // The casts give each argument the exact type its conversion names, since a 64-bit integer
    // type differs between platforms and printf cannot check. Arguments must stay in the order of
    // the format. The strings behind the c_str() calls are temporaries that live until the end of
    // this statement, long enough for printf.
    std::printf(",\"tx_frames\":%llu,\"rx_frames\":%llu,\"tx_bytes\":%llu,\"rx_bytes\":%llu,\"lost\":%llu,"
                "\"lost_receiver_off\":%llu,\"duplicated\":%llu,\"media_connect\":%llu,\"media_disconnect\":%llu,"
                "\"virtual_seconds\":%.3f,"
                "\"wall_seconds\":%.3f,\"leaked_bytes\":%lld,\"threads_left\":%d,\"rx_dropped\":%s,"
                "\"frames_injected\":%llu,\"other_frames\":%s",
                static_cast<unsigned long long>(r.counts.sent), static_cast<unsigned long long>(r.counts.received),
                static_cast<unsigned long long>(r.txBytes), static_cast<unsigned long long>(r.counts.bytes),
                static_cast<unsigned long long>(r.counts.lost), static_cast<unsigned long long>(r.lostReceiverOff),
                static_cast<unsigned long long>(r.counts.duplicated), static_cast<unsigned long long>(r.mediaConnect),
                static_cast<unsigned long long>(r.mediaDisconnect),
                r.virtualSeconds, r.wallSeconds, static_cast<long long>(r.leakedBytes), r.threadsLeft,
                qxsim::RxDroppedJson(r.rxDropped).c_str(), static_cast<unsigned long long>(r.framesInjected),
                qxsim::HostFramesJson(r.otherFrames).c_str());
    // Appears only when --fault asked for a reset. "fired" tells a reset that took place from one
    // whose time did not come before the run ended.
    if (r.fault)
        std::printf(",\"fault\":{\"kind\":\"reset\",\"at\":%.6f,\"fired\":%s,\"device_commands\":%llu}", r.fault->at,
                    r.fault->fired ? "true" : "false", static_cast<unsigned long long>(r.fault->deviceCommands));
    // Derived here from the timeline and not stored in the report. The count starts at the last
    // change of the ambient, because the power loop has to settle again after each change.
    const qxsim::PowerSettling settling = qxsim::PowerSettlingOf(qxsim::PowerSamplesOf(r.timeline), lastAmbientChangeS);
    qxsim::PrintOptionalNumber(",\"settled_after_s\":", settling.settledAfterS);
    qxsim::PrintOptionalNumber(",\"max_error_db\":", settling.maxErrorDb);
    // The last pieces: the MLME buffers, and then the power table, whose text brings its own comma
    // like the LEDs. The newline that ends this chip's JSON line comes only here.
    std::printf(",\"mlme_pool\":{\"total\":%u,\"in_use\":%u,\"free\":%u,\"distinct\":%u}", r.mlmePool.total,
                r.mlmePool.inUse, r.mlmePool.free, r.mlmePool.distinct);
    // The power-limit configuration initialise ended with.
    std::printf("%s}\n", qxsim::PowerTableJson(r.powerTable).c_str());
}

// The readable counterpart of PrintJson. It gives the main figures and leaves the timeline, the
// LEDs, the statistics and the key installs to the JSON form.
void PrintText(const qxsim::ConnectReport& r, const std::string& problem) {
    // A failed initialise is named before the link state, as the link was not tried then. The
    // verdict comes from the report itself, so a line may say "FAIL" and "connected", for instance
    // when frames were lost.
    std::printf("%-5s %s  %s, %s\n", r.chip.c_str(), r.failed ? "FAIL" : "ok  ", r.security.c_str(),
                !r.initialized ? "initialise failed" : r.connected ? "connected" : "not connected");
    if (!problem.empty()) std::printf("      %s\n", problem.c_str());
    // Unlike the JSON form, a phase that was not reached is shown with its negative time, so the
    // columns stay in place.
    std::printf("      phases (virtual s): scan %.3f, auth %.3f, assoc %.3f, data %.3f (-1: not reached)\n",
                r.phases.scan, r.phases.auth, r.phases.assoc, r.data);
    // Printed when at least one key phase was reached; the other one may then show as negative.
    if (r.keyPhases.fourWay >= 0 || r.keyPhases.group >= 0)
        std::printf("      key phases (virtual s): 4-way %.3f, group %.3f\n", r.keyPhases.fourWay, r.keyPhases.group);
    if (r.wapiSecuredEvents != 0) std::printf("      WAPI port secured %llu times\n", static_cast<unsigned long long>(r.wapiSecuredEvents));
    std::printf("      sent %llu, received %llu, lost %llu (%llu with the receiver off), duplicated %llu; media connect %llu,"
                " disconnect %llu\n",
                static_cast<unsigned long long>(r.counts.sent), static_cast<unsigned long long>(r.counts.received),
                static_cast<unsigned long long>(r.counts.lost), static_cast<unsigned long long>(r.lostReceiverOff),
                static_cast<unsigned long long>(r.counts.duplicated), static_cast<unsigned long long>(r.mediaConnect),
                static_cast<unsigned long long>(r.mediaDisconnect));
    // Gives only the number of other frames to the host; their contents are in the JSON form.
    std::printf("      dropped: %s; %zu other frames to the host, %llu frames injected\n",
                qxsim::RxDroppedText(r.rxDropped).c_str(), r.otherFrames.size(),
                static_cast<unsigned long long>(r.framesInjected));
    // Prints nothing here unless rate reporting was on.
    PrintRatesText(r.rates);
    std::printf("      %.3f virtual s, %.3f wall s, leaked %lld bytes, %d threads left\n", r.virtualSeconds,
                r.wallSeconds, static_cast<long long>(r.leakedBytes), r.threadsLeft);
}

// Formats the six bytes as lower-case hex with colons.
std::string AddressText(const qxsim::Address& a) {
    // Six pairs of digits and five colons make 17 characters, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

// Writes one JSON line for an ad hoc run: first the stations, then the traffic and key phases
// between them. "adhoc" holds the number of stations, which also tells such a line from that of an
// access point run.
void PrintAdhocJson(const qxsim::AdhocReport& r, const std::string& problem) {
    std::printf("{\"chip\":\"%s\",\"security\":\"%s\",", r.chip.c_str(), r.security.c_str());
    if (!problem.empty()) std::printf("\"problem\":%s,", qxsim::JsonText(problem).c_str());
    std::printf("\"adhoc\":%zu,\"stations\":[", r.stations.size());
    for (size_t i = 0; i < r.stations.size(); ++i) {
        const qxsim::AdhocStationReport& s = r.stations[i];
        std::printf("%s{\"address\":\"%s\",\"linked\":%s,\"secured\":%s,\"media_connect\":%llu,"
                    "\"wapi_port_secured\":%llu}",
                    i == 0 ? "" : ",", AddressText(s.address).c_str(), s.linked ? "true" : "false",
                    s.secured ? "true" : "false", static_cast<unsigned long long>(s.mediaConnect),
                    static_cast<unsigned long long>(s.wapiSecuredEvents));
    }
    std::printf("],\"pairs\":[");
    // A pair has a direction, so two stations appear as two entries; with each station sending to
    // each other one, four stations give twelve.
    for (size_t i = 0; i < r.pairs.size(); ++i) {
        const qxsim::AdhocPairReport& p = r.pairs[i];
        std::printf("%s{\"from\":%u,\"to\":%u,\"phases\":{", i == 0 ? "" : ",", p.from, p.to);
        // Each pair has its own "phases" object, so the comma state starts afresh for each.
        bool first = true;
        // The unicast and multicast key phases go out under the same member names as in PrintJson,
        // so a reader of either line finds them alike.
        PrintPhase(first, "four_way", p.phases.unicast);
        PrintPhase(first, "group", p.phases.multicast);
        std::printf("},\"tx_frames\":%llu,\"rx_frames\":%llu,\"lost\":%llu,\"duplicated\":%llu,"
                    "\"unicast_pn\":\"%s\"}",
                    static_cast<unsigned long long>(p.counts.sent), static_cast<unsigned long long>(p.counts.received),
                    static_cast<unsigned long long>(p.counts.lost), static_cast<unsigned long long>(p.counts.duplicated),
                    qxsim::PnParityName(p.unicastPn));
    }
    // Here the verdict is a member of its own, whereas PrintJson shows a failure by the presence
    // of "problem".
    std::printf("],\"failed\":%s,\"virtual_seconds\":%.3f,\"wall_seconds\":%.3f,\"leaked_bytes\":%lld,"
                "\"threads_left\":%d}\n",
                r.failed ? "true" : "false", r.virtualSeconds, r.wallSeconds, static_cast<long long>(r.leakedBytes),
                r.threadsLeft);
}

// The readable form of the same report. A key phase that was not reached appears as a negative
// time instead of being left out, and the lost and duplicated counts are given in the JSON form
// only.
void PrintAdhocText(const qxsim::AdhocReport& r, const std::string& problem) {
    std::printf("%-5s %s  %s, ad hoc with %zu stations\n", r.chip.c_str(), r.failed ? "FAIL" : "ok  ", r.security.c_str(),
                r.stations.size());
    if (!problem.empty()) std::printf("      %s\n", problem.c_str());
    for (const qxsim::AdhocStationReport& s : r.stations)
        std::printf("      %s: %s, %s; media connect %llu, WAPI port secured %llu\n", AddressText(s.address).c_str(),
                    s.linked ? "linked" : "not linked", s.secured ? "secured" : "not secured",
                    static_cast<unsigned long long>(s.mediaConnect), static_cast<unsigned long long>(s.wapiSecuredEvents));
    for (const qxsim::AdhocPairReport& p : r.pairs)
        std::printf("      %u -> %u: key phases 4-way %.3f, group %.3f; sent %llu, received %llu; unicast PN %s\n",
                    p.from, p.to, p.phases.unicast, p.phases.multicast, static_cast<unsigned long long>(p.counts.sent),
                    static_cast<unsigned long long>(p.counts.received), qxsim::PnParityName(p.unicastPn));
    std::printf("      %.3f virtual s, %.3f wall s, leaked %lld bytes, %d threads left\n", r.virtualSeconds,
                r.wallSeconds, static_cast<long long>(r.leakedBytes), r.threadsLeft);
}

// Picks from the connect options those that an ad hoc run uses. A new option that ad hoc stations
// are to follow must be copied here too; one that they cannot follow is best refused in
// ParseOptions.
qxsim::AdhocOptions AdhocOptionsOf(const ConnectVerbOptions& o) {
    qxsim::AdhocOptions a;
    a.ssid = o.connect.ssid;
    a.security = o.connect.security;
    a.passphrase = o.connect.passphrase;
    a.key = o.connect.key;
    a.stations = o.adhocStations;
    // Taken over whole, but for an ad hoc run only the frame count can have been set, as --pps was
    // refused before.
    a.exchange = o.connect.exchange;
    a.seconds = o.connect.seconds;
    return a;
}

}  // namespace

// Returns 0 when each chip passed, 1 when a run failed or could not be set up, and 2 for a command
// line that does not make sense. The general options, such as --loss, --interferer and
// --inject-pcap, were read before and arrive in `runOptions`.
int RunConnectVerb(int argc, char** argv, const qxsim::RunOptions& runOptions) {
    std::optional<ConnectVerbOptions> options = ParseOptions(argc, argv);
    if (!options) return Usage();
    // These belong to the run as a whole but are needed inside the scenario, so they are copied
    // before the first chip. Without --seed the seed is 0, which keeps such runs alike.
    options->connect.loss = runOptions.loss;
    options->connect.interferers = runOptions.interferers;
    options->connect.seed = runOptions.seed.value_or(0);
    if (!options->usbPcap.empty()) {
        // One writer for the whole verb: it sits in the connect options, which are handed to the
        // run of each chip. It is created before the firmware directory, so a path that cannot be
        // written returns with nothing to remove.
        options->connect.usbPcap = qx::sim::UsbPcapWriter::Create(options->usbPcap);
        if (!options->connect.usbPcap) {
            std::fprintf(stderr, "qxsim: --usb-pcap: cannot write '%s'\n", options->usbPcap.c_str());
            return 2;
        }
    }
    // Checked here and not in ParseOptions, because the name of the capture is in `runOptions`,
    // which that function does not see.
    if (runOptions.injectPcap.empty() && (options->connect.injectAt || options->connect.injectPasses != 0)) {
        std::fprintf(stderr, "qxsim: --inject-at and --inject-passes go with --inject-pcap\n");
        return 2;
    }
    // The other check that needs both sets of options. Like the one above it prints a single
    // message without the usage text.
    if (!runOptions.injectPcap.empty() && options->adhocStations != 0) {
        std::fprintf(stderr, "qxsim: --adhoc plays no capture: --inject-pcap does not apply\n");
        return 2;
    }
    namespace fs = std::filesystem;
    // A temporary directory tree shared by all the chips. From here on each way out of the
    // function has to remove it, as the failed air session below does.
    const std::optional<fs::path> made = qxsim::MakeFirmwareRoot();
    if (!made) return 1;
    const fs::path root = *made;
    // Opened once and passed to each run, so the chips share one air session, and the calibrations
    // and gates printed at the end cover all of them.
    std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(runOptions);
    if (!air) {
        fs::remove_all(root);
        return 1;
    }
    // Only --pps max makes frames hold the air for their airtime. Set before the loop, so that it
    // applies to each chip alike.
    air->Air().LimitByAirtime(options->saturate);
    // Gathers the verdicts: a failed chip does not end the loop, and the later ones still run and
    // report.
    bool anyFailed = false;
    for (const ChipModel* model : options->chips) {
        // The number of stations picks the scenario. Both branches do the same steps: run, note
        // the verdict, name the problem, print, flush.
        if (options->adhocStations != 0) {
            const qxsim::AdhocReport report =
                qxsim::RunAdhoc(*model, AdhocOptionsOf(*options), (root / "firmware").string(), *air);
            anyFailed = anyFailed || report.failed;
            const std::string problem = qxsim::AdhocProblem(report);
            // The problem goes to stderr in either output form and is also part of the report on
            // stdout, so a script that keeps only one of the two streams still gets the reason.
            if (!problem.empty()) std::fprintf(stderr, "qxsim: %s: %s\n", report.chip.c_str(), problem.c_str());
            if (options->json) PrintAdhocJson(report, problem);
            else PrintAdhocText(report, problem);
            // Pushes out each report as it is finished, so that results already obtained are not
            // held in the buffer while the next chip runs, and stay in step with stderr when both
            // go to one place.
            std::fflush(stdout);
            continue;
        }
        const qxsim::ConnectReport report = qxsim::RunConnect(*model, options->connect, (root / "firmware").string(), *air);
        anyFailed = anyFailed || report.failed;
        // Needs the options as well as the report, because what counts as a failure depends on
        // what was asked for: lost frames, for example, are expected with --loss.
        const std::string problem = qxsim::ConnectProblem(report, options->connect);
        if (!problem.empty()) std::fprintf(stderr, "qxsim: %s: %s\n", report.chip.c_str(), problem.c_str());
        // Only the JSON form reports how the transmit power settled, so only it needs the time of
        // the last ambient change.
        if (options->json) PrintJson(report, problem, qxsim::LastAmbientChange(runOptions.ambient));
        else PrintText(report, problem);
        std::fflush(stdout);
    }
    air->Flush();
    // With --json these lines follow those of the chips and describe the whole session, so a
    // reader must tell the lines apart by their members and not by their number.
    if (options->json) air->PrintCalibrations();
    if (options->json) air->PrintEdccaGates();
    // Comes after the last run, because each run is given the firmware path below this directory.
    fs::remove_all(root);
    qxsim::PrintRunSummary(options->json);
    return anyFailed ? 1 : 0;
}
