#pragma once

#include <QByteArray>
#include <QString>

namespace test_support {

// The backend's endpoints as the tests expect the application to call them,
// written here apart from the client's own so that a wrong path shows.
inline const QString orderPath = QStringLiteral("/zeq/quillon-bff/v1/ordered");
inline const QString tutPath = QStringLiteral("/zeq/quillon-bff/v1/tut");
inline const QString issuePath = QStringLiteral("/zeq/quillon-bff/v1/certificate/issueance");
inline const QString signaturePath = QStringLiteral("/zeq/quillon-bff/v1/tut/signature");
inline const QString updatePath = QStringLiteral("/zeq/quillon-bff/v1/certificate");
inline const QByteArray jsonUtf8 = "application/json; charset=utf-8";

} // namespace test_support
