#pragma once

#include <cstdint>
#include <memory>

#include "KeyContainers.h"

namespace talvor::sign {

// The system store's private-key reference: a key-storage handle, or else a
// provider handle on the key's container.
struct WindowsPrivateKeyRef {
    platform::NCryptKeyHandle ncryptKey = 0;
    platform::CryptProvHandle cryptProv = 0;
    uint32_t keySpec = 0;
    int32_t callerFree = 0;
};

// A reference with every field zero. Its handles are released, when
// `callerFree` says they are ours, as the last share goes, so one reference
// serves any number of operations.
std::shared_ptr<WindowsPrivateKeyRef> makeWindowsPrivateKeyRef();

} // namespace talvor::sign
