#pragma once

// Owning handles on NSS objects, each released by its own NSS function. Only
// the certificate store's sources include this: NSS headers stay in platform/.

#include <memory>

#include <cert.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <secitem.h>

namespace talvor::platform::nss {

template <class T, auto Release>
struct Releaser {
    void operator()(T* object) const noexcept { Release(object); }
};

template <class T, auto Release>
using Handle = std::unique_ptr<T, Releaser<T, Release>>;

// An item NSS allocated, wiped before it is freed: some hold key material.
inline void freeItem(SECItem* item)
{
    SECITEM_ZfreeItem(item, PR_TRUE);
}
inline void freeText(char* text)
{
    PORT_Free(text);
}
inline void destroyEncryptedKey(SECKEYEncryptedPrivateKeyInfo* info)
{
    SECKEY_DestroyEncryptedPrivateKeyInfo(info, PR_TRUE);
}
// A database opened as a slot of its own is closed before it is released.
inline void closeDatabase(PK11SlotInfo* slot)
{
    SECMOD_CloseUserDB(slot);
    PK11_FreeSlot(slot);
}
inline void freeArena(PLArenaPool* arena)
{
    PORT_FreeArena(arena, PR_TRUE);
}

using ContextPtr = Handle<NSSInitContext, NSS_ShutdownContext>;
using SlotPtr = Handle<PK11SlotInfo, PK11_FreeSlot>;
using DatabaseSlotPtr = Handle<PK11SlotInfo, closeDatabase>;
using CertificatePtr = Handle<CERTCertificate, CERT_DestroyCertificate>;
using CertificateListPtr = Handle<CERTCertList, CERT_DestroyCertList>;
using PrivateKeyPtr = Handle<SECKEYPrivateKey, SECKEY_DestroyPrivateKey>;
using PublicKeyPtr = Handle<SECKEYPublicKey, SECKEY_DestroyPublicKey>;
using EncryptedKeyPtr = Handle<SECKEYEncryptedPrivateKeyInfo, destroyEncryptedKey>;
using ItemPtr = Handle<SECItem, freeItem>;
using TextPtr = Handle<char, freeText>;
using ArenaPtr = Handle<PLArenaPool, freeArena>;

// An item whose contents NSS fills in place (the item itself is ours).
struct ItemContents {
    SECItem item{siBuffer, nullptr, 0};
    ItemContents() = default;
    ItemContents(const ItemContents&) = delete;
    ItemContents& operator=(const ItemContents&) = delete;
    ~ItemContents() { SECITEM_ZfreeItem(&item, PR_FALSE); }
};

// A view of bytes we own, for the calls that take an item.
template <class Bytes>
SECItem itemOf(const Bytes& bytes, SECItemType type = siBuffer)
{
    return SECItem{type, const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(bytes.data())),
                   static_cast<unsigned int>(bytes.size())};
}

} // namespace talvor::platform::nss
