/*
 * Fills an NSS database for benchmarks. It generates a test PKI in memory, packs all of it into
 * one PKCS#12, imports that with pk12util, then sets trust on some roots with certutil.
 * populationOf decides the shape: how many roots, CAs, other people's certificates and owned
 * certificates. bundle serializes the entries, linking each key to its certificate by a local key
 * id. makePopulatedDatabase runs the tools in order: create the database, import the bundle,
 * remove the temporary files, set trust.
 */
#include "PopulatedDatabase.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include "core/OpenSsl.h"
#include "support/NssTools.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

using talvor::sign::EvpPkeyPtr;
using talvor::sign::X509Ptr;

namespace {

void run(const std::string& command)
{
    const testsupport::CommandResult result = testsupport::runTool(command);
    // Any nonzero exit throws with the tool's output attached, so the failing command can be seen.
    if (result.status != 0)
        throw std::runtime_error(command + " failed:\n" + result.output);
}

std::string numbered(const char* prefix, int number)
{
    char text[64];
    // Zero-padded to four digits: numbered("AC", 7) gives "AC 0007". Numbers above 9999 just print
    // wider.
    std::snprintf(text, sizeof text, "%s %04d", prefix, number);
    return text;
}

std::string serialOf(int number)
{
    char text[16];
    // Offset by 0x1000 and printed in hex: number 5 gives "1005". Certificates under the same
    // issuer differ in n, so their serials differ.
    std::snprintf(text, sizeof text, "%X", 0x1000 + number);
    return text;
}

// Other people's certificates and the CAs carry P-256 keys, which cost
// nothing to make; the user's own carry RSA keys, as an issuance gives them.
EvpPkeyPtr ecKey()
{
    // EVP_EC_gen returns null when it fails.
    EvpPkeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        throw std::runtime_error("cannot make an EC key");
    return key;
}

// One certificate to import. The key is set only for the user's own certificates, and bundle adds
// a key bag just for those entries.
struct Entry {
    std::string nickname;
    X509Ptr certificate;
    EvpPkeyPtr key;         // its own key, for certificates that keep theirs
    bool userTrust = false; // a root the user set trust on
};

// Non-owning pointers into an entry's certificate and into issuerKeys. Moving a unique_ptr during
// vector growth leaves the object where it was, so these pointers stay valid while the entries
// vector grows.
struct Issuer {
    X509* certificate;
    EVP_PKEY* key;
};

using SafeBagsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), decltype([](STACK_OF(PKCS12_SAFEBAG)* bags) {
                                        // The deleters free each stack together with every bag or
                                        // safe still in it.
                                        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
                                    })>;
using SafesPtr = std::unique_ptr<STACK_OF(PKCS7), decltype([](STACK_OF(PKCS7)* safes) {
                                     sk_PKCS7_pop_free(safes, PKCS7_free);
                                 })>;

void check(bool done, const char* what)
{
    if (!done)
        throw std::runtime_error(std::string("PKCS#12: ") + what);
}

// One PKCS#12 of every certificate under its nickname and the keys that
// belong to some of them, each key tied to its certificate by a local key id.
std::string bundle(const std::vector<Entry>& entries, const char* password)
{
    // The add functions push onto the stacks they are given.
    const SafeBagsPtr certificateBags(sk_PKCS12_SAFEBAG_new_null());
    const SafeBagsPtr keyBags(sk_PKCS12_SAFEBAG_new_null());
    const SafesPtr safes(sk_PKCS7_new_null());
    STACK_OF(PKCS12_SAFEBAG)* certificateStack = certificateBags.get();
    STACK_OF(PKCS12_SAFEBAG)* keyStack = keyBags.get();
    STACK_OF(PKCS7)* safeStack = safes.get();
    // If any of the three allocations failed, this throws before a stack is used.
    check(certificateStack != nullptr && keyStack != nullptr && safeStack != nullptr, "stacks");
    for (size_t index = 0; index < entries.size(); ++index) {
        const Entry& entry = entries[index];
        PKCS12_SAFEBAG* bag = PKCS12_add_cert(&certificateStack, entry.certificate.get());
        check(bag != nullptr && PKCS12_add_friendlyname(bag, entry.nickname.c_str(), -1) == 1, "certificate bag");
        if (!entry.key)
            continue;
        // The local key id is the entry's index as four big-endian bytes: index 300 gives 00 00 01
        // 2C. The same id goes on both the certificate bag and the key bag, which ties the key to
        // its certificate.
        unsigned char id[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                               static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
        // The key is shrouded with AES-256-CBC under the password, using the default iteration
        // count.
        PKCS12_SAFEBAG* keyBag =
            PKCS12_add_key(&keyStack, entry.key.get(), 0, PKCS12_DEFAULT_ITER, NID_aes_256_cbc, password);
        check(keyBag != nullptr && PKCS12_add_localkeyid(bag, id, sizeof id) == 1 &&
                  PKCS12_add_localkeyid(keyBag, id, sizeof id) == 1 &&
                  PKCS12_add_friendlyname(keyBag, entry.nickname.c_str(), -1) == 1,
              "key bag");
    }
    // Safe NID -1 with no password puts the certificates in a plain data safe. The keys are
    // already shrouded in their own bags.
    check(PKCS12_add_safe(&safeStack, certificateStack, -1, 0, nullptr) == 1, "certificates");
    // A key safe is added only when some entry has a key.
    if (sk_PKCS12_SAFEBAG_num(keyStack) > 0)
        check(PKCS12_add_safe(&safeStack, keyStack, -1, 0, nullptr) == 1, "keys");
    const talvor::sign::Pkcs12Ptr pkcs12(PKCS12_add_safes(safeStack, 0));
    // The MAC uses SHA-256 under the same password as the key bags.
    check(pkcs12 && PKCS12_set_mac(pkcs12.get(), password, -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha256()) == 1,
          "MAC");
    unsigned char* der = nullptr;
    // When der is null, i2d_PKCS12 allocates the buffer. It is freed once its bytes have been
    // copied.
    const int length = i2d_PKCS12(pkcs12.get(), &der);
    check(length > 0, "DER");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// Roots, CAs under them, other people's certificates and the user's own
// ones under the CAs, in the proportions of a database used for years.
std::vector<Entry> populationOf(int count)
{
    std::vector<Entry> entries;
    if (count == 0)
        return entries;
    // For count 1000 this gives 25 roots, 50 CAs, 20 own certificates and 905 others. For count 2
    // it gives 1 + 1 + 1 = 3, so others is -1 and the function throws. Count 3 is the smallest
    // count that works.
    const int roots = std::max(1, count / 40);
    const int cas = std::max(1, count / 20);
    const int own = std::max(1, count / 50);
    const int others = count - roots - cas - own;
    if (others < 0)
        throw std::runtime_error("too few certificates for a populated database");

    std::vector<Issuer> rootIssuers, caIssuers;
    std::vector<EvpPkeyPtr> issuerKeys;
    for (int n = 0; n < roots; ++n) {
        issuerKeys.push_back(ecKey());
        Entry entry{numbered("Raiz", n), testsupport::makeRoot(issuerKeys.back().get(), numbered("Raiz", n))};
        // Even-numbered roots (0, 2, 4, ...) get user trust, which is about half of them.
        entry.userTrust = n % 2 == 0;
        rootIssuers.push_back({entry.certificate.get(), issuerKeys.back().get()});
        entries.push_back(std::move(entry));
    }
    for (int n = 0; n < cas; ++n) {
        // CAs are spread round-robin over the roots, and end entities are spread the same way over
        // the CAs.
        const Issuer& root = rootIssuers[static_cast<size_t>(n % roots)];
        issuerKeys.push_back(ecKey());
        testsupport::CertificateOptions options;
        options.subject = {{"C", "BR"}, {"O", "PKI de Medida"}, {"CN", numbered("AC", n)}};
        options.serialHex = serialOf(n);
        options.basicConstraints = "critical,CA:TRUE,pathlen:0";
        options.keyUsage = "critical,keyCertSign,cRLSign";
        entries.push_back(
            {numbered("AC", n), testsupport::issueCertificate(options, issuerKeys.back().get(), root.certificate, root.key)});
        caIssuers.push_back({entries.back().certificate.get(), issuerKeys.back().get()});
    }
    for (int n = 0; n < others + own; ++n) {
        // The others come first; the last `own` iterations are the user's certificates.
        const bool owned = n >= others;
        const Issuer& ca = caIssuers[static_cast<size_t>(n % cas)];
        EvpPkeyPtr key = owned ? testsupport::makeRsaKey(2048) : ecKey();
        const std::string name = numbered(owned ? "Meu certificado" : "Pessoa", n);
        testsupport::CertificateOptions options;
        options.subject = {{"C", "BR"}, {"O", "PKI de Medida"}, {"CN", name}};
        options.serialHex = serialOf(n);
        options.extendedKeyUsage = "clientAuth,emailProtection";
        options.emails = {"pessoa" + std::to_string(n) + "@example.com"};
        Entry entry{name, testsupport::makeEndEntity(key.get(), ca.certificate, ca.key, options)};
        // Only owned entries keep their RSA key. The EC keys of other people's certificates are
        // freed at the end of the iteration.
        if (owned)
            entry.key = std::move(key);
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

void makePopulatedDatabase(const std::filesystem::path& folder, int certificates)
{
    std::filesystem::create_directories(folder);
    // The sql: prefix selects NSS's SQLite database format.
    const std::string database = " -d 'sql:" + folder.string() + "'";
    // The database is created even for zero certificates, leaving an empty database.
    run("certutil -N --empty-password" + database);
    const std::vector<Entry> entries = populationOf(certificates);
    if (entries.empty())
        return;

    // The bundle and password files sit beside the folder, not inside it. For folder /x/db they
    // are /x/db.p12 and /x/db.password. Both are removed right after the import.
    const std::filesystem::path bundleFile = folder.parent_path() / (folder.filename().string() + ".p12");
    const std::filesystem::path passwordFile = folder.parent_path() / (folder.filename().string() + ".password");
    testsupport::writeFile(bundleFile, bundle(entries, "populate"));
    testsupport::writeFile(passwordFile, "populate\n");
    // pk12util reads the bundle's password from the file named by -w.
    run("pk12util -i '" + bundleFile.string() + "' -w '" + passwordFile.string() + "'" + database);
    std::filesystem::remove(bundleFile);
    std::filesystem::remove(passwordFile);
    // Trusted roots alternate between the two trust strings: the first gets CT,C,C, the second
    // C,,, the third CT,C,C, and so on.
    int trusted = 0;
    for (const Entry& entry : entries)
        if (entry.userTrust)
            run("certutil -M -n '" + entry.nickname + "' -t " + (trusted++ % 2 == 0 ? "CT,C,C" : "C,,") + database);
}
