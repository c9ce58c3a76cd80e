// Configuration calls: reading and writing the adapter's registry key.
#include <deque>
#include <memory>

#include "platform/kernel/irql.h"
#include "platform/ndis/ndis_internal.h"

using namespace qx::platform::ndis;

namespace {

// One returned parameter record with the storage of its string.
struct ParameterHolder {
    // The driver gets a pointer to this member, and its string buffer points into text. A short
    // string may live inside the string object itself, so a filled holder must not move; hence
    // each one is allocated separately.
    NDIS_CONFIGURATION_PARAMETER parameter{};
    std::u16string text;
};

// What a configuration handle points to. It owns the parameters handed out through it, so they
// share its lifetime.
struct ConfigurationHandle {
    uint32_t magic = detail::MAGIC_CONFIG_HANDLE;
    MiniportAdapter::Impl* adapter = nullptr;
    std::deque<std::unique_ptr<ParameterHolder>> parameters;  // live until the handle closes
};

// Checks the magic before any other field is used. A null or foreign handle is reported under the
// caller's name and gives null.
ConfigurationHandle* ValidHandle(NDIS_HANDLE handle, const char* caller) {
    auto* h = static_cast<ConfigurationHandle*>(handle);
    bool valid = h && h->magic == detail::MAGIC_CONFIG_HANDLE;
    if (!valid) {
        std::string message = std::string(caller) + " with an invalid configuration handle";
        qx::platform::AssertFailed(message.c_str(), __FILE__, __LINE__);
        return nullptr;
    }
    return h;
}

// The longest string whose byte counts fit in a USHORT: 0x7FFE characters are 0xFFFC bytes, or
// 0xFFFE with the terminator. One more character would make the size with terminator 0x10000,
// which wraps to 0.
constexpr size_t kMaxStringChars = 0x7FFE;

}  // namespace

// Creates a handle bound to the adapter that the wrapper context belongs to. On failure the handle
// stays null and the open count is untouched, so there is nothing to close.
void NdisOpenConfiguration(PNDIS_STATUS status, PNDIS_HANDLE configurationHandle,
                           NDIS_HANDLE wrapperConfigurationContext) {
    QX_ASSERT_MAY_BLOCK("NdisOpenConfiguration");
    *configurationHandle = nullptr;
    MiniportAdapter* adapter = AdapterFromConfigurationContext(wrapperConfigurationContext);
    if (!adapter) {
        qx::platform::AssertFailed("NdisOpenConfiguration with an invalid wrapper configuration context",
                                   __FILE__, __LINE__);
        *status = NDIS_STATUS_FAILURE;
        return;
    }
    MiniportAdapter::Impl* impl = adapter->impl();
    {
        qx::platform::MutexLock guard(impl->mutex);
        // A status set through FailOpenConfiguration is returned as it is, before the open is
        // counted.
        if (impl->failOpenConfiguration != NDIS_STATUS_SUCCESS) {
            *status = impl->failOpenConfiguration;
            return;
        }
        ++impl->openConfigurations;
    }
    auto* handle = new ConfigurationHandle;
    handle->adapter = impl;
    *configurationHandle = handle;
    *status = NDIS_STATUS_SUCCESS;
}

// Looks the keyword up and returns the value in the form asked for. The outputs are preset to null
// and failure, so each early return below reports a failed read. The returned parameter belongs to
// the handle and is valid until NdisCloseConfiguration.
void NdisReadConfiguration(PNDIS_STATUS status, PNDIS_CONFIGURATION_PARAMETER* parameterValue,
                           NDIS_HANDLE configurationHandle, PNDIS_STRING keyword,
                           NDIS_PARAMETER_TYPE parameterType) {
    QX_ASSERT_MAY_BLOCK("NdisReadConfiguration");
    *parameterValue = nullptr;
    *status = NDIS_STATUS_FAILURE;
    ConfigurationHandle* handle = ValidHandle(configurationHandle, "NdisReadConfiguration");
    if (!handle || !keyword || !keyword->Buffer || keyword->Length == 0) return;
    std::optional<RegistryStore::Value> value = handle->adapter->registry.Get(detail::FromNdisString(keyword));
    if (!value) return;

    auto holder = std::make_unique<ParameterHolder>();
    NDIS_CONFIGURATION_PARAMETER& p = holder->parameter;
    switch (parameterType) {
        case NdisParameterInteger:
        case NdisParameterHexInteger:
            // A stored string is parsed in the base of the requested type: the text 10 gives 16
            // when read as hex and 10 when read as an integer.
            if (value->isString) {
                p.ParameterType = parameterType;
                p.ParameterData.IntegerData =
                    ParseRegistryInteger(value->text, parameterType == NdisParameterHexInteger ? 16 : 10);
            } else {
                // A stored number needs no parsing, and its type is reported as a plain integer
                // even if hex was asked for.
                p.ParameterType = NdisParameterInteger;
                p.ParameterData.IntegerData = value->integer;
            }
            break;
        case NdisParameterString:
            holder->text = value->isString ? value->text : std::u16string();
            // A stored number is turned into decimal text; digits are ASCII, so widening each char
            // is enough. The value 1500 becomes the four characters 1500.
            if (!value->isString)
                for (char c : std::to_string(value->integer)) holder->text += static_cast<char16_t>(c);
            // The cut must come before the buffer pointer and lengths are taken, since they
            // describe the final text.
            if (holder->text.size() > kMaxStringChars) holder->text.resize(kMaxStringChars);
            p.ParameterType = NdisParameterString;
            p.ParameterData.StringData.Buffer = holder->text.data();  // zero-terminated by std::u16string
            // Lengths are in bytes, and only the maximum includes the terminator: for abc they are
            // 6 and 8.
            p.ParameterData.StringData.Length = static_cast<USHORT>(holder->text.size() * sizeof(WCHAR));
            p.ParameterData.StringData.MaximumLength =
                static_cast<USHORT>((holder->text.size() + 1) * sizeof(WCHAR));
            break;
        default:
            return;  // multi-strings and binary values are not kept in this registry
    }
    *parameterValue = &holder->parameter;
    // Moving the unique_ptr leaves the holder at its address, so the pointer just given to the
    // caller stays good.
    handle->parameters.push_back(std::move(holder));
    *status = NDIS_STATUS_SUCCESS;
}

// Stores the parameter under the keyword in the adapter's registry, so a later read through any
// handle of that adapter looks in the same store. Types other than integer, hex and string give
// NDIS_STATUS_NOT_SUPPORTED and store nothing.
void NdisWriteConfiguration(PNDIS_STATUS status, NDIS_HANDLE configurationHandle, PNDIS_STRING keyword,
                            PNDIS_CONFIGURATION_PARAMETER parameterValue) {
    QX_ASSERT_MAY_BLOCK("NdisWriteConfiguration");
    *status = NDIS_STATUS_FAILURE;
    ConfigurationHandle* handle = ValidHandle(configurationHandle, "NdisWriteConfiguration");
    if (!handle || !keyword || !keyword->Buffer || keyword->Length == 0 || !parameterValue) return;
    std::string name = detail::Utf16ToUtf8(detail::FromNdisString(keyword));
    RegistryStore& registry = handle->adapter->registry;
    switch (parameterValue->ParameterType) {
        case NdisParameterInteger:
            registry.SetInteger(name, parameterValue->ParameterData.IntegerData, false);
            break;
        case NdisParameterHexInteger:
            registry.SetInteger(name, parameterValue->ParameterData.IntegerData, true);
            break;
        case NdisParameterString:
            registry.SetString(name, detail::FromNdisString(&parameterValue->ParameterData.StringData));
            break;
        default:
            *status = NDIS_STATUS_NOT_SUPPORTED;
            return;
    }
    *status = NDIS_STATUS_SUCCESS;
}

// Lowers the open count and frees the handle with every parameter read through it. Drivers must
// copy what they need before this call.
void NdisCloseConfiguration(NDIS_HANDLE configurationHandle) {
    ConfigurationHandle* handle = ValidHandle(configurationHandle, "NdisCloseConfiguration");
    if (!handle) return;
    {
        // The adapter's lock has its own block, so it is released before the handle that leads to
        // the adapter is deleted.
        qx::platform::MutexLock guard(handle->adapter->mutex);
        --handle->adapter->openConfigurations;
    }
    handle->magic = detail::MAGIC_DEAD;
    delete handle;
}
