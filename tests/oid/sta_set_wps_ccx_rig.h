// Rig of the WPS and client-extension set-request tests: the connection-request rig, with
// requests made through the whole station set handler (its common exit included).
#pragma once

#include "driver/oid/oid_front.h"
#include "driver/oid/sta_set_wps_ccx.h"
#include "tests/oid/sta_set_connect_rig.h"

namespace wps_ccx_test {

using sta_set_test::Bytes;

class WpsCcxRig : public sta_set_test::SetRig {
public:
    // At dispatch level, as NDIS calls the set handler; exactly the bytes given.
    NDIS_STATUS SetSta(ULONG oid, const Bytes& buffer) {
        Bytes exact(buffer);
        bytesRead = 0xDEAD;
        bytesNeeded = 0xDEAD;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const NDIS_STATUS status = STASetInformation(pAd(), oid, exact.empty() ? nullptr : exact.data(),
                                                     ULONG(exact.size()), &bytesRead, &bytesNeeded);
        KeLowerIrql(old);
        return status;
    }
    // LED states posted for the command thread, in order (other commands are dropped).
    std::vector<UCHAR> LedStates(const std::vector<sta_set_test::Posted>& commands) {
        std::vector<UCHAR> states;
        for (const auto& c : commands)
            if (c.Code == INTCMD_SET_LED && c.Arg.size() == 1) states.push_back(c.Arg[0]);
        return states;
    }
};

}  // namespace wps_ccx_test
