/*
 * Checks the record readDetails builds from test certificates: serial and fingerprint text, policy
 * names, display names, issuer summary, validity, key-usage names, version text and ICP-Brasil
 * person or company data read from otherName fields. A root and an intermediate are made once per
 * suite, and endEntity issues each test's certificate under the intermediate. The helpers
 * readIcpBrasilData, takeField, displayName and keyUsageNames are also called directly. UTCTime
 * years are compared with what the openssl command prints.
 */
#include <limits>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "certificate/CertificateDetails.h"
#include "certificate/OidNames.h"
#include "support/SoftHsmToken.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

using namespace talvor::sign;
using namespace testsupport;
using boost::gregorian::date;
using boost::posix_time::ptime;
using boost::posix_time::time_duration;

namespace {

// An identity block of the ICP-Brasil layout: 8 + 11 + 11 + 15 + 6 bytes.
const std::string kIdentity = std::string("01021980") + "12345678901" + "10987654321" + "MG1234567      " + "SSP MG";
// Voter block: 12 + 3 + 4 + 22 bytes.
const std::string kVoter = std::string("123456789012") + "045" + "0123" + "BELO HORIZONTE MG     ";

// Holds the suite's root and intermediate as raw pointers, so every certificate endEntity issues
// has the same issuer, whose subject the tests read back.
class CertificateDetailsTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // release() hands ownership to the static pointer; only TearDownTestSuite frees it.
        root_ = makeRoot(sharedRsaKey(0)).release();
        CertificateOptions options;
        options.subject = {{"CN", "AC Intermediaria"}, {"OU", "Unidade"}, {"O", "PKI de Teste"}};
        options.basicConstraints = "critical,CA:TRUE,pathlen:0";
        options.keyUsage = "critical,keyCertSign,cRLSign";
        // The intermediate carries key 1 and is signed by the root's key 0.
        intermediate_ = issueCertificate(options, sharedRsaKey(1), root_, sharedRsaKey(0)).release();
    }
    static void TearDownTestSuite()
    {
        // Both pointers came from release() in SetUpTestSuite, so X509_free here is their only
        // release.
        X509_free(intermediate_);
        X509_free(root_);
    }

    static DigitalCertificate endEntity(CertificateOptions options)
    {
        // Each end entity carries key 2 and is signed with key 1, the intermediate's own key.
        return DigitalCertificate(makeEndEntity(sharedRsaKey(2), intermediate_, sharedRsaKey(1), std::move(options)));
    }

    static X509* root_;
    static X509* intermediate_;
};

X509* CertificateDetailsTest::root_ = nullptr;
X509* CertificateDetailsTest::intermediate_ = nullptr;

TEST_F(CertificateDetailsTest, ReadsAnIcpBrasilPersonCertificate)
{
    CertificateOptions options;
    options.subject = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"CN", "ANA DA SILVA:12345678901"}};
    // The 00 byte is not shown in the text: 00FA12 reads back as "fa 12", lowercase bytes
    // separated by spaces.
    options.serialHex = "00FA12";
    options.notBefore = "250101000000Z";   // UTCTime
    options.notAfter = "20500630120000Z";  // GeneralizedTime
    // The first policy is expected under the name oidName gives it, and the second as its dotted
    // identifier in parentheses.
    options.certificatePolicies = {"2.16.76.1.2.1.1", "2.16.76.1.2.1.99"};
    // The unnamed identifier comes back as its dotted text, after the named usages; Digital
    // Signature and Key Encipherment in the expected list are not set by this test.
    options.extendedKeyUsage = "clientAuth,emailProtection,1.3.6.1.4.1.99999.1";
    // The identity and voter blocks are OCTET STRING and the CEI is PrintableString; both string
    // types are read, unlike UTF8String in the next test.
    options.otherNames = {
        {"2.16.76.1.3.1", kIdentity, V_ASN1_OCTET_STRING},
        {"2.16.76.1.3.6", "123456789012", V_ASN1_PRINTABLESTRING},
        {"2.16.76.1.3.5", kVoter, V_ASN1_OCTET_STRING},
    };
    options.emails = {"ana@example.com"};
    const DigitalCertificate certificate = endEntity(options);

    const auto details = readDetails(certificate);
    EXPECT_EQ(details->serialNumber, "fa 12");
    EXPECT_EQ(details->fingerprint, certificate.sha1Fingerprint());
    ASSERT_EQ(details->policyNames.size(), 2u);
    EXPECT_EQ(details->policyNames[0], oidName("2.16.76.1.2.1.1"));
    EXPECT_EQ(details->policyNames[1], u"(2.16.76.1.2.1.99)");
    // The CN is shown whole, the colon and number included.
    EXPECT_EQ(details->subjectDisplay, "ANA DA SILVA:12345678901");
    EXPECT_EQ(details->issuerDisplay, "AC Intermediaria");
    // The summary lists CN, OU and O in that fixed order, leaving a slot empty when the name lacks
    // it.
    EXPECT_EQ(details->issuerSummary, "CN=AC Intermediaria, OU=Unidade, O=PKI de Teste");
    EXPECT_EQ(details->version, "3");
    // The two-digit UTCTime year 25 maps to 2025; the GeneralizedTime keeps its four-digit year.
    EXPECT_EQ(details->validity.begin(), ptime(date(2025, 1, 1), time_duration(0, 0, 0)));
    EXPECT_EQ(details->validity.end(), ptime(date(2050, 6, 30), time_duration(12, 0, 0)));
    EXPECT_EQ(details->email, "ana@example.com");
    EXPECT_EQ(details->keyUsage,
              (std::vector<std::string>{"Digital Signature", "Key Encipherment", "TLS Web Client Authentication",
                                        "E-mail Protection", "1.3.6.1.4.1.99999.1"}));

    // ASSERT, not EXPECT, because person() is dereferenced below.
    ASSERT_EQ(details->icpKind, IcpKind::Person);
    ASSERT_NE(details->person(), nullptr);
    EXPECT_EQ(details->company(), nullptr);
    const PersonData& person = *details->person();
    EXPECT_EQ(person.identity.birthDate, "01021980");
    EXPECT_EQ(person.identity.cpf, "12345678901");
    EXPECT_EQ(person.identity.nis, "10987654321");
    // Fields keep their padding: the 15-byte rg slot returns its trailing spaces.
    EXPECT_EQ(person.identity.rg, "MG1234567      ");
    EXPECT_EQ(person.identity.rgIssuer, "SSP MG");
    EXPECT_EQ(person.cei, "123456789012");
    // kVoter splits 12 + 3 + 4 + 22 into number, zone, section and city.
    EXPECT_EQ(person.voter.voterNumber, "123456789012");
    EXPECT_EQ(person.voter.voterZone, "045");
    EXPECT_EQ(person.voter.voterSection, "0123");
    EXPECT_EQ(person.voter.voterCity, "BELO HORIZONTE MG     ");

    // A copy of the record keeps the period and the data alive.
    const CertificateDetails copy = *details;
    EXPECT_EQ(copy.icpData, details->icpData);
    EXPECT_EQ(copy.validity.end(), details->validity.end());
}

TEST_F(CertificateDetailsTest, CompanyDataAndMixedFamilies)
{
    const std::string responsible = kIdentity;
    // Each case lists otherName fields and the kind readIcpBrasilData must settle on.
    const struct {
        const char* kind;
        std::vector<OtherNameField> names;
        IcpKind expected;
    } cases[] = {
        {"company",
         {{"2.16.76.1.3.4", responsible},
          {"2.16.76.1.3.2", "JOAO RESPONSAVEL", V_ASN1_PRINTABLESTRING},
          {"2.16.76.1.3.3", "12345678000199"},
          {"2.16.76.1.3.7", "987654321098"}},
         IcpKind::Company},
        {"company, then person", {{"2.16.76.1.3.4", responsible}, {"2.16.76.1.3.1", kIdentity}}, IcpKind::Person},
        {"UTF8String is skipped", {{"2.16.76.1.3.1", kIdentity, V_ASN1_UTF8STRING}}, IcpKind::None},
        {"other identifiers are skipped", {{"2.16.76.1.3.8", "x"}, {"1.2.3.4", "y"}}, IcpKind::None},
    };
    for (const auto& [kind, names, expected] : cases) {
        SCOPED_TRACE(kind);
        CertificateOptions options;
        options.otherNames = names;
        const IcpBrasilData icp = readIcpBrasilData(endEntity(options));
        EXPECT_EQ(icp.kind, expected);
        // The data must be null exactly when the kind is None.
        EXPECT_EQ(icp.data == nullptr, expected == IcpKind::None);
    }

    CertificateOptions options;
    options.otherNames = cases[0].names;
    const auto details = readDetails(endEntity(options));
    ASSERT_NE(details->company(), nullptr);
    const CompanyData& company = *details->company();
    // Field 3.4 is split with the same layout as 3.1, so the responsible person's CPF and rg
    // issuer come from kIdentity.
    EXPECT_EQ(company.responsible.cpf, "12345678901");
    EXPECT_EQ(company.responsible.rgIssuer, "SSP MG");
    EXPECT_EQ(company.responsibleName, "JOAO RESPONSAVEL");
    EXPECT_EQ(company.cnpj, "12345678000199");
    EXPECT_EQ(company.cei, "987654321098");

    options.otherNames = cases[1].names;
    const IcpBrasilData mixed = readIcpBrasilData(endEntity(options));
    const PersonData* person = icpRecord<PersonData>(mixed.kind, mixed.data);
    ASSERT_NE(person, nullptr);
    EXPECT_EQ(person->identity.cpf, "12345678901");
    // The mixed case has no 3.6 field, so the person's CEI stays empty.
    EXPECT_TRUE(person->cei.empty());
}

TEST(TakeField, FieldsThatDoNotFitStayEmptyAndKeepTheCursor)
{
    // 40 bytes where 51 are laid out: rg (15) does not fit, rgIssuer (6) still does.
    const std::string value = "0102198012345678901109876543210123456789";
    ASSERT_EQ(value.size(), 40u);
    // takeField advances the cursor it is given, so each call starts where the previous one
    // stopped.
    const auto* cursor = reinterpret_cast<const unsigned char*>(value.data());
    const auto* end = cursor + value.size();
    EXPECT_EQ(takeField(cursor, 8, end), "01021980");
    EXPECT_EQ(takeField(cursor, 11, end), "12345678901");
    EXPECT_EQ(takeField(cursor, 11, end), "10987654321");
    // After 8 + 11 + 11 = 30 bytes only 10 remain, so the 15-byte field is empty and the cursor
    // stays put. The next 6 and 4 bytes still fit.
    EXPECT_EQ(takeField(cursor, 15, end), "");
    EXPECT_EQ(takeField(cursor, 6, end), "012345");
    EXPECT_EQ(takeField(cursor, 4, end), "6789");
    EXPECT_EQ(cursor, end);
    // At the end a further field is empty, and so is a zero-length one.
    EXPECT_EQ(takeField(cursor, 1, end), "");
    EXPECT_EQ(takeField(cursor, 0, end), "");
}

TEST_F(CertificateDetailsTest, DisplayNamesAndIssuerSummary)
{
    const struct {
        std::vector<NameField> name;
        std::string display;
        std::string summary;
    } cases[] = {
        {{{"CN", "AC X"}}, "AC X", "CN=AC X, OU=, O="},
        {{{"CN", "Primeiro"}, {"CN", "Segundo"}, {"O", "Org"}}, "Segundo", "CN=Primeiro, OU=, O=Org"},
        {{{"OU", "U"}, {"O", "O"}}, "U", "CN=, OU=U, O=O"},
        {{{"OU", "", V_ASN1_UTF8STRING}, {"O", "O"}}, "O", "CN=, OU=, O=O"},
        {{{"C", "BR"}}, "", "CN=, OU=, O="},
    };
    for (const auto& [name, display, summary] : cases) {
        SCOPED_TRACE(display);
        CertificateOptions issuerOptions;
        issuerOptions.subject = name;
        // The issuer is self-signed under the same name, so the end entity's issuer name equals
        // the name under test.
        const X509Ptr issuer = issueCertificate(issuerOptions, sharedRsaKey(1));
        CertificateOptions options;
        options.subject = name;
        const DigitalCertificate certificate(issueCertificate(options, sharedRsaKey(2), issuer.get(), sharedRsaKey(1)));
        // displayName is applied to the subject and readDetails to the issuer; here both carry the
        // same name.
        EXPECT_EQ(displayName(X509_get_subject_name(certificate.x509())), display);
        const auto details = readDetails(certificate);
        EXPECT_EQ(details->issuerDisplay, display);
        EXPECT_EQ(details->issuerSummary, summary);
    }
}

TEST_F(CertificateDetailsTest, KeyUsageNamesInTheirFixedOrder)
{
    const struct {
        std::string keyUsage;
        std::string extendedKeyUsage;
        std::vector<std::string> names;
    } cases[] = {
        {"digitalSignature,keyEncipherment", "clientAuth", {"Digital Signature", "Key Encipherment", "TLS Web Client Authentication"}},
        {"decipherOnly,keyAgreement,nonRepudiation,encipherOnly,cRLSign,keyCertSign,dataEncipherment",
         "",
         {"Non-Repudiation", "Data Encipherment", "Key Agreement", "Key Cert Sign", "Key CRL Sign", "Key Encipher Only",
          "Key Decipher Only"}},
    };
    for (const auto& [keyUsage, extendedKeyUsage, names] : cases) {
        CertificateOptions options;
        options.keyUsage = keyUsage;
        options.extendedKeyUsage = extendedKeyUsage;
        options.basicConstraints = "CA:FALSE";
        EXPECT_EQ(keyUsageNames(DigitalCertificate(issueCertificate(options, sharedRsaKey(2)))), names) << keyUsage;
    }
    // An undecodable extension elsewhere changes nothing; OpenSSL 3 alone would report no usage.
    CertificateOptions broken;
    broken.keyUsage = "digitalSignature,keyEncipherment";
    broken.extendedKeyUsage = "clientAuth";
    // The CRL distribution points extension is made undecodable; the usage names must still come
    // from keyUsage and extendedKeyUsage.
    broken.undecodableExtension = NID_crl_distribution_points;
    EXPECT_EQ(keyUsageNames(DigitalCertificate(issueCertificate(broken, sharedRsaKey(2)))),
              (std::vector<std::string>{"Digital Signature", "Key Encipherment", "TLS Web Client Authentication"}));
    // No keyUsage extension: no bit names, though OpenSSL then allows every usage.
    CertificateOptions onlyExtended;
    onlyExtended.extendedKeyUsage = "serverAuth";
    EXPECT_EQ(keyUsageNames(DigitalCertificate(issueCertificate(onlyExtended, sharedRsaKey(2)))),
              std::vector<std::string>{"TLS Web Server Authentication"});
}

TEST_F(CertificateDetailsTest, VersionOneCertificateAndSubjectEmail)
{
    CertificateOptions options;
    // A version 1 certificate carries no extensions, so usage, policies and ICP data are all
    // expected empty.
    options.version1 = true;
    // With no extensions, the email comes from the subject's emailAddress attribute.
    options.subject = {{"CN", "Antigo"}, {"emailAddress", "antigo@example.com"}};
    options.notAfter = "20500101000000.5Z"; // fractional seconds: not read
    X509Ptr parsed = issueCertificate(options, sharedRsaKey(2), root_, sharedRsaKey(0));
    const auto details = readDetails(DigitalCertificate(std::move(parsed)));
    EXPECT_EQ(details->version, "1");
    EXPECT_EQ(details->email, "antigo@example.com");
    // The unread end date is not_a_date_time, while the begin date is a real date.
    EXPECT_TRUE(details->validity.end().is_not_a_date_time());
    EXPECT_FALSE(details->validity.begin().is_special());
    EXPECT_TRUE(details->keyUsage.empty());
    EXPECT_TRUE(details->policyNames.empty());
    EXPECT_EQ(details->icpKind, IcpKind::None);
    EXPECT_EQ(details->icpData, nullptr);
}

// Two-digit UTCTime years are 1950 to 2049; openssl reads the same dates.
TEST_F(CertificateDetailsTest, UtcTimeYearsFollowTheCenturyRule)
{
    // One directory for all cases; the PEM file is overwritten on each pass.
    TempDir dir;
    const struct {
        std::string time;
        ptime expected;
        const char* opensslDate;
    } cases[] = {
        {"980101000000Z", ptime(date(1998, 1, 1)), "Jan  1 00:00:00 1998 GMT"},
        {"500615120000Z", ptime(date(1950, 6, 15), time_duration(12, 0, 0)), "Jun 15 12:00:00 1950 GMT"},
        {"491231235959Z", ptime(date(2049, 12, 31), time_duration(23, 59, 59)), "Dec 31 23:59:59 2049 GMT"},
        {"20500101000000Z", ptime(date(2050, 1, 1)), "Jan  1 00:00:00 2050 GMT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        CertificateOptions options;
        options.notBefore = c.time;
        const X509Ptr certificate = issueCertificate(options, sharedRsaKey(2));
        writeFile(dir / "certificate.pem", toPem(certificate.get()));
        // openssl prints notBefore in its own format; matching it shows both readers apply the
        // same century rule.
        EXPECT_EQ(runCommand("openssl x509 -noout -startdate -in " + (dir / "certificate.pem").string()),
                  std::string("notBefore=") + c.opensslDate + "\n");
        EXPECT_EQ(readDetails(DigitalCertificate(duplicate(certificate.get())))->validity.begin(), c.expected);
    }
}

// The version field is outside input: its largest value must not overflow.
TEST_F(CertificateDetailsTest, VersionTextOfTheLargestVersionField)
{
    CertificateOptions options;
    // The field holds the version minus one, so LONG_MAX, 9223372036854775807, must print as
    // 9223372036854775808.
    options.versionField = std::numeric_limits<long>::max();
    // The certificate is read back from PEM text, not from the issued X509 object.
    const DigitalCertificate certificate(toPem(issueCertificate(options, sharedRsaKey(2)).get()));
    EXPECT_EQ(readDetails(certificate)->version, "9223372036854775808");
}

} // namespace
