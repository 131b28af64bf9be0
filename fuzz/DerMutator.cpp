/*
 * Parses the input as one DER element tree, changes one element picked with the seeded generator,
 * and writes the whole tree back with every length re-derived. parseOne and parseAll call each
 * other to descend into constructed elements and into non-empty OCTET STRINGs whose bytes parse as
 * DER. collect flattens the tree into pointers so any element can be picked, and write rebuilds
 * the lengths from the leaves up. Input that is not exactly one element falls back to
 * LLVMFuzzerMutate, and so does output larger than maxSize.
 */
#include "DerMutator.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Element {
    std::uint8_t tag = 0;
    bool nested = false; // constructed, or an OCTET STRING that holds DER
    Bytes value;         // when not nested
    std::vector<Element> children;
};

constexpr std::uint8_t constructedBit = 0x20;
constexpr std::uint8_t octetStringTag = 0x04;
// At this depth nothing is unpacked further: a constructed element there keeps its content as raw
// value bytes.
constexpr int maxDepth = 32;

std::optional<std::vector<Element>> parseAll(const std::uint8_t* at, const std::uint8_t* end, int depth);

// One element at `at`, moving it past the element; none when the bytes are
// not DER of the forms certificates use (low tag numbers, definite lengths).
std::optional<Element> parseOne(const std::uint8_t*& at, const std::uint8_t* end, int depth)
{
    // Fewer than two bytes leave no room for tag and length; low five tag bits all set mark the
    // high-tag-number form.
    if (end - at < 2 || (*at & 0x1F) == 0x1F)
        return std::nullopt;
    Element element;
    element.tag = *at++;
    std::size_t length = *at++;
    // Long form: the low seven bits count the length bytes that follow, at most four. For example,
    // 0x82 0x01 0x00 gives 256. A count of zero is the indefinite form and is rejected.
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || static_cast<std::size_t>(end - at) < count)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | *at++;
    }
    if (static_cast<std::size_t>(end - at) < length)
        return std::nullopt;
    const std::uint8_t* const valueEnd = at + length;
    // An OCTET STRING whose content is not DER stays a plain value. A constructed element that
    // fails to parse fails the whole parse.
    if (depth < maxDepth && ((element.tag & constructedBit) || (element.tag == octetStringTag && length > 0))) {
        if (auto children = parseAll(at, valueEnd, depth + 1)) {
            element.nested = true;
            element.children = std::move(*children);
        } else if (element.tag & constructedBit) {
            return std::nullopt;
        }
    }
    if (!element.nested)
        element.value.assign(at, valueEnd);
    at = valueEnd;
    return element;
}

std::optional<std::vector<Element>> parseAll(const std::uint8_t* at, const std::uint8_t* end, int depth)
{
    std::vector<Element> elements;
    while (at < end) {
        auto element = parseOne(at, end, depth);
        if (!element)
            return std::nullopt;
        elements.push_back(std::move(*element));
    }
    return elements;
}

void write(const Element& element, Bytes& out)
{
    Bytes value;
    if (element.nested)
        for (const Element& child : element.children)
            write(child, value);
    else
        value = element.value;
    out.push_back(element.tag);
    // Lengths below 128 take one byte. Longer ones are written big-endian in as few bytes as
    // needed: 300 becomes 0x82 0x01 0x2C.
    if (value.size() < 0x80) {
        out.push_back(static_cast<std::uint8_t>(value.size()));
    } else {
        std::uint8_t digits[sizeof(std::size_t)];
        std::size_t count = 0;
        for (std::size_t length = value.size(); length > 0; length >>= 8)
            digits[count++] = static_cast<std::uint8_t>(length & 0xFF);
        out.push_back(static_cast<std::uint8_t>(0x80 | count));
        while (count > 0)
            out.push_back(digits[--count]);
    }
    out.insert(out.end(), value.begin(), value.end());
}

// Every element, parents before their children.
void collect(Element& element, std::vector<Element*>& all)
{
    all.push_back(&element);
    for (Element& child : element.children)
        collect(child, all);
}

} // namespace

std::size_t mutateDer(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed)
{
    const std::uint8_t* at = data;
    auto root = parseOne(at, data + size, 0);
    // Bytes left after the root element also count as not DER.
    if (!root || at != data + size)
        return LLVMFuzzerMutate(data, size, maxSize);

    std::vector<Element*> all;
    collect(*root, all);
    std::minstd_rand random(seed);
    // Since collect puts the root at all[0], the root can be picked too; all is never empty here.
    Element& chosen = *all[random() % all.size()];
    if (chosen.nested && chosen.children.empty()) {
        chosen.children.push_back(Element{.tag = 0x05}); // an empty list gets a NULL
    } else if (chosen.nested) {
        // Drop or double one element of a list.
        const auto position = chosen.children.begin() + static_cast<std::ptrdiff_t>(random() % chosen.children.size());
        if (random() % 2) {
            chosen.children.erase(position);
        } else {
            // Copied before inserting, because the insert may reallocate and leave the reference
            // dangling. The double lands just before the original.
            Element copy = *position;
            chosen.children.insert(position, std::move(copy));
        }
    } else if (chosen.value.empty()) {
        chosen.value.push_back(static_cast<std::uint8_t>(random()));
    } else {
        Bytes& value = chosen.value;
        const std::size_t used = value.size();
        // Gives LLVMFuzzerMutate room to grow the value, at least double its size or 16 bytes. The
        // second resize trims the value to the size it returns.
        const std::size_t room = std::max<std::size_t>(used * 2, 16);
        value.resize(room);
        value.resize(LLVMFuzzerMutate(value.data(), used, room));
    }

    Bytes out;
    write(*root, out);
    // Growing lengths can push the output past maxSize. data is still untouched at this point,
    // because the tree holds copies of its bytes.
    if (out.size() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

} // namespace fuzz
