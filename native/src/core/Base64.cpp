/*
 * Converts between bytes and Base64 text with Boost's archive iterators, which handle no padding
 * themselves: the decoder counts and strips "=" and the encoder appends it.
 */
#include "core/Base64.h"

#include <algorithm>

#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/remove_whitespace.hpp>
#include <boost/archive/iterators/transform_width.hpp>

namespace talvor::sign {

Bytes decodeBase64(std::string text)
{
    using namespace boost::archive::iterators;
    using Decoder = transform_width<binary_from_base64<remove_whitespace<std::string::const_iterator>>, 8, 6>;

    const auto padding = static_cast<size_t>(std::count(text.begin(), text.end(), '='));
    std::replace(text.begin(), text.end(), '=', 'A');
    Bytes bytes(Decoder(text.cbegin()), Decoder(text.cend()));
    // For example, "TWE=" becomes "TWEA", which decodes to three bytes, and the one "=" drops the
    // last, leaving two.
    bytes.resize(bytes.size() > padding ? bytes.size() - padding : 0);
    return bytes;
}

std::string encodeBase64(Bytes bytes)
{
    using namespace boost::archive::iterators;
    using Encoder = base64_from_binary<transform_width<Bytes::const_iterator, 6, 8>>;

    std::string text(Encoder(bytes.cbegin()), Encoder(bytes.cend()));
    // For example, two bytes give three characters, so one "=" is added; a length that is a
    // multiple of four adds none.
    text.append((4 - text.size() % 4) % 4, '=');
    return text;
}

} // namespace talvor::sign
