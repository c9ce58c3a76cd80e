// A rig for the registry and configuration-default tests: an adapter context bound to a
// simulated chip (through usbdev::DeviceAdapter), whose driver-instance record holds the
// string slots and whose NDIS record holds the registry key.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "driver/include/adapter.h"
#include "driver/lifecycle/registry_params.h"
#include "driver/lifecycle/user_config.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/usb_device_adapter.h"

namespace regtest {

class RegistryRig {
public:
    explicit RegistryRig(const char* model = "C3D1") : device_(model) {
        QXMPAdapter* pAd = device_.get();
        // What the USB set-up records for a high-speed device with seven pipes.
        pAd->Usb.Device.NumberOfPipes = 7;
        pAd->Usb.Device.BulkInMaxPacketSize = 512;
        pAd->Usb.Device.UsbVersionClass = 2;
    }

    QXMPAdapter* ad() { return device_.get(); }
    QXMPAdapter* operator->() { return device_.get(); }
    qx::sim::SimUsbDevice& device() { return device_.device(); }
    qx::platform::ndis::MiniportAdapter& host() { return device_.rig().Ndis(); }
    qx::platform::ndis::RegistryStore& registry() { return host().Registry(); }
    NDIS_HANDLE context() { return host().WrapperConfigurationContext(); }
    QXDriverInstance& driver() { return *device_.rig().Driver(); }

    // Loads the registry text (which must be well formed).
    void Load(const std::string& text) {
        auto result = registry().LoadText(text);
        ASSERT_TRUE(result.ok) << (result.errors.empty() ? "" : result.errors[0]);
    }
    // The start-up order: configuration defaults, then the registry.
    NDIS_STATUS Read(const std::string& text = "") {
        Load(text);
        UserCfgInit(ad());
        return NICReadRegParameters(ad(), context());
    }

private:
    usbdev::DeviceAdapter device_;
};

inline std::string Text(const UCHAR* bytes, size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace regtest
