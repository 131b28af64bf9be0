/*
 * Checks what the password-based key derivations named in an algorithm identifier or a PKCS#12
 * file would cost, before OpenSSL runs any of them. derivationWork reads one algorithm's
 * parameters (PBES2 with PBKDF2 or scrypt, or an old salt-and-count scheme) into a Work.
 * Pkcs12Work sums the MAC, each encrypted safe and each shrouded key bag, decrypts a safe only
 * after its own cost has passed, and keeps the first refusal. Parameters that cannot be read count
 * as no work, so the reader refuses them itself. Errors that unpacking leaves on OpenSSL's queue
 * are cleared so they do not surface in a later failure.
 */
#include "core/KeyDerivationBound.h"

#include <optional>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include "core/OpenSsl.h"

namespace talvor::sign {

namespace {

// The cost of one derivation, or why it is refused.
struct Work {
    // Zero when the derivation is refused or its cost is unknown; an empty refusal means accepted.
    std::uint64_t units = 0;
    std::string refusal;
};

std::string refusalText(const std::string& asked, std::uint64_t bound)
{
    return "Key derivation asks for " + asked + "; at most " + std::to_string(bound) + " are accepted";
}

// A count from the file: negative counts and counts past 64 bits are refused
// as well, since OpenSSL may read them as huge unsigned counts.
std::optional<std::uint64_t> countOf(const ASN1_INTEGER* count, std::string& text)
{
    std::int64_t value = 0;
    // Fails when the value does not fit in 64 signed bits; the ASN.1 type's sign tells which end
    // overflowed, for the message.
    if (ASN1_INTEGER_get_int64(&value, count) != 1) {
        ERR_clear_error();
        text = ASN1_STRING_type(count) == V_ASN1_NEG_INTEGER ? "less than -9223372036854775808"
                                                             : "more than 9223372036854775807";
        return std::nullopt;
    }
    text = std::to_string(value);
    // An in-range negative such as -5 keeps its text, "-5", for the message.
    if (value < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

Work iterations(const ASN1_INTEGER* count)
{
    std::string text;
    // An absent count is taken as one iteration.
    const std::optional<std::uint64_t> value = count != nullptr ? countOf(count, text) : 1;
    // For example, 2000000 gives "Key derivation asks for 2000000 iterations; at most 1000000 are
    // accepted".
    if (!value || *value > maxKeyDerivationWork)
        return {0, refusalText(text + " iterations", maxKeyDerivationWork)};
    return {*value, {}};
}

Work scryptWork(const SCRYPT_PARAMS& parameters)
{
    std::string asked;
    std::uint64_t product = 1;
    bool bounded = true;
    // For example, N=16384, r=8, p=1 gives the product 131072, within the bound, and the text
    // "16384*8*1". Every factor is still read after a failure, so the message shows all three.
    for (const ASN1_INTEGER* factor :
         {parameters.costParameter, parameters.blockSize, parameters.parallelizationParameter}) {
        std::string text;
        const std::optional<std::uint64_t> value = countOf(factor, text);
        asked += (asked.empty() ? "" : "*") + text;
        // Once bounded is false, the short circuit stops the multiplying; the product is then
        // unused.
        bounded = bounded && value && !__builtin_mul_overflow(product, *value, &product);
    }
    if (!bounded || product > maxKeyDerivationWork)
        return {0, refusalText("scrypt work N*r*p = " + asked, maxKeyDerivationWork)};
    return {product, {}};
}

// The parameters of `algorithm` decoded as `item`, when they are a sequence.
template <class Parameters, auto Free>
OpenSslPtr<Parameters, Free> unpack(const X509_ALGOR& algorithm, const ASN1_ITEM* item)
{
    int type = V_ASN1_UNDEF;
    const void* value = nullptr;
    X509_ALGOR_get0(nullptr, &type, &value, &algorithm);
    // Absent or non-sequence parameters give null, which the callers treat as no work.
    if (type != V_ASN1_SEQUENCE || value == nullptr)
        return nullptr;
    OpenSslPtr<Parameters, Free> parameters(
        static_cast<Parameters*>(ASN1_item_unpack(static_cast<const ASN1_STRING*>(value), item)));
    // A failed unpack leaves errors on the queue.
    ERR_clear_error();
    return parameters;
}

Work derivationWork(const X509_ALGOR& algorithm)
{
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, &algorithm);
    const int nid = OBJ_obj2nid(object);
    if (nid == NID_pbes2) {
        const auto scheme = unpack<PBE2PARAM, PBE2PARAM_free>(algorithm, ASN1_ITEM_rptr(PBE2PARAM));
        // PBES2 without readable key-function parameters passes with no work.
        if (!scheme || scheme->keyfunc == nullptr)
            return {};
        const X509_ALGOR& keyFunction = *scheme->keyfunc;
        switch (OBJ_obj2nid(keyFunction.algorithm)) {
        case NID_id_pbkdf2:
            if (const auto pbkdf2 = unpack<PBKDF2PARAM, PBKDF2PARAM_free>(keyFunction, ASN1_ITEM_rptr(PBKDF2PARAM)))
                return iterations(pbkdf2->iter);
            return {};
        case NID_id_scrypt:
            if (const auto scrypt = unpack<SCRYPT_PARAMS, SCRYPT_PARAMS_free>(keyFunction,
                                                                              ASN1_ITEM_rptr(SCRYPT_PARAMS)))
                return scryptWork(*scrypt);
            return {};
        default:
            return {};
        }
    }
    // PKCS#5 v1 and PKCS#12 schemes share one parameter form: salt and count.
    if (EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, nullptr, nullptr, nullptr) == 1)
        if (const auto pbe = unpack<PBEPARAM, PBEPARAM_free>(algorithm, ASN1_ITEM_rptr(PBEPARAM)))
            return iterations(pbe->iter);
    // Anything else counts as deriving nothing.
    return {};
}

// Sums the work of every derivation of one PKCS#12 and stops at the first refusal.
class Pkcs12Work {
public:
    explicit Pkcs12Work(const char* password) : password_(password) {}

    const std::string& refusal() const { return refusal_; }

    bool add(const Work& work)
    {
        // Only the first refusal is kept, and the total keeps growing after it.
        if (refusal_.empty() && !work.refusal.empty())
            refusal_ = work.refusal;
        total_ += work.units; // at most a few times the bound, far from overflow
        // For example, four derivations of 1000000 total 4000000, which equals the bound and
        // passes; one more unit is refused.
        if (refusal_.empty() && total_ > maxPkcs12KeyDerivationWork)
            refusal_ = "Key derivations in this file ask for more than " +
                       std::to_string(maxPkcs12KeyDerivationWork) + " iterations in all";
        return refusal_.empty();
    }

    bool addMac(const PKCS12& pkcs12)
    {
        // A file without a MAC derives nothing for it.
        if (!PKCS12_mac_present(&pkcs12))
            return true;
        const ASN1_INTEGER* count = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &count, &pkcs12);
        return add(iterations(count));
    }

    bool addSafe(PKCS7& safe)
    {
        const int type = OBJ_obj2nid(safe.type);
        // A plain data safe is not encrypted; only its bags count.
        if (type == NID_pkcs7_data) {
            const SafeBagStackPtr bags(PKCS12_unpack_p7data(&safe));
            ERR_clear_error();
            return addBags(bags.get());
        }
        // Other content types, and encrypted safes that lack an algorithm, add nothing.
        if (type != NID_pkcs7_encrypted || safe.d.encrypted == nullptr || safe.d.encrypted->enc_data == nullptr ||
            safe.d.encrypted->enc_data->algorithm == nullptr)
            return true;
        // The safe's own derivation is checked first, because PKCS12_unpack_p7encdata would run
        // it.
        if (!add(derivationWork(*safe.d.encrypted->enc_data->algorithm)))
            return false;
        const auto lookInside = [&](const char* password) {
            // A length of -1 makes OpenSSL take the password's length from its terminating zero. A
            // wrong password gives null bags, which add nothing.
            const SafeBagStackPtr bags(PKCS12_unpack_p7encdata(&safe, password, -1));
            ERR_clear_error();
            return addBags(bags.get());
        };
        if (password_ != nullptr && *password_ != '\0')
            return lookInside(password_);
        // PKCS12_parse opens a file under an empty password with either form
        // of it, whichever the MAC takes: look inside with both.
        return lookInside(nullptr) && lookInside("");
    }

private:
    bool addBags(const STACK_OF(PKCS12_SAFEBAG) * bags)
    {
        // Null bags, from a failed unpack or a bag of another form, loop zero times.
        for (int i = 0; bags != nullptr && i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
            switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_pkcs8ShroudedKeyBag:
                if (const X509_SIG* sealed = PKCS12_SAFEBAG_get0_pkcs8(bag)) {
                    const X509_ALGOR* algorithm = nullptr;
                    X509_SIG_get0(sealed, &algorithm, nullptr);
                    // A shrouded key bag names its derivation in the algorithm of its encrypted
                    // key info.
                    if (algorithm != nullptr && !add(derivationWork(*algorithm)))
                        return false;
                }
                break;
            case NID_safeContentsBag:
                // Nesting depth is limited by OpenSSL's DER decoder.
                if (!addBags(PKCS12_SAFEBAG_get0_safes(bag)))
                    return false;
                break;
            default:
                break;
            }
        }
        return true;
    }

    // Not owned; it must outlive this object.
    const char* password_;
    std::uint64_t total_ = 0;
    std::string refusal_;
};

} // namespace

std::string keyDerivationRefusal(const X509_ALGOR& algorithm)
{
    return derivationWork(algorithm).refusal;
}

std::string pkcs12KeyDerivationRefusal(PKCS12& pkcs12, const char* password)
{
    Pkcs12Work work(password);
    // The MAC is checked first, then each safe in order until the first refusal.
    if (!work.addMac(pkcs12))
        return work.refusal();
    // Unpacking the authenticated safe derives nothing.
    const Pkcs7StackPtr safes(PKCS12_unpack_authsafes(&pkcs12));
    ERR_clear_error();
    // When the authenticated safe cannot be unpacked, only the MAC is counted.
    for (int i = 0; safes && i < sk_PKCS7_num(safes.get()); ++i)
        if (!work.addSafe(*sk_PKCS7_value(safes.get(), i)))
            break;
    return work.refusal();
}

} // namespace talvor::sign
