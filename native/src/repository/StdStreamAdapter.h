#pragma once

// An OpenSSL BIO kind that writes to a std::ostream and reads from a
// std::istream, so the PEM and DER writers can target any standard stream.
// The streams belong to the caller and must outlive the BIO.

#include <istream>
#include <ostream>

#include <openssl/bio.h>

#include "core/OpenSsl.h"

namespace talvor::sign {

// BIO_TYPE_SOURCE_SINK with the number 50.
constexpr int stdStreamAdapterType = 0x0432;

// Control codes; the argument is the stream's address. Any other code does nothing and gives 0.
constexpr int setInputStream = 1001;
constexpr int setOutputStream = 1002;

// The process-wide method table "std_stream_adapter".
const BIO_METHOD* stdStreamAdapter();

// A new adapter BIO writing to `stream`. Fails with ArchiveException (function "BIO_new").
BioPtr newOutputAdapter(std::ostream& stream);

} // namespace talvor::sign
