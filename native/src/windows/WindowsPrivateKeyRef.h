#pragma once

#include <cstdint>
#include <optional>

#include "CertificateStore.h"

namespace talvor::sign {

// The system store's private-key reference: a key reached through a
// certificate (the key-storage service's), or a key container's key (the
// legacy provider's). It holds the key while it lives, so one reference
// serves any number of operations.
struct WindowsPrivateKeyRef {
    std::optional<platform::StoreKey> ncryptKey;
    std::optional<platform::StoreKey> cryptProv;
    uint32_t keySpec = 0;
    int32_t callerFree = 0;
};

} // namespace talvor::sign
