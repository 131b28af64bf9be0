// A certificate from outside (PEM, DER or Base64 of DER, as installation
// receives the issued one and its chain) and everything the library reads
// from it: names, fingerprint, the CA and self-signed decisions, key usage,
// validity, version, policies and the ICP-Brasil records.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "DerMutator.h"
#include "Harness.h"
#include "certificate/CertificateDetails.h"
#include "certificate/DigitalCertificate.h"
#include "certificate/TimeText.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

using namespace talvor::sign;
using fuzz::tolerate;

void readEverything(const DigitalCertificate& certificate)
{
    std::ostringstream sink;
    tolerate([&] { sink << certificate.sha1Fingerprint() << certificate.serialNumber(); });
    tolerate([&] { sink << certificate.commonName(); });
    tolerate([&] { sink << certificate.commonNameUtf8(); });
    tolerate([&] {
        printName(sink, certificate.subjectName().entries);
        printName(sink, certificate.issuerName().entries);
    });
    tolerate([&] {
        sink << certificate.isSelfSigned() << certificate.isCa() << certificate.keyUsage().value_or(0)
             << (certificate.basicConstraints() != nullptr) << (certificate.subjectAltNames() != nullptr);
    });
    tolerate([&] {
        for (const std::string& name : keyUsageNames(certificate))
            sink << name;
    });
    tolerate([&] {
        const auto details = readDetails(certificate);
        sink << details->version << details->email << details->subjectDisplay << details->issuerSummary
             << formatDate(details->validity.begin()) << formatDate(details->validity.end());
    });
}

} // namespace

// Mostly odd values inside well-formed DER; now and then any bytes.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed)
{
    if (seed % 5 == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    return fuzz::mutateDer(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::optional<DigitalCertificate> fromText;
    tolerate([&] { fromText.emplace(std::string(reinterpret_cast<const char*>(data), size)); });
    if (fromText)
        readEverything(*fromText);

    if (size <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        std::optional<DigitalCertificate> fromDer;
        tolerate([&] { fromDer.emplace(data, static_cast<std::int32_t>(size)); });
        if (fromDer)
            readEverything(*fromDer);
    }
    return 0;
}
