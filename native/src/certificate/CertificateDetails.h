#pragma once

// The texts a person reads about a certificate, built on demand.

#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "certificate/DigitalCertificate.h"
#include "certificate/IcpBrasilData.h"

namespace talvor::sign {

// Two date-times shared by every copy; nothing changes them after construction.
class DateTimePeriod {
public:
    DateTimePeriod(boost::posix_time::ptime begin, boost::posix_time::ptime end);

    boost::posix_time::ptime begin() const { return impl_->begin; }
    boost::posix_time::ptime end() const { return impl_->end; }

private:
    struct DateTimePeriodImpl {
        boost::posix_time::ptime begin;
        boost::posix_time::ptime end;
    };
    std::shared_ptr<const DateTimePeriodImpl> impl_;
};

struct CertificateDetails {
    // Empty texts and lists, no ICP-Brasil data, and a validity of now to now
    // in local time; std::runtime_error when the local time cannot be read.
    CertificateDetails();

    std::vector<std::u16string> policyNames; // oidName of each policy, in order
    std::string subjectDisplay;
    std::string issuerDisplay;
    DateTimePeriod validity;
    std::string email;
    std::string issuerSummary; // "CN=..., OU=..., O=..." of the issuer
    std::string version;       // "3" for an X.509 version-3 certificate
    std::vector<std::string> keyUsage;
    std::string serialNumber;
    std::string fingerprint;
    IcpKind icpKind = IcpKind::None;
    std::shared_ptr<const void> icpData; // a PersonData or a CompanyData, as icpKind says

    const PersonData* person() const { return icpRecord<PersonData>(icpKind, icpData); }
    const CompanyData* company() const { return icpRecord<CompanyData>(icpKind, icpData); }
};

std::unique_ptr<CertificateDetails> readDetails(const DigitalCertificate& certificate);

// Key-usage bit names in a fixed order, then the extended key usages.
std::vector<std::string> keyUsageNames(const DigitalCertificate& certificate);

// The policy identifiers of the first certificatePolicies extension, in order.
std::vector<std::string> policyOids(const DigitalCertificate& certificate);

// The value a person reads a name by: the last commonName, else the last
// organizationalUnitName, else the last organizationName, each when it gives
// a text. displayName gives its bytes as the name holds them, up to the first
// zero byte; displayNameUtf8 its text as UTF-8, read by its string type (utf8Text).
std::string displayName(const X509_NAME* name);
std::string displayNameUtf8(const X509_NAME* name);

// OpenSSL's long name of the object where it knows one, else the dotted number.
std::string objectText(const ASN1_OBJECT* object);

} // namespace talvor::sign
