/*
 * Turns a failed run's report into one sentence that says what went wrong. Each of the three entry
 * points returns an empty text unless the report is marked failed, then tests it in a fixed order,
 * set-up and link before leftovers and frame counts, so that an early failure is named instead of
 * its consequences. The helpers at the top hold the wording for links, losses and leftovers. The
 * last return of each entry point is reached by elimination, so a new cause of failure needs its
 * own test above it.
 */
#include "tools/qxsim/run_problem.h"

#include "tools/qxsim/xtal_option.h"

namespace qxsim {
namespace {

std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What a run left behind or got wrong, whatever its verb; empty when nothing.
std::string LeftoverProblem(int64_t leakedBytes, int threadsLeft, uint64_t corrupted) {
    if (leakedBytes != 0) return std::to_string(leakedBytes) + " bytes of pool memory left allocated";
    if (threadsLeft != 0) return Count(static_cast<uint64_t>(threadsLeft), "thread", "threads") + " left running";
    if (corrupted != 0) return Count(corrupted, "frame", "frames") + " came back with wrong bytes";
    return "";
}

// `lostReceiverOff`: frames the station missed with its receiver off, which are its own loss.
std::string LossProblem(const ExchangeCounts& counts, uint64_t lostReceiverOff) {
    // Compared before subtracting because the difference is unsigned and would wrap. With 5 frames
    // lost and 3 of them missed with the receiver off, 2 are reported.
    if (counts.lost > lostReceiverOff)
        return Count(counts.lost - lostReceiverOff, "frame", "frames") + " lost without --loss";
    if (counts.duplicated != 0) return Count(counts.duplicated, "frame", "frames") + " came back twice";
    return "";
}

// The phase a link that did not come up stopped in: the scan ends in the first
// authentication attempt, authentication in the association request.
std::string LinkProblem(const LinkPhases& phases, const std::string& ssid) {
    // A negative phase is one that was not reached, so the first negative one tells where the link
    // stopped.
    if (phases.scan < 0) return "no link: the SSID '" + ssid + "' was not found (no authentication was tried)";
    if (phases.auth < 0) return "no link: the authentication with '" + ssid + "' did not complete";
    if (phases.assoc < 0) return "no link: the association with '" + ssid + "' did not complete";
    return "no link: no media connect after the association";
}

}  // namespace

std::string ConnectProblem(const ConnectReport& r, const ConnectOptions& o) {
    if (!r.failed) return "";
    if (!r.initialized) return "initialise failed";
    if (!r.connected) return LinkProblem(r.phases, o.ssid);
    if (HasDriverKeyExchange(o.security) && !r.secured)
        return std::string("the ") + LinkSecurityName(o.security) + " key exchange did not secure the port";
    // Each cycle is a link of its own and needs its own secured event: 2 events in 3 cycles are a
    // problem.
    if (o.security == LinkSecurity::WapiPsk && r.wapiSecuredEvents < o.cycles)
        return "the WAPI port was secured " + std::to_string(r.wapiSecuredEvents) + " times in " +
               std::to_string(o.cycles) + " links";
    for (const AddKeyReport& k : r.addKeys) {
        if (k.status != 0) return "an ADD_KEY failed with status " + std::to_string(k.status);
        // A pended request must be completed exactly once; one that did not pend must have no
        // completion.
        if (k.completions != (k.pended ? 1u : 0u))
            return "an ADD_KEY was completed " + std::to_string(k.completions) + " times";
    }
    if (r.strayCompletions != 0) return Count(r.strayCompletions, "completion", "completions") + " of no ADD_KEY";
    if (std::string p = LeftoverProblem(r.leakedBytes, r.threadsLeft, r.counts.corrupted); !p.empty()) return p;
    // Tested before Recovered(), so that a fault that never came is not reported as a failed
    // recovery.
    if (r.fault && !r.fault->fired) return "the reset fault did not come before the run ended";
    if (r.fault && !r.fault->Recovered()) return "the reset fault brought no device recovery";
    if (r.xtalUnsettled)
        return "the crystal trim still moved in the last " + std::to_string(XTAL_SETTLED_SECONDS) + " linked seconds";
    // Equal sums are not enough: with 10 buffers, 6 in use and 4 free but only 9 distinct, one
    // buffer is listed twice and another is on no list.
    if (!r.mlmePool.Balanced())
        return "the MLME buffer pool does not balance: " + std::to_string(r.mlmePool.inUse) + " in use, " +
               std::to_string(r.mlmePool.free) + " free, " + std::to_string(r.mlmePool.distinct) + " distinct of " +
               std::to_string(r.mlmePool.total);
    // Widened before multiplying so that the product is formed in 64 bits; 100 frames in each of 3
    // cycles make 300.
    const uint64_t expected = uint64_t(o.exchange.frames) * o.cycles;
    // A run with forMs set has no frame count to meet.
    if (o.exchange.forMs == 0 && r.counts.sent != expected)
        return "sent " + std::to_string(r.counts.sent) + " of " + std::to_string(expected) + " frames";
    const bool lossInjected = o.loss > 0 || !o.snrProfile.empty();
    // With injected loss, lost or doubled frames do not name the problem. Without it, a rejection
    // explains lost frames, and under WAPI it is reported even when none was lost.
    if (!lossInjected) {
        // Frames the access point could not open are lost too: the rejection is the reason.
        if (r.apRejected != 0 && (r.counts.lost != 0 || o.security == LinkSecurity::WapiPsk))
            return "the access point rejected " + Count(r.apRejected, "station frame", "station frames") +
                   " (undecryptable, replayed or failing their MIC)";
        if (std::string p = LossProblem(r.counts, r.lostReceiverOff); !p.empty()) return p;
    }
    return "the disconnect or a frame's send did not complete";
}

std::string AdhocProblem(const AdhocReport& r) {
    if (!r.failed) return "";
    for (size_t i = 0; i < r.stations.size(); ++i) {
        const AdhocStationReport& s = r.stations[i];
        const std::string who = "station " + std::to_string(i);
        if (!s.initialized) return who + ": initialise failed";
        if (!s.linked) return who + ": no ad hoc link";
        if (r.security == LinkSecurityName(LinkSecurity::WapiPsk) && !s.secured) return who + ": the WAPI port was not secured";
        if (s.malformedWapiEvents != 0) return who + ": malformed WAPI status indications";
    }
    // Passes 0 for corrupted frames because they are reported below with the pair they belong to.
    if (std::string p = LeftoverProblem(r.leakedBytes, r.threadsLeft, 0); !p.empty()) return p;
    for (const AdhocPairReport& p : r.pairs) {
        const std::string pair = std::to_string(p.from) + " -> " + std::to_string(p.to) + ": ";
        if (p.counts.corrupted != 0) return pair + Count(p.counts.corrupted, "frame", "frames") + " came back with wrong bytes";
        // No receiver-off allowance here, so even a single lost frame is reported.
        if (std::string loss = LossProblem(p.counts, 0); !loss.empty()) return pair + loss;
    }
    return "a key exchange was not seen or the unicast packet numbers were not of opposite parity";
}

std::string TrafficProblem(const TrafficReport& r, const TrafficOptions& o) {
    if (!r.failed) return "";
    if (!r.initialized) return "initialise failed";
    // Nothing sent is taken as a missing link, ahead of the count test below that would only say
    // "sent 0".
    if (r.sent == 0) return "no link to the access point: no frame was sent";
    if (std::string p = LeftoverProblem(r.leakedBytes, r.threadsLeft, r.corrupted); !p.empty()) return p;
    if (r.sent != o.frames) return "sent " + std::to_string(r.sent) + " of " + std::to_string(o.frames) + " frames";
    if (o.loss == 0) {
        if (r.lost != 0) return Count(r.lost, "frame", "frames") + " lost without --loss";
        if (r.duplicated != 0) return Count(r.duplicated, "frame", "frames") + " came back twice";
    }
    return "the disconnect or a frame's send did not complete";
}

}  // namespace qxsim
