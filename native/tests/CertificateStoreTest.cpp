/*
 * Tests a certificate store that keeps its CA, Root, My and AddressBook views in one NSS SQL
 * database (cert9.db and key4.db), and checks its results with NSS's own certutil and pk12util and
 * with sqlite3. The fixture builds editions of one CA, which share an issuer and serial number and
 * differ only in notBefore. It also builds a database left halfway through an edition replacement,
 * together with the journal that finishes it. Tests take database snapshots before and after adds
 * to show which entries an add may touch. They also check folder modes, symbolic links, leftover
 * creation folders, journals that are set aside, and exact error and notice texts.
 */
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <cert.h>
#include <nss.h>
#include <pkcs11n.h>

#include "EditionJournal.h"
#include "core/SignExceptions.h"
#include "support/CapturedOutput.h"
#include "support/FailureText.h"
#include "support/NssTools.h"
#include "support/ScopedEnvironment.h"
#include "support/SystemStoreFixture.h"
#include "support/UserHome.h"
#include "windows/SystemRepositoryImpl.h"

namespace {

namespace fs = std::filesystem;
using namespace talvor::platform;
using testsupport::CommandResult;
using testsupport::listedTrust;
using testsupport::readFile;
using testsupport::runTool;
using testsupport::SystemStoreTest;
using testsupport::X509Ptr;

// Prefixes the folder with "sql:" so the NSS tools open the SQLite-format database, and wraps it
// in single quotes so a path with spaces reaches them as one shell word.
std::string sql(const fs::path& folder)
{
    return "'sql:" + folder.string() + "'";
}

// Runs certutil on the database in `folder`; the arguments go before -d, and the result carries
// the tool's exit status and output.
CommandResult certutil(const std::string& arguments, const fs::path& folder)
{
    return runTool("certutil " + arguments + " -d " + sql(folder));
}

// Masks the mode down to the nine rwx bits, so setuid, setgid and sticky bits never affect a
// comparison; a folder made owner-only reads back as owner_all (0700).
fs::perms modeOf(const fs::path& path)
{
    return fs::status(path).permissions() & fs::perms::all;
}

// Fixture on top of SystemStoreTest, whose database(), folder, keys, root and intermediate the
// tests below use.
class CertificateStoresTest : public SystemStoreTest {
protected:
    // Offers `certificate` to the CA view under the nickname "AC"; the AddResult tells a new entry
    // (Added) from one already held (AlreadyPresent).
    static AddResult addToCa(X509* certificate)
    {
        return database().add(StoreKind::Ca, {testsupport::toDer(certificate), "AC"});
    }

    // Another edition of a CA (same issuer and serial number) under the root.
    static X509Ptr edition(const char* commonName, const char* notBefore, EVP_PKEY* key, bool root = false)
    {
        testsupport::CertificateOptions options;
        options.subject = {{"CN", commonName}};
        // Issued editions use serial 2A and root editions use 33, so all editions with the same
        // name and root flag share issuer and serial; only notBefore tells them apart.
        options.serialHex = root ? "33" : "2A";
        options.basicConstraints = "critical,CA:TRUE";
        options.keyUsage = "critical,keyCertSign,cRLSign";
        options.notBefore = notBefore;
        options.notAfter = "20400101000000Z";
        // A root edition is signed with its own `key`; any other edition is issued under the
        // fixture's root and rootKey.
        return root ? testsupport::issueCertificate(options, key)
                    : testsupport::issueCertificate(options, key, SystemStoreTest::root, rootKey);
    }

    // A replacement of the CA "AC Reemitida" cut short once its newer edition
    // came in under the CA's own name: a new database in `database` as it
    // left it, and what its journal says is left to do, which gives the newer
    // edition the older one's nickname and trust, CT,C,C.
    EditionReplacement cutReplacement(const fs::path& database) const
    {
        // Both editions carry the same name and serial, and the newer one starts a year later, so
        // the store must treat it as the replacement of the older one.
        const X509Ptr older = edition("AC Reemitida", "20240101000000Z", otherKey);
        const X509Ptr newer = edition("AC Reemitida", "20250101000000Z", otherKey);
        testsupport::makeDatabase(database);
        testsupport::writeFile(database.parent_path() / "newer.pem", testsupport::toPem(newer.get()));
        // The database holds only the newer edition, with no trust (",,") and under the CA's own
        // name: the state after it came in but before the rename and trust copy.
        EXPECT_EQ(certutil("-A -n 'AC Reemitida' -t ',,' -i '" + (database.parent_path() / "newer.pem").string() + "'",
                           database)
                      .status,
                  0);
        // Trusted delegator for all four purposes; the journal gives this trust to both editions.
        const nss::Database::StoredTrust trusted{CKT_NSS_TRUSTED_DELEGATOR, CKT_NSS_TRUSTED_DELEGATOR,
                                                 CKT_NSS_TRUSTED_DELEGATOR, CKT_NSS_TRUSTED_DELEGATOR};
        // Fields in order: older DER, older nickname, older trust, newer DER, newer nickname,
        // newer trust. Because both nicknames are "AC Antiga", finishing the journal renames "AC
        // Reemitida" to "AC Antiga".
        return {testsupport::toDer(older.get()), "AC Antiga", trusted, testsupport::toDer(newer.get()), "AC Antiga",
                trusted};
    }

    // The database in `folder` opened for writing: what failed, else "opens",
    // and what it said meanwhile.
    static std::pair<std::string, std::vector<std::string>> openWithNotices(const fs::path& folder)
    {
        // Gathers every notice line the store emits while opening, in the order it emits them.
        std::vector<std::string> said;
        try {
            // The false argument opens the database for writing. If open throws StoreError, the
            // message replaces "opens", but the notices gathered before the throw are still
            // returned.
            CertificateStore::open(folder, false, [&](const std::string& line) { said.push_back(line); });
            return {"opens", said};
        } catch (const StoreError& e) {
            return {e.what(), said};
        }
    }

    // The journals set aside in the database's folder.
    static std::vector<fs::path> setAside(const fs::path& database)
    {
        // A set-aside journal keeps the journal's own file name with ".set-aside-" and a suffix
        // appended; only entries directly in the database folder are scanned.
        std::vector<fs::path> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(database))
            if (entry.path().filename().string().starts_with(EditionJournal(database).path().filename().string() +
                                                             ".set-aside-"))
                found.push_back(entry.path());
        return found;
    }
};

// Re-adding an edition or adding an older one is AlreadyPresent, and only a newer one is Added.
// The store then holds one edition, the newest, under one name.
TEST_F(CertificateStoresTest, AddNewerKeepsTheExistingCopyUnlessTheNewOneIsNewer)
{
    const X509Ptr older = edition("AC Reemitida", "20240101000000Z", otherKey);
    const X509Ptr newer = edition("AC Reemitida", "20250101000000Z", otherKey);

    EXPECT_EQ(addToCa(older.get()), AddResult::Added);
    EXPECT_EQ(addToCa(older.get()), AddResult::AlreadyPresent);
    EXPECT_EQ(addToCa(newer.get()), AddResult::Added);
    EXPECT_EQ(addToCa(older.get()), AddResult::AlreadyPresent);
    // Looks the entry up by the issuer and serial of the older DER. Since every edition shares
    // those, the lookup finds whichever edition the store kept, and that must be the newer one.
    const std::optional<StoredCertificate> kept = database().findByIssuerAndSerial(testsupport::toDer(older.get()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->der(), testsupport::toDer(newer.get()));
    EXPECT_EQ(namesIn(u"CA"), std::vector<std::string>{"AC Reemitida"});
}

TEST_F(CertificateStoresTest, StoresAreViewsOfOneNssDatabase)
{
    // Missing folders are made owner-only, and the database is created in them.
    const fs::path database = folder / "pki" / "nssdb";
    // Points the store root at a folder two levels below `folder` that does not exist yet, so the
    // first add must create both levels.
    const testsupport::ScopedEnvironment storeRoot("VARENTIS_STORE_ROOT", database.string());
    const X509Ptr other = endEntity(otherKey, "Outra Pessoa");
    addTo(u"CA", intermediate);
    addTo(u"AddressBook", other.get());
    addTo(u"CA", root);
    addTo(u"ROOT", root); // the same certificate, now trusted: it leaves "CA"
    // The adds created the NSS files and made both new folder levels owner-only (0700).
    EXPECT_TRUE(fs::exists(database / "cert9.db"));
    EXPECT_TRUE(fs::exists(database / "key4.db"));
    EXPECT_EQ(modeOf(database), fs::perms::owner_all);
    EXPECT_EQ(modeOf(folder / "pki"), fs::perms::owner_all);
    EXPECT_EQ(namesIn(u"CA"), std::vector<std::string>{"AC Intermediaria de Teste"});
    EXPECT_EQ(namesIn(u"ROOT"), std::vector<std::string>{"Raiz de Teste"});
    EXPECT_EQ(namesIn(u"AddressBook"), std::vector<std::string>{"Outra Pessoa"});

    // Trust is never taken away by an add, and a root is trusted for e-mail and signing, never for TLS.
    EXPECT_EQ(addToCa(root), AddResult::AlreadyPresent);
    // certutil lists trust as SSL,e-mail,object-signing. The root's ",C,C" trusts it as an issuer
    // for e-mail and signing only, while the CA and the address-book entry carry none.
    EXPECT_EQ(listedTrust(database), (std::map<std::string, std::string>{
                                         {"AC Intermediaria de Teste", ",,"},
                                         {"Outra Pessoa", ",,"},
                                         {"Raiz de Teste", ",C,C"},
                                     }));

    // Other names are no store.
    testsupport::CapturedOutput output(stdout);
    // Asking for an unknown system store throws CapiException, and failureText returns its
    // message. The library also prints the last error code on stdout, which `output` captures.
    EXPECT_EQ(testsupport::failureText<talvor::sign::CapiException>(
                  [] { talvor::sign::SystemRepositoryImpl().openSystemStore(u"Disallowed"); }),
              "The file cannot be found. (CertOpenSystemStore)");
    EXPECT_EQ(output.text(), "lastErrorCode: 2\n");
}

// Whatever the user set on a certificate stays: no trust is raised, lowered
// or lost, and the entries an add does not touch stay as they were.
TEST_F(CertificateStoresTest, TrustAndEntriesTheUserHasAreKept)
{
    // The user's entries go in through certutil before the store touches the database, so the
    // snapshot below records them as the user left them.
    testsupport::makeDatabase(folder.path());
    testsupport::addUserEntries(folder.path());
    const testsupport::UserEntries& user = testsupport::userEntries();
    // Two more: a root with no trust at all, and a CA the user marked only as a valid issuer, in an older edition.
    const X509Ptr bareRoot = testsupport::makeRoot(testsupport::sharedRsaKey(2), "Raiz Sem Confianca");
    const X509Ptr olderCa = edition("AC Reemitida", "20240101000000Z", otherKey);
    const X509Ptr newerCa = edition("AC Reemitida", "20250101000000Z", otherKey);
    // The bare root gets no trust (",,"). The older CA edition gets "c,c,", which marks it only as
    // a valid issuer for SSL and e-mail.
    for (const auto& [certificate, trust] : {std::pair{bareRoot.get(), ",,"}, std::pair{olderCa.get(), "c,c,"}}) {
        testsupport::writeFile(folder / "entry.pem", testsupport::toPem(certificate));
        const CommandResult added = certutil("-A -n '" + certificateOf(certificate).commonName() + "' -t '" + trust +
                                                 "' -i '" + (folder / "entry.pem").string() + "'",
                                             folder.path());
        ASSERT_EQ(added.status, 0) << added.output;
    }
    const testsupport::DatabaseSnapshot before = testsupport::snapshotOf(folder.path());

    // Each add offers the nickname "Nova"; `result` is what the store must answer for that
    // certificate.
    const struct {
        StoreKind kind;
        X509* certificate;
        AddResult result;
    } cases[] = {
        {StoreKind::Root, user.distrustedRoot.get(), AddResult::AlreadyPresent},
        {StoreKind::Root, user.ownRoot.get(), AddResult::AlreadyPresent},
        {StoreKind::Ca, user.ownCa.get(), AddResult::AlreadyPresent},
        {StoreKind::AddressBook, user.personal.get(), AddResult::AlreadyPresent},
        {StoreKind::Root, user.newerEdition.get(), AddResult::Added},
        {StoreKind::Root, user.olderEdition.get(), AddResult::AlreadyPresent},
        {StoreKind::Ca, newerCa.get(), AddResult::Added},
        {StoreKind::Root, bareRoot.get(), AddResult::Added},
        {StoreKind::Ca, intermediate, AddResult::Added},
    };
    // Order matters: the newer root edition is added before the older one, so the older one must
    // then come back AlreadyPresent rather than displace it.
    for (const auto& c : cases)
        EXPECT_EQ(database().add(c.kind, {testsupport::toDer(c.certificate), "Nova"}), c.result)
            << certificateOf(c.certificate).commonName();

    // Only the root without trust got the roots' trust; the newer editions
    // took their older editions' nicknames and trust; the new CA came in
    // without trust; nothing else changed.
    const testsupport::DatabaseSnapshot after = testsupport::snapshotOf(folder.path());
    // The pairs tell changesTo that an older edition replaced by its newer edition is no change,
    // so the only change left should be the bare root's trust.
    const std::vector<std::string> changes = testsupport::changesTo(
        before, after,
        {{testsupport::toDer(user.olderEdition.get()), testsupport::toDer(user.newerEdition.get())},
         {testsupport::toDer(olderCa.get()), testsupport::toDer(newerCa.get())}});
    // Exactly one change: the root without trust gained the roots' trust, and no other entry
    // moved.
    ASSERT_EQ(changes.size(), 1U) << ::testing::PrintToString(changes);
    EXPECT_TRUE(changes.front().starts_with("\"Raiz Sem Confianca\"")) << changes.front();
    const std::map<std::string, std::string> trust = listedTrust(folder.path());
    EXPECT_EQ(trust.at("Raiz Sem Confianca"), ",C,C");
    // The newer root edition now answers to "Raiz Antiga", the older edition's nickname, with
    // CT,C,C.
    EXPECT_EQ(trust.at("Raiz Antiga"), "CT,C,C");
    // The user's "c,c," moved to the newer CA edition unchanged; it was not raised to the roots'
    // ",C,C".
    EXPECT_EQ(trust.at("AC Reemitida"), "c,c,");
    // The intermediate, whose subject had no nickname yet, took the offered "Nova" and no trust,
    // as added CAs do.
    EXPECT_EQ(trust.at("Nova"), ",,");
    EXPECT_EQ(testsupport::additions(before, after).size(), 3U); // the two newer editions and the new CA
}

// A newer edition that cannot be added (here its key is no key) leaves the
// older one in its place, with its nickname and trust.
TEST_F(CertificateStoresTest, AnOlderEditionStaysWhenTheNewerOneCannotBeAdded)
{
    testsupport::makeDatabase(folder.path());
    const X509Ptr olderCa = edition("AC Reemitida", "20240101000000Z", otherKey);
    const X509Ptr newerCa = edition("AC Reemitida", "20250101000000Z", otherKey);
    testsupport::writeFile(folder / "older.pem", testsupport::toPem(olderCa.get()));
    // The older edition sits under a nickname other than its subject's name, with valid-issuer
    // trust, so a lost nickname or trust would show.
    const CommandResult added =
        certutil("-A -n 'AC Antiga' -t 'c,c,' -i '" + (folder / "older.pem").string() + "'", folder.path());
    ASSERT_EQ(added.status, 0) << added.output;
    const testsupport::DatabaseSnapshot before = testsupport::snapshotOf(folder.path());

    // The bytes given to the add as the certificate's private key; the add into My must fail on
    // them.
    const SecretBytes notAKey(Bytes{0x30, 0x03, 0x02, 0x01, 0x00});
    // The newer edition would replace the older one, so the failure must come before anything of
    // the older entry is touched.
    EXPECT_THROW(database().add(StoreKind::My, {testsupport::toDer(newerCa.get()), "Nova", &notAKey}), StoreError);

    // No entry changed, and the listing below shows the newer edition was not left beside the
    // older one either.
    EXPECT_TRUE(testsupport::changesTo(before, testsupport::snapshotOf(folder.path())).empty());
    EXPECT_EQ(listedTrust(folder.path()), (std::map<std::string, std::string>{{"AC Antiga", "c,c,"}}));
}

// The rows of `table` in an NSS database file that `where` selects, one line
// each, every column but the row number and `omitted` as an SQL literal.
std::string rowsOf(const fs::path& file, const std::string& table, const std::string& where,
                   const std::set<std::string>& omitted = {})
{
    const testsupport::TempDir scratch;
    // Writes each query to a file and runs sqlite3 with ".read", so the SQL never needs shell
    // quoting; only the output text is returned.
    const auto query = [&](const std::string& sql) {
        testsupport::writeFile(scratch / "query.sql", sql + ";\n");
        return runTool("sqlite3 -list " + testsupport::shellQuoted(file.string()) + " '.read " +
                       (scratch / "query.sql").string() + "'")
            .output;
    };
    std::string columns;
    std::istringstream names(query("select name from pragma_table_info('" + table + "')"));
    // Builds one expression per row, for example 'a0=' || quote(a0) || '|' || 'a1=' || quote(a1).
    // quote prints blobs as X'..', and skipping id ignores row numbers.
    for (std::string name; std::getline(names, name);)
        if (name != "id" && !omitted.contains(name))
            columns += (columns.empty() ? "" : " || '|' || ") + ("'" + name + "=' || quote(" + name + ")");
    // "order by 1" sorts on the whole built text, so two databases whose rows differ only in row
    // numbers list them in the same order.
    return query("select " + columns + " from " + table + " where " + where + " order by 1");
}

// The rows NSS's own tools write for a root with its trust ("certutil -A")
// and a certificate with its keys ("pk12util -i"), byte for byte, but for the
// row numbers and the private key's values, which key4.db keeps encrypted
// under a salt of its own.
TEST_F(CertificateStoresTest, EntriesAreTheOnesTheNssToolsWrite)
{
    // The holder's e-mail address is in mixed case, so a store that alters the address would not
    // match certutil's rows.
    const X509Ptr holder = testsupport::issueCertificate(
        {.subject = {{"CN", "Fulano com Correio"}}, .serialHex = "5A", .emails = {"Fulano.Tal@Exemplo.COM.br"}},
        ownKey, intermediate, intermediateKey);
    const fs::path tools = folder / "tools";
    // A second database, built only with NSS's tools, gives the expected rows.
    testsupport::makeDatabase(tools);
    testsupport::writeFile(folder / "root.pem", testsupport::toPem(root));
    ASSERT_EQ(certutil("-A -n 'Raiz de Teste' -t ',C,C' -i '" + (folder / "root.pem").string() + "'", tools).status, 0);
    testsupport::importWithKey(tools, holder.get(), ownKey, "Fulano com Correio");
    // The same root and the holder with its key go through the store into the fixture's database
    // in `folder`.
    EXPECT_EQ(database().add(StoreKind::Root, {testsupport::toDer(root), "Raiz de Teste"}), AddResult::Added);
    const SecretBytes key = testsupport::pkcs8Of(ownKey);
    EXPECT_EQ(database().add(StoreKind::My, {testsupport::toDer(holder.get()), "Fulano com Correio", &key}),
              AddResult::Added);

    // Certificates, public keys and the root's trust object (certutil gives every certificate one).
    std::string rootSubject;
    // Hex-encodes the root's subject DER in lowercase, two digits per byte (byte 0x30 gives "30"),
    // for use as an SQL blob literal.
    for (const unsigned char byte : certificateOf(root).subjectDer())
        rootSubject += "0123456789abcdef"[byte >> 4], rootSubject += "0123456789abcdef"[byte & 0xF];
    // Selects the rows that the comment above names, and in one database the same rows as in the
    // other, since the conditions use only attribute values.
    const std::string entries = "a0 in (x'00000001', x'00000002') or (a0 = x'ce534353' and a81 = x'" + rootSubject + "')";
    const std::string expected = rowsOf(tools / "cert9.db", "nssPublic", entries);
    // Guards that the selection really found rows, so the equality below cannot pass on two empty
    // results.
    EXPECT_NE(expected.find("a11="), std::string::npos) << expected;
    EXPECT_NE(expected.find("a0=X'00000002'"), std::string::npos) << expected;
    EXPECT_EQ(rowsOf(folder / "cert9.db", "nssPublic", entries), expected);
    // The private key: its label, subject, identifier, public values and flags.
    const std::set<std::string> encrypted{"a123", "a124", "a125", "a126", "a127", "a128"};
    // The condition "1" takes every private-key row, and the encrypted columns are left out
    // because each database encrypts them under its own salt.
    const std::string expectedKeys = rowsOf(tools / "key4.db", "nssPrivate", "1", encrypted);
    EXPECT_NE(expectedKeys.find("a101=X'"), std::string::npos) << expectedKeys;
    EXPECT_EQ(rowsOf(folder / "key4.db", "nssPrivate", "1", encrypted), expectedKeys);
}

TEST_F(CertificateStoresTest, NicknamesAreOnesEveryNssProgramFinds)
{
    // The common name holds a colon, which the nickname must not keep.
    const X509Ptr holder = endEntity(ownKey, "FULANO DE TAL:12345678900");
    // Same common name but another organisation, so a different subject that wants the same
    // nickname.
    const X509Ptr namesake = testsupport::issueCertificate(
        {.subject = {{"O", "Outra Empresa"}, {"CN", "FULANO DE TAL:12345678900"}}, .serialHex = "99"}, otherKey,
        intermediate, intermediateKey);
    // Another certificate of the holder's subject, offered below under an unrelated nickname.
    const X509Ptr renewed = endEntity(ownKey, "FULANO DE TAL:12345678900");
    const SecretBytes key = testsupport::pkcs8Of(ownKey);
    EXPECT_EQ(database().add(StoreKind::My, {testsupport::toDer(holder.get()), "FULANO DE TAL:12345678900", &key}),
              AddResult::Added);
    EXPECT_EQ(database().add(StoreKind::AddressBook, {testsupport::toDer(namesake.get()), "FULANO DE TAL:12345678900"}),
              AddResult::Added);
    // Another certificate of the same subject takes the name its subject has.
    EXPECT_EQ(database().add(StoreKind::AddressBook, {testsupport::toDer(renewed.get()), "Outro Nome"}),
              AddResult::Added);

    // The colon became " - ". The namesake with another subject got a " (2)" suffix, and the
    // renewed certificate shares the holder's name, so only two names remain. u,u,u marks the
    // entry holding a private key.
    EXPECT_EQ(listedTrust(folder.path()), (std::map<std::string, std::string>{
                                              {"FULANO DE TAL - 12345678900", "u,u,u"},
                                              {"FULANO DE TAL - 12345678900 (2)", ",,"},
                                          }));
    // certutil -L must find the entry by the name the store chose.
    const CommandResult found = certutil("-L -n 'FULANO DE TAL - 12345678900'", folder.path());
    EXPECT_EQ(found.status, 0) << found.output;
    testsupport::writeFile(folder / "export-password", "exporta123\n");
    // pk12util must export certificate and key under that nickname, using a password file for the
    // new PKCS#12 file.
    const CommandResult exported = runTool("pk12util -o '" + (folder / "exported.p12").string() +
                                           "' -n 'FULANO DE TAL - 12345678900' -d " + sql(folder.path()) + " -w '" +
                                           (folder / "export-password").string() + "'");
    EXPECT_EQ(exported.status, 0) << exported.output;
    EXPECT_EQ(testsupport::listedKeys(folder.path()).count("FULANO DE TAL - 12345678900"), 1U);
}

TEST_F(CertificateStoresTest, FoldersKeepTheirModeAndLinksLeadToTheDatabase)
{
    // Opens with the default arguments and returns "opens", or the StoreError's message.
    const auto opens = [](const fs::path& place) {
        try {
            CertificateStore::open(place);
            return std::string("opens");
        } catch (const StoreError& e) {
            return std::string(e.what());
        }
    };

    // An existing folder keeps its mode, empty or holding a database.
    fs::create_directories(folder / "open");
    // Mode 0750, so any open that reset the folder to owner-only would show.
    fs::permissions(folder / "open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Both the first open, which creates the database, and the second, which finds it, leave the
    // mode as set.
    EXPECT_EQ(opens(folder / "open"), "opens");
    EXPECT_TRUE(fs::exists(folder / "open" / "cert9.db"));
    EXPECT_EQ(modeOf(folder / "open"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(opens(folder / "open"), "opens");
    EXPECT_EQ(modeOf(folder / "open"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    // A folder nobody may write is left as it is, with or without a database in it.
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::create_directories(folder / "empty-read-only");
    // Without recursive options, fs::copy copies the folder's files too, so "read-only" holds a
    // database while the other read-only folder is empty.
    fs::copy(folder / "open", folder / "read-only");
    for (const char* name : {"empty-read-only", "read-only"}) {
        SCOPED_TRACE(name);
        std::vector<fs::path> before;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder / name))
            before.push_back(entry.path());
        // The mode is set only after the listing, since the listing needs to read the folder.
        fs::permissions(folder / name, readOnly);
        EXPECT_EQ(opens(folder / name), "The certificate database's place is read-only: " + (folder / name).string());
        EXPECT_EQ(modeOf(folder / name), readOnly);
        std::vector<fs::path> after;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder / name))
            after.push_back(entry.path());
        // The failed open left no file behind.
        EXPECT_EQ(after, before);
        // Write access is restored so the temporary folder can be removed afterwards.
        fs::permissions(folder / name, fs::perms::owner_all);
    }

    // A symbolic link leads to its folder: empty, holding a database, or not there yet.
    fs::create_directories(folder / "empty");
    const struct {
        const char* link;
        fs::path target;
    } links[] = {{"to-empty", folder / "empty"}, {"to-database", folder / "open"}, {"dangling", folder / "later" / "nssdb"}};
    for (const auto& link : links) {
        SCOPED_TRACE(link.link);
        fs::create_symlink(link.target, folder / link.link);
        EXPECT_EQ(opens(folder / link.link), "opens");
        // The link itself stays a link, and the database lands in its target.
        EXPECT_TRUE(fs::is_symlink(folder / link.link));
        EXPECT_TRUE(fs::exists(link.target / "cert9.db"));
        // certutil also reaches the database through the link.
        EXPECT_EQ(certutil("-L", folder / link.link).status, 0);
    }
    // The folders created behind the dangling link are owner-only.
    EXPECT_EQ(modeOf(folder / "later"), fs::perms::owner_all);

    // What a killed creation left is removed by the next one; another process's creation in progress is not.
    fs::create_directories(folder / ".fresh-new-Ab12Cd");
    testsupport::writeFile(folder / ".fresh-new-Ab12Cd" / "cert9.db", "half");
    fs::create_directories(folder / ".fresh-new-Busy00");
    // An exclusive flock on the second folder marks it as in use, and the store must leave a
    // locked folder alone while removing the unlocked one.
    const int busy = ::open((folder / ".fresh-new-Busy00").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(busy, LOCK_EX), 0);
    EXPECT_EQ(opens(folder / "fresh"), "opens");
    EXPECT_FALSE(fs::exists(folder / ".fresh-new-Ab12Cd"));
    EXPECT_TRUE(fs::exists(folder / ".fresh-new-Busy00"));
    ::close(busy);
    EXPECT_EQ(modeOf(folder / "fresh"), fs::perms::owner_all);
    // No hidden entry is left in `folder` but the locked one, so the store removed its own
    // temporary folder too.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path()))
        EXPECT_TRUE(entry.path().filename() == ".fresh-new-Busy00" || !entry.path().filename().string().starts_with("."))
            << entry.path();

    // A place that is not a folder fails without a trace.
    testsupport::writeFile(folder / "file", "x");
    // A plain file in the place of the folder is refused, and nothing is created next to it.
    EXPECT_EQ(opens(folder / "file"), "The certificate database's place is not a folder: " + (folder / "file").string());
}

TEST_F(CertificateStoresTest, DatabaseWithAPasswordFailsClearlyAndStaysUnchanged)
{
    testsupport::writeFile(folder / "password", "segredo\n");
    // certutil -N creates a new database whose key4.db is protected by the password in the file.
    const CommandResult created = certutil("-N -f '" + (folder / "password").string() + "'", folder.path());
    ASSERT_TRUE(fs::exists(folder / "key4.db")) << created.output;
    const std::string before = testsupport::readFile(folder / "key4.db");

    testsupport::CapturedOutput output(stdout);
    // openDatabase is called without a password and must throw with this text. The error code
    // printed to stdout is checked on the next line.
    EXPECT_EQ(testsupport::failureText<talvor::sign::CapiException>(
                  [] { talvor::sign::SystemRepositoryImpl::openDatabase("CertOpenSystemStore"); }),
              "The certificate database is protected by a password the library does not have. (CertOpenSystemStore)");
    EXPECT_EQ(output.text(), "lastErrorCode: 1326\n");
    // key4.db is byte-for-byte unchanged.
    EXPECT_EQ(testsupport::readFile(folder / "key4.db"), before);
    // The database still lists with the password, so the failed open left it usable.
    const CommandResult listed = certutil("-L -f '" + (folder / "password").string() + "'", folder.path());
    EXPECT_EQ(listed.status, 0);
}

// A host process with a database of its own open, holding a certificate of
// it while we work: ours opens beside it, the host's entries stay as they
// are, whichever of the two holds an older edition of what we add.
TEST_F(CertificateStoresTest, HostWithItsOwnNssDatabaseKeepsIt)
{
    // An older edition of the fixture's root, the certificate every case adds.
    const X509Ptr olderRoot = testsupport::olderEdition(root, rootKey);
    const struct {
        const char* name;
        bool hostHoldsOlder, oursHoldsOlder;
        std::map<std::string, std::string> ours;
    } cases[] = {
        {"no edition anywhere", false, false, {{"Raiz de Teste", ",C,C"}}},
        {"an older edition in the host's database only", true, false, {{"Raiz de Teste", ",C,C"}}},
        {"an older edition in both", true, true, {{"Minha Raiz Antiga", "CT,C,C"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh host and store folders for each case, so no case sees another's entries.
        const testsupport::TempDir hostFolder, ours;
        const testsupport::ScopedEnvironment storeRoot("VARENTIS_STORE_ROOT", ours.path().string());
        testsupport::makeDatabase(hostFolder.path());
        testsupport::makeDatabase(ours.path());
        // The PEM files in `folder` are rewritten for each case; only the certificates they hold
        // matter.
        testsupport::writeFile(folder / "older.pem", testsupport::toPem(olderRoot.get()));
        testsupport::writeFile(folder / "other.pem", testsupport::toPem(intermediate));
        ASSERT_EQ(certutil("-A -n 'AC do Anfitriao' -t ',,' -i '" + (folder / "other.pem").string() + "'",
                           hostFolder.path()).status, 0);
        if (c.hostHoldsOlder) {
            ASSERT_EQ(certutil("-A -n 'Raiz do Anfitriao' -t 'C,,' -i '" + (folder / "older.pem").string() + "'",
                               hostFolder.path()).status, 0);
        }
        if (c.oursHoldsOlder) {
            ASSERT_EQ(certutil("-A -n 'Minha Raiz Antiga' -t 'CT,C,C' -i '" + (folder / "older.pem").string() + "'",
                               ours.path()).status, 0);
        }
        const testsupport::DatabaseSnapshot hostBefore = testsupport::snapshotOf(hostFolder.path());

        const std::string configuration = "sql:" + hostFolder.path().string();
        // Opens the host's database as a separate NSS context in this process; NSS_INIT_NOROOTINIT
        // keeps NSS's built-in roots module from loading.
        NSSInitContext* host = NSS_InitContext(configuration.c_str(), "", "", "", nullptr, NSS_INIT_NOROOTINIT);
        ASSERT_NE(host, nullptr);
        // A held certificate reference keeps the host's database busy while the store adds to its
        // own.
        CERTCertificate* held = CERT_FindCertByNickname(CERT_GetDefaultCertDB(),
                                                        c.hostHoldsOlder ? "Raiz do Anfitriao" : "AC do Anfitriao");
        ASSERT_NE(held, nullptr);
        addTo(u"ROOT", root);
        // The reference is dropped before NSS_ShutdownContext, since NSS cannot shut down a
        // context while certificates from it are still referenced.
        CERT_DestroyCertificate(held);
        ASSERT_EQ(NSS_ShutdownContext(host), SECSuccess);

        // The host's database gained and changed nothing, even when it held an older edition of
        // the root.
        EXPECT_TRUE(testsupport::changesTo(hostBefore, testsupport::snapshotOf(hostFolder.path())).empty());
        EXPECT_TRUE(testsupport::additions(hostBefore, testsupport::snapshotOf(hostFolder.path())).empty());
        // Only an older edition in our own database passes its nickname and CT,C,C to the root. An
        // older edition in the host's database does not count, and the root comes in with the
        // roots' ",C,C".
        EXPECT_EQ(listedTrust(ours.path()), c.ours);
        const testsupport::DatabaseSnapshot after = testsupport::snapshotOf(ours.path());
        // Our database ends with just the root, so an older edition there was replaced, not kept
        // beside it.
        ASSERT_EQ(after.certificates.size(), 1U);
        EXPECT_EQ(after.certificates.front().der, testsupport::toDer(root));
    }
}

// A journal is applied only to the database it names, and only when the
// user alone could have written it: any other is set aside where it lies,
// said, and not applied; the database opens and the work goes on.
TEST_F(CertificateStoresTest, JournalsNotThisDatabasesOwnAreSetAsideUnapplied)
{
    const struct {
        const char* name;
        // Leaves the journal and returns the folder the database is opened in.
        std::function<fs::path(const fs::path& database, const EditionReplacement& left)> plant;
        std::string why; // empty: the journal is this database's own and is applied
    } cases[] = {
        {"its own",
         [](const fs::path& database, const EditionReplacement& left) {
             // Writes the journal this database itself would leave.
             EditionJournal(database).write(left);
             return database;
         },
         ""},
        {"its own, the folder moved since",
         [](const fs::path& database, const EditionReplacement& left) {
             EditionJournal(database).write(left);
             // After the folder is renamed, the journal still counts as this database's own and is
             // applied.
             fs::rename(database, database.parent_path() / "moved");
             return database.parent_path() / "moved";
         },
         ""},
        {"another database's",
         [](const fs::path& database, const EditionReplacement& left) {
             // The journal is written for another database and then moved into this database's
             // journal path.
             const fs::path other = database.parent_path() / "other";
             testsupport::makeDatabase(other);
             EditionJournal(other).write(left);
             fs::rename(EditionJournal(other).path(), EditionJournal(database).path());
             return database;
         },
         " names another database"},
        {"another user's",
         [](const fs::path& database, const EditionReplacement& left) {
             EditionJournal(database).write(left);
             // Changes the journal's owner to uid 4321, which needs the privilege to change
             // owners.
             EXPECT_EQ(::chown(EditionJournal(database).path().c_str(), 4321, 4321), 0);
             return database;
         },
         " is not the user's own"},
        {"writable by others",
         [](const fs::path& database, const EditionReplacement& left) {
             EditionJournal(database).write(left);
             // Adds write permission for others to the journal file.
             fs::permissions(EditionJournal(database).path(), fs::perms::others_write, fs::perm_options::add);
             return database;
         },
         " can be written by others"},
        {"in a folder others can write",
         [](const fs::path& database, const EditionReplacement& left) {
             EditionJournal(database).write(left);
             // Group write on the database folder is refused in the same way as write by others.
             fs::permissions(database, fs::perms::group_all, fs::perm_options::add);
             return database;
         },
         " lies in a folder others can write"},
        {"a link to the user's journal",
         [](const fs::path& database, const EditionReplacement& left) {
             EditionJournal(database).write(left);
             // The journal's path becomes a symbolic link to the real file, which is rejected as
             // "not a file".
             fs::rename(EditionJournal(database).path(), database.parent_path() / "elsewhere");
             fs::create_symlink(database.parent_path() / "elsewhere", EditionJournal(database).path());
             return database;
         },
         " is not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::TempDir place;
        // Each case gets a fresh place with the database left halfway through the replacement.
        const EditionReplacement left = cutReplacement(place / "nssdb");
        const fs::path database = c.plant(place / "nssdb", left);
        // The journal's path follows the folder actually opened, which differs from "nssdb" in the
        // moved case.
        const fs::path journal = EditionJournal(database).path();

        const auto [opened, said] = openWithNotices(database);
        EXPECT_EQ(opened, "opens");
        // symlink_status also sees a dangling link, so the journal path is empty in every case,
        // whether the journal was applied or moved away.
        EXPECT_FALSE(fs::exists(fs::symlink_status(journal)));
        if (c.why.empty()) {
            // Applied: the entry took "AC Antiga" and CT,C,C, and nothing was said or set aside.
            EXPECT_EQ(listedTrust(database), (std::map<std::string, std::string>{{"AC Antiga", "CT,C,C"}}));
            EXPECT_EQ(said, std::vector<std::string>{});
            EXPECT_EQ(setAside(database), std::vector<fs::path>{});
            continue;
        }
        // Not applied: the entry stays as the cut replacement left it.
        EXPECT_EQ(listedTrust(database), (std::map<std::string, std::string>{{"AC Reemitida", ",,"}}));
        const std::vector<fs::path> aside = setAside(database);
        ASSERT_EQ(aside.size(), 1U);
        // One notice names the journal, the reason, the database and where the journal went.
        EXPECT_EQ(said, std::vector<std::string>{"The journal " + journal.string() + c.why +
                                                 ": it was not applied to the certificate database " +
                                                 database.string() + " and was moved to " + aside.front().string()});
        // A second open finds nothing left to say.
        EXPECT_EQ(openWithNotices(database), (std::pair<std::string, std::vector<std::string>>{"opens", {}}));
    }
}

// A journal that no database can ever take fails the one writer that finds
// it, saying where it was moved, and stops no later one.
TEST_F(CertificateStoresTest, AJournalThatCanNeverBeSettledIsSetAsideAfterOneFailure)
{
    // A self-signed root of another subject whose nickname the first case makes the journal ask
    // for.
    const X509Ptr otherCa = edition("Outra AC", "20240101000000Z", otherKey, true);
    const struct {
        const char* name;
        // `left` is taken by value so each case can alter its own copy before writing it.
        std::function<void(const fs::path& database, EditionReplacement left)> plant;
        std::string why;
    } cases[] = {
        {"its nickname is another subject's",
         [&](const fs::path& database, EditionReplacement left) {
             testsupport::writeFile(database.parent_path() / "other.pem", testsupport::toPem(otherCa.get()));
             ASSERT_EQ(certutil("-A -n 'Outra AC' -t ',,' -i '" + (database.parent_path() / "other.pem").string() + "'",
                                database).status, 0);
             // The newer edition is asked to take a nickname another subject holds, which the
             // database refuses with the code in `why`.
             left.newerName = "Outra AC";
             EditionJournal(database).write(left);
         },
         "The certificate database cannot change the entry: the database answered 0x00000013"},
        {"its editions are of two certificates",
         [&](const fs::path& database, EditionReplacement left) {
             // The older edition becomes a certificate of another issuer and serial, so the two
             // are no editions of one certificate.
             left.older = testsupport::toDer(otherCa.get());
             EditionJournal(database).write(left);
         },
         "The journal " + (fs::path("$") / "nssdb" / "varentis-replacement.journal").string() +
             " holds no two editions of one certificate"},
        {"it is no journal",
         [](const fs::path& database, const EditionReplacement&) {
             // Text in place of a journal; owner-only mode makes it pass the ownership and mode
             // checks, so only its content fails.
             testsupport::writeFile(EditionJournal(database).path(), "certificate edition replacement 2\nolder zz\n");
             fs::permissions(EditionJournal(database).path(), fs::perms::owner_read | fs::perms::owner_write);
         },
         "The journal " + (fs::path("$") / "nssdb" / "varentis-replacement.journal").string() + " cannot be read as one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::TempDir place;
        const fs::path database = place / "nssdb";
        // Builds the cut replacement and then leaves the broken journal for it.
        c.plant(database, cutReplacement(database));
        const std::string journal = readFile(EditionJournal(database).path());
        const std::map<std::string, std::string> before = listedTrust(database);

        // The expected reason holds the journal's path under this case's temporary folder, known
        // only now, so '$' is replaced with it.
        std::string why = c.why;
        if (why.find('$') != std::string::npos)
            why.replace(why.find('$'), 1, place.path().string());
        // The first writer to open fails, with the whole story in the exception text.
        const auto [failed, said] = openWithNotices(database);
        const std::vector<fs::path> aside = setAside(database);
        ASSERT_EQ(aside.size(), 1U) << failed;
        EXPECT_EQ(failed, "An interrupted replacement of a certificate in the certificate database " + database.string() +
                              " can never be completed or undone (" + why + "); its journal was moved to " +
                              aside.front().string() + ", and later installations go on without it");
        // The journal was moved intact, not rewritten.
        EXPECT_EQ(readFile(aside.front()), journal);
        // A failing open says nothing through notices; its message carries all of it.
        EXPECT_EQ(said, std::vector<std::string>{});

        // Later opens go on without the journal, silently.
        EXPECT_EQ(openWithNotices(database), (std::pair<std::string, std::vector<std::string>>{"opens", {}}));
        // A later add works, and only the added entry differs from the listing taken before.
        EXPECT_EQ(CertificateStore::open(database).add(StoreKind::Ca,
                                                       {testsupport::toDer(intermediate), "AC Intermediaria de Teste"}),
                  AddResult::Added);
        std::map<std::string, std::string> after = before;
        after["AC Intermediaria de Teste"] = ",,";
        EXPECT_EQ(listedTrust(database), after);
    }
}

// The journal an earlier build kept in the library's state folder is taken
// over when it is the user's own and names this database, and left where it
// is otherwise.
TEST_F(CertificateStoresTest, AnEarlierBuildsJournalIsTakenOverWhenItIsTheUsersOwn)
{
    // Lowercase hex, two digits per byte, as the journal lines use it.
    const auto hex = [](const std::string& bytes) {
        std::string text;
        for (const unsigned char byte : bytes)
            text += "0123456789abcdef"[byte >> 4], text += "0123456789abcdef"[byte & 0xF];
        return text;
    };
    // Prints the four trust values in order, followed by a trailing "0" field.
    const auto trust = [](const std::optional<nss::Database::StoredTrust>& t) {
        return std::to_string(t->serverAuth) + " " + std::to_string(t->clientAuth) + " " +
               std::to_string(t->emailProtection) + " " + std::to_string(t->codeSigning) + " 0";
    };
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "the user's own" : "another user's");
        // A temporary home folder, so the state folder below lies inside it.
        const testsupport::UserHome user;
        const fs::path database = user / "nssdb";
        const EditionReplacement left = cutReplacement(database);
        // Named by the SHA-256 of the database folder's real path.
        const std::string real = fs::canonical(database).string();
        unsigned char digest[32];
        // One-shot SHA-256 of the path; EVP_Digest returns 1 on success, giving 32 bytes and a
        // 64-digit file name.
        ASSERT_EQ(EVP_Digest(real.data(), real.size(), digest, nullptr, EVP_sha256(), nullptr), 1);
        const fs::path earlier = user / ".local/state/varentisco/certificate-databases" /
                                 (hex(std::string(digest, digest + sizeof digest)) + ".journal");
        fs::create_directories(earlier.parent_path());
        // Version 1 journal: the database path, both DERs and both nicknames in hex, and both
        // trusts as numbers.
        testsupport::writeFile(earlier, "certificate edition replacement 1\ndatabase " + hex(database.string()) +
                                            "\nolder " + hex(std::string(left.older.begin(), left.older.end())) +
                                            "\nolder-name " + hex(left.olderName) + "\nolder-trust " +
                                            trust(left.olderTrust) + "\nnewer " +
                                            hex(std::string(left.newer.begin(), left.newer.end())) + "\nnewer-name " +
                                            hex(left.newerName) + "\nnewer-trust " + trust(left.newerTrust) + "\n");
        // Owner-only mode, so only ownership decides between the two runs.
        fs::permissions(earlier, fs::perms::owner_read | fs::perms::owner_write);
        if (!own) {
            ASSERT_EQ(::chown(earlier.c_str(), 4321, 4321), 0);
        }

        // Either way the database opens without notices.
        EXPECT_EQ(openWithNotices(database), (std::pair<std::string, std::vector<std::string>>{"opens", {}}));
        const std::map<std::string, std::string> applied{{"AC Antiga", "CT,C,C"}}, unapplied{{"AC Reemitida", ",,"}};
        // The user's own journal was applied and removed. Another user's was left in place,
        // unapplied, and no journal was created beside the database.
        EXPECT_EQ(listedTrust(database), own ? applied : unapplied);
        EXPECT_EQ(fs::exists(earlier), !own);
        EXPECT_FALSE(fs::exists(EditionJournal(database).path()));
    }
}

} // namespace
