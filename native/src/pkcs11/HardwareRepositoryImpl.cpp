#include <algorithm>
#include <vector>

#include "core/SignExceptions.h"
#include "pkcs11/HardwareException.h"
#include "pkcs11/PKCS11Repository.h"

namespace talvor::sign {

using Impl = PKCS11Repository::HardwareRepositoryImpl;

Impl::HardwareRepositoryImpl(const std::u16string& modulePath)
    : functions(bindPkcs11Module(modulePath)), modulePath_(modulePath)
{
    bool initialised = false;
    try {
        initialise();
        initialised = true;
        openSession();
    } catch (const std::exception& e) {
        if (initialised)
            finalise();
        throw InitException(e.what());
    }
}

void Impl::initialise()
{
    const auto initialize = entry(&Pkcs11Functions::C_Initialize, "");
    // The module may be called from any thread; it brings its own locks.
    CK_C_INITIALIZE_ARGS arguments{};
    arguments.flags = CKF_OS_LOCKING_OK;
    CK_RV result = initialize(&arguments);
    // "Already initialised" belongs to a host in the process, whose library
    // is never ended, unless a call of ours may have left it so: then it is
    // ended and begun again, once.
    if (result == CKR_CRYPTOKI_ALREADY_INITIALIZED && leftInitialised(modulePath_)) {
        finalise();
        result = initialize(&arguments);
    }
    if (result == CKR_OK)
        markLeftInitialised(modulePath_, false);
    else if (result != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        // A module may fail after it has initialised.
        finalise();
    check(result, "");
}

void Impl::openSession()
{
    const auto getSlotList = entry(&Pkcs11Functions::C_GetSlotList, "getSlotList");
    CK_ULONG count = 0;
    check(getSlotList(CK_TRUE, nullptr, &count), "getSlotList");
    if (count == 0)
        throw SignBaseException("No Slots Found");
    std::vector<CK_SLOT_ID> slots(count, 0);
    check(getSlotList(CK_TRUE, slots.data(), &count), "getSlotList");
    // A token taken out between the two calls shortens the list.
    slots.resize(std::min<CK_ULONG>(count, slots.size()));

    // The last slot whose token can hold our keys. A proxy module also lists
    // read-only tokens (trust anchors) and free slots whose token was never
    // initialised; a software token keeps such a free slot at the end.
    const CK_SLOT_ID* chosen = nullptr;
    for (auto candidate = slots.rbegin(); candidate != slots.rend() && chosen == nullptr; ++candidate) {
        CK_TOKEN_INFO info{};
        const bool unusable = functions->C_GetTokenInfo != nullptr &&
                              functions->C_GetTokenInfo(*candidate, &info) == CKR_OK &&
                              ((info.flags & CKF_TOKEN_INITIALIZED) == 0 || (info.flags & CKF_WRITE_PROTECTED) != 0);
        if (!unusable)
            chosen = &*candidate;
    }
    if (chosen == nullptr)
        throw SignBaseException("No Slots Found");
    slot = *chosen;

    check(entry(&Pkcs11Functions::C_OpenSession, "openSession")(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                                                nullptr, &session),
          "openSession");
}

void Impl::close()
{
    if (closed_)
        return;
    end();
    closed_ = true;
    unloadPkcs11Module(modulePath_);
}

Impl::~HardwareRepositoryImpl()
{
    if (!closed_)
        end();
}

void Impl::end()
{
    // The session's result is not looked at: there is nothing left to do about it.
    if (functions->C_CloseSession != nullptr)
        functions->C_CloseSession(session);
    finalise();
}

void Impl::finalise()
{
    if (functions->C_Finalize == nullptr)
        return;
    const CK_RV result = functions->C_Finalize(nullptr);
    // A library that would not end is still ours: the next call ends it.
    markLeftInitialised(modulePath_, result != CKR_OK && result != CKR_CRYPTOKI_NOT_INITIALIZED);
}

} // namespace talvor::sign
