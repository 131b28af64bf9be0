/*
 * Builds PKCS#10 certificate requests whose key pair lives in a RootRepository. Each generateCsr
 * variant makes a RequestBuilder, which asks the store for a new key pair and puts its public half
 * into a fresh X509_REQ. The variant then fills the subject from defaults, from field-name pairs
 * or from six separate strings. finish adds the subjectAltName and keyUsage extensions, encodes
 * the request body to DER and has the store sign that body with SHA-256, so the private key is
 * never read here. Alternative names become OpenSSL general names one entry at a time, and entries
 * the code does not handle are skipped.
 */
#include "repository/RootRepository.h"

#include <cstdlib>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "core/Base64.h"
#include "core/Settings.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"
#include "repository/EmailAddress.h"

namespace talvor::sign {

namespace {

using ExtensionStackPtr = std::unique_ptr<STACK_OF(X509_EXTENSION), decltype([](STACK_OF(X509_EXTENSION) * stack) {
                                              // Pops every extension off the stack and frees each
                                              // one, then frees the stack itself.
                                              sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free);
                                          })>;
using GeneralNamePtr = OpenSslPtr<GENERAL_NAME, GENERAL_NAME_free>;
using ExtensionPtr = OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free>;
using Ia5StringPtr = OpenSslPtr<ASN1_IA5STRING, ASN1_IA5STRING_free>;
using OctetStringPtr = OpenSslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using Utf8StringPtr = OpenSslPtr<ASN1_UTF8STRING, ASN1_UTF8STRING_free>;
using TypePtr = OpenSslPtr<ASN1_TYPE, ASN1_TYPE_free>;
using ObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using OtherNamePtr = OpenSslPtr<OTHERNAME, OTHERNAME_free>;
using BitStringPtr = OpenSslPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using AlgorithmPtr = OpenSslPtr<X509_ALGOR, X509_ALGOR_free>;

// Prefix of the extension errors. failKind appends " - " and the kind, giving e.g. "Error creating
// X509_EXTENSION - otherName".
constexpr const char* extensionFailure = "Error creating X509_EXTENSION";

// Six subject attributes, which addSubject adds in the order C, ST, L, O, OU, CN.
struct Subject {
    std::string c, st, l, o, ou, cn;
};

Subject defaultSubject()
{
    // Only the organisation comes from settings, narrowed from UTF-16; the other five fields are
    // fixed text.
    return {"BR", "Sao Paulo", "Sao Paulo", narrow(settings::defaultOrganization()), "Produtos", "Talvor Varentis SA"};
}

// Length -1 lets OpenSSL measure the value up to its first NUL. Position -1 appends the entry, and
// set 0 gives each entry an RDN of its own.
void addEntry(X509_NAME* name, const char* field, const std::string& value)
{
    // OpenSSL refuses values that do not fit the attribute; they are left out.
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()), -1,
                               -1, 0);
}

void addSubject(X509_NAME* name, const Subject& subject, bool withLocality)
{
    addEntry(name, "C", subject.c);
    addEntry(name, "ST", subject.st);
    // Locality is left out only for the default subject used when the field-list variant of
    // generateCsr gets an empty list.
    if (withLocality)
        addEntry(name, "L", subject.l);
    addEntry(name, "O", subject.o);
    addEntry(name, "OU", subject.ou);
    addEntry(name, "CN", subject.cn);
}

// Adds the fields in the given order, with no defaults. A field name OBJ_txt2nid does not know
// gives NID_undef, whose object still reports NID_undef, so its value lands under OU; e.g. {"XYZ",
// "Sales"} becomes OU=Sales.
void addSubjectFields(X509_NAME* name, const std::vector<SubjectField>& fields)
{
    for (const SubjectField& field : fields) {
        const ASN1_OBJECT* object = OBJ_nid2obj(OBJ_txt2nid(field.field.c_str()));
        if (object == nullptr)
            continue;
        const auto* value = reinterpret_cast<const unsigned char*>(field.value.c_str());
        if (OBJ_obj2nid(object) != NID_undef)
            X509_NAME_add_entry_by_OBJ(name, object, MBSTRING_UTF8, value, -1, -1, 0);
        else // a name OpenSSL does not know goes in as an organisational unit
            X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_UTF8, value, -1, -1, 0);
    }
}

// Every extension failure ends here as a KeyGenerationException; [[noreturn]] lets generalName's
// default branch end without a return.
[[noreturn]] void failKind(const char* kind)
{
    throw KeyGenerationException(std::string(extensionFailure) + " - " + kind);
}

// The bytes are copied with their explicit length, so nothing checks that they are IA5 characters,
// and a NUL inside the value is kept.
Ia5StringPtr ia5String(const std::string& value, const char* kind)
{
    Ia5StringPtr text(ASN1_IA5STRING_new());
    if (!text || ASN1_STRING_set(text.get(), value.data(), static_cast<int>(value.size())) != 1)
        failKind(kind);
    return text;
}

// An object for `oid`; one OpenSSL does not know yet is registered for the
// process. None when the text is neither a known name nor a dotted OID.
ObjectPtr objectFor(const std::string& oid, const char* shortName, const char* longName)
{
    // The mark lets any error queued by OBJ_create or OBJ_txt2obj be dropped, so it does not
    // appear in a later OpenSSL error report.
    ERR_set_mark();
    if (OBJ_txt2nid(oid.c_str()) == NID_undef)
        OBJ_create(oid.c_str(), shortName, longName); // may refuse names already taken; the OID is what counts
    // Flag 0 lets OBJ_txt2obj accept a short or long name as well as a dotted OID.
    ObjectPtr object(OBJ_txt2obj(oid.c_str(), 0));
    ERR_pop_to_mark();
    return object;
}

std::vector<std::string> split(const std::string& text, const char* separator)
{
    std::vector<std::string> parts;
    // is_any_of splits on each character of `separator`, and empty pieces are kept, so "a//b"
    // split on "/" gives three parts.
    boost::split(parts, text, boost::is_any_of(separator));
    return parts;
}

// The general name of one entry; none when the entry is skipped.
GeneralNamePtr generalName(const AltNameEntry& entry, int kind)
{
    // The GENERAL_NAME is allocated before the kind is known. When a case returns none, its
    // pointer frees it.
    GeneralNamePtr name(GENERAL_NAME_new());
    if (!name)
        throw KeyGenerationException(extensionFailure);
    switch (kind) {
    // otherName takes its type-id from objectId, registered if new, and its value as a UTF8String.
    // An empty objectId skips the entry.
    case GEN_OTHERNAME: {
        if (entry.objectId.empty())
            return nullptr;
        ObjectPtr type = objectFor(entry.objectId, nullptr, nullptr);
        Utf8StringPtr text(ASN1_UTF8STRING_new());
        TypePtr value(ASN1_TYPE_new());
        if (!type || !text || !value ||
            ASN1_STRING_set(text.get(), entry.value.data(), static_cast<int>(entry.value.size())) != 1)
            failKind("otherName");
        // ASN1_TYPE_set takes `text`, which is why it is released here. Type and value are
        // released only after set0_othername has taken them, so on failure their pointers free
        // both.
        ASN1_TYPE_set(value.get(), V_ASN1_UTF8STRING, text.release());
        if (GENERAL_NAME_set0_othername(name.get(), type.get(), value.get()) != 1)
            failKind("otherName");
        type.release();
        value.release();
        return name;
    }
    case GEN_EMAIL:
        GENERAL_NAME_set0_value(name.get(), GEN_EMAIL, ia5String(entry.value, "rfc822Name").release());
        return name;
    case GEN_DNS:
        GENERAL_NAME_set0_value(name.get(), GEN_DNS, ia5String(entry.value, "dNSName").release());
        return name;
    case GEN_DIRNAME: {
        X509NamePtr directory(X509_NAME_new());
        if (!directory)
            failKind("directoryName");
        for (const SubjectField& field : entry.directoryName)
            addEntry(directory.get(), field.field.c_str(), field.value); // unknown names are dropped
        GENERAL_NAME_set0_value(name.get(), GEN_DIRNAME, directory.release());
        return name;
    }
    case GEN_URI:
        GENERAL_NAME_set0_value(name.get(), GEN_URI,
                                ia5String(entry.value, "uniformResourceIdentifier").release());
        return name;
    case GEN_IPADD: {
        // An address, or an address and its mask, as "a.b.c.d/m.m.m.m".
        Bytes octets;
        for (const std::string& part : split(entry.value, "/")) {
            const auto bytes = boost::asio::ip::make_address_v4(part).to_bytes();
            octets.insert(octets.end(), bytes.begin(), bytes.end());
        }
        OctetStringPtr address(ASN1_OCTET_STRING_new());
        if (!address || ASN1_OCTET_STRING_set(address.get(), octets.data(), static_cast<int>(octets.size())) != 1)
            failKind("iPAddress");
        GENERAL_NAME_set0_value(name.get(), GEN_IPADD, address.release());
        return name;
    }
    case GEN_RID: {
        const std::vector<std::string> parts = split(entry.objectId, "=");
        if (parts.size() != 3)
            return nullptr;
        ObjectPtr id = objectFor(parts[0], parts[1].c_str(), parts[2].c_str());
        if (!id)
            failKind("registeredID");
        GENERAL_NAME_set0_value(name.get(), GEN_RID, id.release());
        return name;
    }
    default:
        // A kind number outside the cases above fails the whole request instead of being skipped.
        failKind("default case");
    }
}

// An entry is skipped when its extension name is not subjectAltName, when its kind is x400Address
// or ediPartyName, or when a non-empty email fails isEmailAddress. An empty email goes through and
// yields an empty rfc822Name.
bool skipped(const AltNameEntry& entry, int kind)
{
    if (OBJ_txt2nid(entry.extension.c_str()) != NID_subject_alt_name)
        return true;
    if (kind == GEN_X400 || kind == GEN_EDIPARTY)
        return true;
    return kind == GEN_EMAIL && !entry.value.empty() && !isEmailAddress(entry.value);
}

ExtensionPtr subjectAltName(const std::vector<AltNameEntry>& entries)
{
    GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
    if (!names)
        throw KeyGenerationException(std::string(extensionFailure) + " - Create GENERAL NAME");
    for (const AltNameEntry& entry : entries) {
        // atoi gives 0 for text that is not a number, and 0 is GEN_OTHERNAME, so such an entry is
        // handled as an otherName.
        const int kind = std::atoi(entry.kind.c_str());
        if (skipped(entry, kind))
            continue;
        GeneralNamePtr name = generalName(entry, kind);
        if (!name)
            continue;
        if (sk_GENERAL_NAME_push(names.get(), name.get()) <= 0)
            throw KeyGenerationException(extensionFailure);
        name.release();
    }
    // Critical flag 0. When every entry was skipped, the extension carries an empty name list.
    ExtensionPtr extension(X509V3_EXT_i2d(NID_subject_alt_name, 0, names.get()));
    if (!extension)
        throw KeyGenerationException(extensionFailure);
    return extension;
}

// subjectAltName comes first, and only when entries were given. The critical keyUsage of
// digitalSignature and keyEncipherment is always added. The stack stays owned here and is freed on
// return.
void addExtensions(X509_REQ* request, const std::vector<AltNameEntry>& altNames)
{
    ExtensionStackPtr extensions(sk_X509_EXTENSION_new_null());
    if (!extensions)
        throw KeyGenerationException(extensionFailure);
    // The stack takes an extension only when the push succeeds; otherwise the ExtensionPtr frees
    // it as the exception leaves.
    auto push = [&](ExtensionPtr extension) {
        if (sk_X509_EXTENSION_push(extensions.get(), extension.get()) <= 0)
            throw KeyGenerationException(extensionFailure);
        extension.release();
    };
    if (!altNames.empty())
        push(subjectAltName(altNames));
    ExtensionPtr keyUsage(X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "critical,digitalSignature,keyEncipherment"));
    if (!keyUsage)
        throw KeyGenerationException(extensionFailure);
    push(std::move(keyUsage));
    X509_REQ_add_extensions(request, extensions.get());
}

Bytes bodyDer(X509_REQ* request)
{
    // The "re" variant encodes the request info afresh instead of reusing a cached encoding, so
    // the subject and extensions just set are part of it. The first call only measures; the second
    // writes into the buffer.
    const int length = i2d_re_X509_REQ_tbs(request, nullptr);
    if (length <= 0)
        throw KeyGenerationException("Error convert X509_REQ_INFO in DER format");
    Bytes der(static_cast<size_t>(length));
    unsigned char* out = der.data();
    i2d_re_X509_REQ_tbs(request, &out);
    return der;
}

// The store's signature goes in as it is, with 0 unused bits, under
// sha256WithRSAEncryption without a parameters field.
void setSignature(X509_REQ* request, const Bytes& signature)
{
    BitStringPtr bits(ASN1_BIT_STRING_new());
    if (!bits || ASN1_BIT_STRING_set(bits.get(), const_cast<unsigned char*>(signature.data()),
                                     static_cast<int>(signature.size())) != 1)
        throw KeyGenerationException("Error setting signature algorithm");
    // The low bits of flags hold the unused-bit count. Clearing them and setting
    // ASN1_STRING_FLAG_BITS_LEFT makes the encoding state 0 unused bits instead of trimming
    // trailing zero bits from the signature.
    bits->flags &= ~0x0FL;
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    X509_REQ_set0_signature(request, bits.release());

    AlgorithmPtr algorithm(X509_ALGOR_new());
    if (!algorithm ||
        X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_UNDEF, nullptr) != 1 ||
        X509_REQ_set1_signature_algo(request, algorithm.get()) != 1)
        throw KeyGenerationException("Error setting signature algorithm");
}

} // namespace

// Every variant: a new key pair in this store, the request filled field by
// field, and the store's signature over the request body, so a key that never
// leaves its store can sign.
class RequestBuilder {
public:
    // keyPair_ is initialised after store_, in declaration order, so the store generates the key
    // before any request exists.
    RequestBuilder(RootRepository& store, const std::u16string& keyLabel, int32_t keySize)
        : store_(store), keyPair_(store.generateKeyPair(keyLabel, keySize))
    {
        // Only the modulus and public exponent are used, so the key put into the request is RSA.
        EvpPkeyPtr publicKey = toPublicKey(RsaPublicKeyBytes{keyPair_.modulus, keyPair_.publicExponent, {}});
        request_.reset(X509_REQ_new(), X509_REQ_free);
        if (!request_)
            throw KeyGenerationException("Error creating X509_REQ object");
        X509_REQ_set_pubkey(request_.get(), publicKey.get());
    }

    // The name belongs to the request; entries added through it go straight into the request body.
    X509_NAME* subject() { return X509_REQ_get_subject_name(request_.get()); }

    // RootRepository::signWithKey hashes with SHA-256, and the store signs that digest with the
    // new private key.
    Bytes signWithKey(const Bytes& data) { return store_.signWithKey(data, keyPair_.privateKey, "SHA256"); }

    // Extensions, the body's DER and its signature; `signData` runs between the
    // body's encoding and its signature.
    CsrWithSignature finish(const std::vector<AltNameEntry>& altNames, const std::function<std::string()>& signData)
    {
        // Order matters: the extensions must be in the request before bodyDer encodes it, and the
        // signature covers exactly that encoding.
        addExtensions(request_.get(), altNames);
        const Bytes body = bodyDer(request_.get());
        try {
            // signData runs after the body is fixed. Its result, or empty text when there is none,
            // travels with the request.
            std::string signature = signData ? signData() : std::string();
            setSignature(request_.get(), signWithKey(body));
            return CsrWithSignature(request_, std::move(signature));
        } catch (const SignException& e) {
            // Only SignException and its subtypes become KeyGenerationException; other exceptions
            // pass through unchanged.
            throw KeyGenerationException(e.what());
        }
    }

private:
    RootRepository& store_;
    KeyPairInfo keyPair_;
    std::shared_ptr<X509_REQ> request_;
};

CsrWithSignature RootRepository::generateCsr(const std::u16string& keyLabel, const std::vector<SubjectField>& subject,
                                             const std::vector<AltNameEntry>& altNames, int32_t keySize)
{
    RequestBuilder builder(*this, keyLabel, keySize);
    // An empty field list means the default subject without locality. A non-empty list is used
    // alone, with no default fields.
    if (subject.empty())
        addSubject(builder.subject(), defaultSubject(), false);
    else
        addSubjectFields(builder.subject(), subject);
    return builder.finish(altNames, nullptr);
}

CsrWithSignature RootRepository::generateCsr(const std::u16string& keyLabel, int32_t keySize)
{
    RequestBuilder builder(*this, keyLabel, keySize);
    addSubject(builder.subject(), defaultSubject(), true);
    return builder.finish({}, nullptr);
}

CsrWithSignature RootRepository::generateCsr(std::string data, const std::u16string& keyLabel,
                                             const std::u16string& c, const std::u16string& st,
                                             const std::u16string& l, const std::u16string& o,
                                             const std::u16string& ou, const std::u16string& cn, int32_t keySize)
{
    RequestBuilder builder(*this, keyLabel, keySize);
    Subject subject = defaultSubject();
    // A non-empty argument replaces the default field and an empty one keeps it, so passing only
    // cn "Test" keeps the default C, ST, L, O and OU and sets CN=Test.
    auto given = [](const std::u16string& text, std::string& field) {
        if (!text.empty())
            field = narrow(text);
    };
    given(c, subject.c);
    given(st, subject.st);
    given(l, subject.l);
    given(o, subject.o);
    given(ou, subject.ou);
    given(cn, subject.cn);
    addSubject(builder.subject(), subject, true);
    // `data` is Base64 text. It is decoded, signed with the new key under SHA-256 and returned
    // Base64-encoded next to the request.
    return builder.finish({}, [&] { return encodeBase64(builder.signWithKey(decodeBase64(data))); });
}

CsrWithSignature RootRepository::generateCsr(const std::u16string& keyLabel, const std::u16string& c,
                                             const std::u16string& st, const std::u16string& l,
                                             const std::u16string& o, const std::u16string& ou,
                                             const std::u16string& cn, int32_t keySize)
{
    return generateCsr(std::string(), keyLabel, c, st, l, o, ou, cn, keySize);
}

} // namespace talvor::sign
