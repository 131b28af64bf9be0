#pragma once

// A libFuzzer mutator for DER: the input is read as a tree of tag-length-value
// elements (OCTET STRINGs that hold DER, as extension values do, included),
// one value is mutated or one element dropped or doubled, and the tree is
// written back with every length right. So OpenSSL still parses the result
// and the code behind it meets odd values rather than parse errors. Inputs
// that are not DER get libFuzzer's own mutations.

#include <cstddef>
#include <cstdint>

namespace fuzz {

std::size_t mutateDer(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed);

} // namespace fuzz
