// The scripted access point's service to stations (802.11 clause 11, written from the
// standard): authentication, association, deauthentication and disassociation, and the
// distribution system that returns each data frame as its destination would.
#include <algorithm>

#include "sim/device/wep_codec.h"
#include "sim/peers/eapol_key_frame.h"
#include "sim/peers/scripted_ap.h"
#include "sim/peers/scripted_ap_frames.h"

namespace qx::sim {
namespace {

using namespace ap_frames;

// Frame control, first byte: type (bits 2-3) and subtype (bits 4-7); second byte: flags.
constexpr uint8_t TYPE_MASK = 0x0C;
constexpr uint8_t TYPE_MANAGEMENT = 0x00;
constexpr uint8_t TYPE_DATA = 0x08;
constexpr uint8_t SUBTYPE_SHIFT = 4;
constexpr uint8_t SUBTYPE_ASSOC_REQUEST = 0;
constexpr uint8_t SUBTYPE_ASSOC_RESPONSE = 1;
constexpr uint8_t SUBTYPE_REASSOC_REQUEST = 2;
constexpr uint8_t SUBTYPE_REASSOC_RESPONSE = 3;
constexpr uint8_t SUBTYPE_DISASSOCIATION = 10;
constexpr uint8_t SUBTYPE_AUTHENTICATION = 11;
constexpr uint8_t SUBTYPE_DEAUTHENTICATION = 12;
constexpr uint8_t SUBTYPE_ACTION = 13;
constexpr uint8_t DATA_SUBTYPE_NO_BODY = 0x4;   // Null and QoS Null
constexpr uint8_t DATA_SUBTYPE_QOS = 0x8;
constexpr uint8_t FLAG_TO_DS = 0x01;
constexpr uint8_t FLAG_FROM_DS = 0x02;
constexpr uint8_t FLAG_PROTECTED = 0x40;
constexpr uint8_t FLAG_ORDER = 0x80;

constexpr size_t HEADER_LEN = 24;
constexpr size_t QOS_CONTROL_LEN = 2;
constexpr size_t ADDR1 = 4;
constexpr size_t ADDR2 = 10;
constexpr size_t ADDR3 = 16;
constexpr uint8_t GROUP_BIT = 0x01;

// Authentication body: algorithm, transaction sequence number, status; the challenge text
// element in frames 2 and 3 of shared key.
constexpr uint16_t ALGORITHM_OPEN = 0;
constexpr uint16_t ALGORITHM_SHARED = 1;
constexpr size_t AUTH_FIXED_LEN = 6;
constexpr uint8_t EID_SSID = 0;
constexpr uint8_t EID_CHALLENGE = 16;
constexpr uint8_t EID_TIMEOUT_INTERVAL = 56;
constexpr uint8_t TIMEOUT_ASSOCIATION_COMEBACK = 3;
constexpr size_t CHALLENGE_LEN = 128;

// Status and reason codes (802.11 9.4.1.7, 9.4.1.9).
constexpr uint16_t STATUS_SUCCESS = 0;
constexpr uint16_t STATUS_FAILURE = 1;
constexpr uint16_t STATUS_UNSUPPORTED_ALGORITHM = 13;
constexpr uint16_t STATUS_OUT_OF_SEQUENCE = 14;
constexpr uint16_t STATUS_CHALLENGE_FAILURE = 15;
constexpr uint16_t STATUS_REFUSED_TEMPORARILY = 30;
constexpr uint16_t REASON_CLASS2_FROM_UNAUTHENTICATED = 6;
constexpr uint16_t REASON_CLASS3_FROM_UNASSOCIATED = 7;

// Association request body: capability, listen interval (reassociation: the current AP's
// address too), then elements. Response: capability, status, AID with bits 14-15 set.
constexpr size_t ASSOC_FIXED_LEN = 4;
constexpr size_t REASSOC_FIXED_LEN = 10;
constexpr uint16_t AID_MARK = 0xC000;

// Retries of the management frames to a station (a lossy air must not end an association for
// want of them).
constexpr uint8_t SERVICE_RETRIES = 15;

uint16_t Le16(const std::vector<uint8_t>& f, size_t at) { return static_cast<uint16_t>(f[at] | f[at + 1] << 8); }

AirAddress AddressAt(const std::vector<uint8_t>& f, size_t at) {
    AirAddress a;
    std::copy_n(f.begin() + static_cast<long>(at), a.size(), a.begin());
    return a;
}

uint8_t TypeOf(const std::vector<uint8_t>& f) { return f[0] & TYPE_MASK; }
uint8_t SubtypeOf(const std::vector<uint8_t>& f) { return f[0] >> SUBTYPE_SHIFT; }
uint8_t ManagementByte(uint8_t subtype) { return static_cast<uint8_t>(TYPE_MANAGEMENT | subtype << SUBTYPE_SHIFT); }

// The SSID element of a request's elements, or nothing.
std::optional<std::string> SsidOf(const std::vector<uint8_t>& f, size_t elements) {
    for (size_t at = elements; at + 2 <= f.size() && at + 2 + f[at + 1] <= f.size(); at += 2 + f[at + 1])
        if (f[at] == EID_SSID) return std::string(f.begin() + static_cast<long>(at + 2), f.begin() + static_cast<long>(at + 2 + f[at + 1]));
    return std::nullopt;
}

bool HasWmmElement(const std::vector<uint8_t>& f, size_t elements) {
    for (size_t at = elements; at + 2 <= f.size() && at + 2 + f[at + 1] <= f.size(); at += 2 + f[at + 1])
        if (IsWmmElement(f.data() + at, 2 + f[at + 1])) return true;
    return false;
}

}  // namespace

ApStation ScriptedAp::Station(const AirAddress& station) {
    qx::platform::MutexLock lock(mutex_);
    const auto it = stations_.find(station);
    return it == stations_.end() ? ApStation{} : it->second;
}

ApStationState ScriptedAp::StationStateOf(const AirAddress& station) {
    qx::platform::MutexLock lock(mutex_);
    const auto it = stations_.find(station);
    return it == stations_.end() ? ApStationState::Unknown : it->second.state;
}

void ScriptedAp::Deauthenticate(const AirAddress& station, uint16_t reason) {
    Farewell(station, SUBTYPE_DEAUTHENTICATION, reason);
}

void ScriptedAp::Disassociate(const AirAddress& station, uint16_t reason) {
    Farewell(station, SUBTYPE_DISASSOCIATION, reason);
}

void ScriptedAp::Farewell(const AirAddress& station, uint8_t subtype, uint16_t reason) {
    {
        qx::platform::MutexLock lock(mutex_);
        if (subtype == SUBTYPE_DEAUTHENTICATION) {
            stations_.erase(station);
            links_.erase(station);
            wapiLinks_.erase(station);
            ++counts_.deauthenticationsSent;
        } else {
            const auto it = stations_.find(station);
            if (it != stations_.end() && it->second.state == ApStationState::Associated) {
                it->second.state = ApStationState::Authenticated;
                it->second.aid = 0;
            }
            links_.erase(station);
            wapiLinks_.erase(station);
            ++counts_.disassociationsSent;
        }
    }
    Bytes f = Header(ManagementByte(subtype), station, config_.bssid);
    PutLe16(f, reason);
    Send(std::move(f), true, SERVICE_RETRIES);
}

std::array<uint8_t, 3> ScriptedAp::NextIv() {
    // A linear congruential step (Knuth's MMIX constants): repeatable under the seed.
    random_ = random_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return {static_cast<uint8_t>(random_ >> 40), static_cast<uint8_t>(random_ >> 48), static_cast<uint8_t>(random_ >> 56)};
}

void ScriptedAp::Serve(const std::vector<uint8_t>& frame) {
    if (retries_.IsRepeat(frame)) return;
    NotePowerManagement(frame);
    const AirAddress from = AddressAt(frame, ADDR2);
    if (TypeOf(frame) == TYPE_DATA) {
        Bridge(frame);
        return;
    }
    if (TypeOf(frame) != TYPE_MANAGEMENT) return;
    // Under PMF robust frames come protected: opened here, or dropped.
    const std::optional<Bytes> opened = ServeProtected(frame);
    if (!opened) return;
    switch (SubtypeOf(*opened)) {
        case SUBTYPE_AUTHENTICATION: Authenticate(frame); break;
        case SUBTYPE_ASSOC_REQUEST: Associate(frame, false); break;
        case SUBTYPE_REASSOC_REQUEST: Associate(frame, true); break;
        case SUBTYPE_DEAUTHENTICATION: {
            ForgetKeys(from);
            qx::platform::MutexLock lock(mutex_);
            stations_.erase(from);
            ++counts_.deauthenticationsHeard;
            break;
        }
        case SUBTYPE_DISASSOCIATION: {
            ForgetKeys(from);
            qx::platform::MutexLock lock(mutex_);
            const auto it = stations_.find(from);
            if (it != stations_.end() && it->second.state == ApStationState::Associated) {
                it->second.state = ApStationState::Authenticated;
                it->second.aid = 0;
            }
            ++counts_.disassociationsHeard;
            break;
        }
        case SUBTYPE_ACTION: HandleSaQuery(from, *opened); break;
        default: break;
    }
}

void ScriptedAp::Authenticate(const std::vector<uint8_t>& frame) {
    const AirAddress station = AddressAt(frame, ADDR2);
    Bytes body(frame.begin() + HEADER_LEN, frame.end());
    const bool sealed = (frame[1] & FLAG_PROTECTED) != 0;
    bool opened = true;
    if (sealed) {
        // Frame 3 of shared key: the body is WEP-protected under the network's key.
        const std::optional<Bytes> plain =
            wepKey_.empty() || body.size() < WEP_IV_FIELD_BYTES || WepKeyIdOf(body.data()) != config_.wepKeyIndex
                ? std::nullopt
                : WepOpen(wepKey_, body.data(), body.size());
        opened = plain.has_value();
        if (opened) body = *plain;
    }
    if (opened && body.size() < AUTH_FIXED_LEN) return;
    const uint16_t algorithm = opened ? Le16(body, 0) : ALGORITHM_SHARED;
    const uint16_t sequence = opened ? Le16(body, 2) : 3;

    Bytes answer;
    uint16_t status = STATUS_SUCCESS;
    uint16_t answerSequence = static_cast<uint16_t>(sequence + 1);
    {
        qx::platform::MutexLock lock(mutex_);
        ApStation& s = stations_[station];
        if (s.firstHeard < 0) s.firstHeard = qx::platform::ClockNow();
        const bool openAllowed = config_.authentication != ApAuthentication::Shared;
        const bool sharedAllowed = config_.authentication != ApAuthentication::Open && !wepKey_.empty();
        if (sequence == 1) {
            // A new exchange starts over from state 1 (the first frame's time stays).
            s.state = ApStationState::Unknown;
            s.aid = 0;
            s.challenge.clear();
            s.algorithm = algorithm;
            if (algorithm == ALGORITHM_OPEN && openAllowed) {
                s.state = ApStationState::Authenticated;
            } else if (algorithm == ALGORITHM_SHARED && sharedAllowed) {
                s.challenge.resize(CHALLENGE_LEN);
                for (size_t i = 0; i < CHALLENGE_LEN; i += 3) {
                    const std::array<uint8_t, 3> r = NextIv();
                    for (size_t k = 0; k < 3 && i + k < CHALLENGE_LEN; ++k) s.challenge[i + k] = r[k];
                }
            } else {
                status = STATUS_UNSUPPORTED_ALGORITHM;
            }
        } else if (sequence == 3 && sealed && s.algorithm == ALGORITHM_SHARED && !s.challenge.empty()) {
            const bool match = opened && algorithm == ALGORITHM_SHARED && body.size() == AUTH_FIXED_LEN + 2 + CHALLENGE_LEN &&
                               body[AUTH_FIXED_LEN] == EID_CHALLENGE && body[AUTH_FIXED_LEN + 1] == CHALLENGE_LEN &&
                               std::equal(s.challenge.begin(), s.challenge.end(), body.begin() + AUTH_FIXED_LEN + 2);
            s.challenge.clear();
            if (match) {
                s.state = ApStationState::Authenticated;
                ++counts_.challengesPassed;
            } else {
                status = STATUS_CHALLENGE_FAILURE;
            }
        } else {
            status = STATUS_OUT_OF_SEQUENCE;
            answerSequence = static_cast<uint16_t>(sequence + 1);
        }
        if (status != STATUS_SUCCESS) {
            ++counts_.authenticationsRefused;
            if (s.state != ApStationState::Associated) s.state = ApStationState::Unknown;
        } else if (s.state == ApStationState::Authenticated) {
            ++counts_.authentications;
        }
        answer = Header(ManagementByte(SUBTYPE_AUTHENTICATION), station, config_.bssid);
        PutLe16(answer, algorithm);
        PutLe16(answer, answerSequence);
        PutLe16(answer, status);
        const auto it = stations_.find(station);
        if (status == STATUS_SUCCESS && it != stations_.end() && !it->second.challenge.empty())
            Element(answer, EID_CHALLENGE, it->second.challenge);
    }
    Send(std::move(answer), true, SERVICE_RETRIES);
}

void ScriptedAp::Associate(const std::vector<uint8_t>& frame, bool reassociation) {
    const AirAddress station = AddressAt(frame, ADDR2);
    const size_t elements = HEADER_LEN + (reassociation ? REASSOC_FIXED_LEN : ASSOC_FIXED_LEN);
    if (frame.size() < elements) return;
    uint16_t status = config_.associationStatus;
    uint16_t aid = 0;
    bool authenticated = true;
    {
        qx::platform::MutexLock lock(mutex_);
        const auto it = stations_.find(station);
        authenticated = it != stations_.end() && it->second.state != ApStationState::Unknown;
        if (authenticated) {
            ApStation& s = it->second;
            s.associationRequest = frame;
            s.associationHeard = qx::platform::ClockNow();
            if (status == STATUS_SUCCESS && SsidOf(frame, elements) != config_.ssid) status = STATUS_FAILURE;
            if (status == STATUS_SUCCESS) status = RsnAssociationStatus(frame, elements);
            if (status == STATUS_SUCCESS) {
                if (s.aid == 0) s.aid = nextAid_++;
                aid = s.aid;
                s.state = ApStationState::Associated;
                ++counts_.associations;
            } else {
                if (s.state == ApStationState::Associated) s.state = ApStationState::Authenticated;
                s.aid = 0;
                ++counts_.associationsRefused;
            }
        }
    }
    if (!authenticated) {
        // A class 2 frame from a station that is not authenticated.
        Farewell(station, SUBTYPE_DEAUTHENTICATION, REASON_CLASS2_FROM_UNAUTHENTICATED);
        return;
    }
    Bytes f = Header(ManagementByte(reassociation ? SUBTYPE_REASSOC_RESPONSE : SUBTYPE_ASSOC_RESPONSE), station,
                     config_.bssid);
    PutLe16(f, Capability(config_));
    PutLe16(f, status);
    PutLe16(f, aid == 0 ? 0 : static_cast<uint16_t>(aid | AID_MARK));
    AppendRateElements(config_, f);
    if (status == STATUS_REFUSED_TEMPORARILY && config_.comebackTime != 0) {
        Bytes interval = {TIMEOUT_ASSOCIATION_COMEBACK};
        PutLe32(interval, config_.comebackTime);
        Element(f, EID_TIMEOUT_INTERVAL, interval);
    }
    if (status == STATUS_SUCCESS) {
        AppendHtVhtElements(config_, f);
        if (config_.wmm && HasWmmElement(frame, elements)) AppendWmmParameterElement(f);
    }
    Send(std::move(f), true, SERVICE_RETRIES);
    if (status == STATUS_SUCCESS) StartKeyHandshake(station);
    if (status == STATUS_SUCCESS) StartWai(station);
    if (status == STATUS_SUCCESS) StartBlockAckRequests(station);
}

void ScriptedAp::Bridge(const std::vector<uint8_t>& frame) {
    const AirAddress station = AddressAt(frame, ADDR2);
    const uint8_t subtype = SubtypeOf(frame);
    const size_t header = HEADER_LEN + ((subtype & DATA_SUBTYPE_QOS) ? QOS_CONTROL_LEN : 0) +
                          ((frame[1] & FLAG_ORDER) && (subtype & DATA_SUBTYPE_QOS) ? 4 : 0);
    if (StationStateOf(station) != ApStationState::Associated) {
        // A class 3 frame from a station that is not associated.
        Farewell(station, SUBTYPE_DEAUTHENTICATION, REASON_CLASS3_FROM_UNASSOCIATED);
        return;
    }
    // WAI packets are the station's to the access point itself, whatever their addressing.
    if (config_.security == ApSecurity::WapiPsk && HandleWai(frame, header)) return;
    // Only frames with a body, on their way to the distribution system, to one host.
    if ((frame[1] & (FLAG_TO_DS | FLAG_FROM_DS)) != FLAG_TO_DS || (subtype & DATA_SUBTYPE_NO_BODY) ||
        frame.size() < header || (frame[ADDR3] & GROUP_BIT))
        return;
    // The payload: the frame's body as it came, or what opening it gave.
    std::optional<Bytes> opened;
    if (config_.security == ApSecurity::WapiPsk) {
        // Data only under WPI once the station's exchange is done.
        opened = OpenWapiData(frame, header);
        if (!opened) return;
    } else if ((frame[1] & FLAG_PROTECTED) && wepKey_.empty()) {
        // WPA/WPA2: TKIP or CCMP under the station's PTK (counted there when it fails).
        opened = OpenStationData(frame, header);
        if (!opened) return;
    } else if (frame[1] & FLAG_PROTECTED) {
        if (frame.size() - header >= WEP_IV_FIELD_BYTES)
            opened = WepOpen(wepKey_, frame.data() + header, frame.size() - header);
        if (!opened) {
            qx::platform::MutexLock lock(mutex_);
            ++counts_.undecryptable;
            return;
        }
    }
    const uint8_t* payload = opened ? opened->data() : frame.data() + header;
    const size_t payloadLength = opened ? opened->size() : frame.size() - header;
    if (payloadLength >= eapol::EAPOL_SNAP.size() &&
        std::equal(eapol::EAPOL_SNAP.begin(), eapol::EAPOL_SNAP.end(), payload)) {
        HandleEapol(station, Bytes(payload + eapol::EAPOL_SNAP.size(), payload + payloadLength));
        return;
    }
    if (!(frame[1] & FLAG_PROTECTED) && (HasWpa(config_.security) || HasRsn(config_.security))) {
        // Until its keys are in place a station may send EAPOL only; after, nothing in clear.
        qx::platform::MutexLock lock(mutex_);
        ++counts_.unprotectedDropped;
        return;
    }
    // The destination answers: FromDS to the station, from the BSSID, on behalf of the host
    // (Address 3). QoS control stays; an HT control field does not.
    const size_t kept = HEADER_LEN + ((subtype & DATA_SUBTYPE_QOS) ? QOS_CONTROL_LEN : 0);
    Bytes f;
    f.reserve(kept + payloadLength);
    f.assign(frame.begin(), frame.begin() + static_cast<long>(kept));
    f[0] = frame[0];
    f[1] = FLAG_FROM_DS;
    f[2] = f[3] = 0;
    std::copy(station.begin(), station.end(), f.begin() + ADDR1);
    std::copy(config_.bssid.begin(), config_.bssid.end(), f.begin() + ADDR2);
    f.insert(f.end(), payload, payload + payloadLength);
    std::vector<Bytes> fragments = ForStation(station, std::move(f), kept);
    if (fragments.empty()) return;
    // Counted before it goes: the station may hear the answer, and a test read the count,
    // before this thread runs again.
    {
        qx::platform::MutexLock lock(mutex_);
        ++counts_.bridged;
    }
    SendOrHold(station, std::move(fragments));
}

}  // namespace qx::sim
