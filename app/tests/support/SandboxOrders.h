#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace test_support {

// An order of each product family in the sandbox backend's order book, with
// what the application must make of it: the request's texts, its CA profiles
// and the chain files (below the output folder) its certificate chains through.
struct SandboxOrder
{
    const char* protocol;
    const char* orderId;
    const char* emissor;
    const char* certificateProfile;
    const char* endEntityProfile;
    const char* email;
    QString dn;
    QString san;
    const char* issuingCa;
    const char* intermediateCa;
};
const std::vector<SandboxOrder>& sandboxOrders();

// What openssl verify says of the certificate against the root, with the two
// CA files as the untrusted chain ("...: OK" when it chains).
QString verifyChain(const QByteArray& certificatePem, const QString& issuingCa, const QString& intermediateCa,
                    const QString& root);

} // namespace test_support
