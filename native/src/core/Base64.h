#pragma once

#include <string>

#include "core/Bytes.h"

namespace talvor::sign {

// Decodes Base64 (RFC 4648 alphabet). White space before any character is
// skipped; a text that ends in white space, leaves one character over, or
// holds a character outside the alphabet fails with the decoder's
// dataflow_exception. Each "=" decodes as "A" and removes one byte from the
// end; a text with more "=" than decoded bytes gives no bytes.
Bytes decodeBase64(std::string text);

// Base64 with "=" padding and no line breaks.
std::string encodeBase64(Bytes bytes);

} // namespace talvor::sign
