/*
 * Adapts OpenSSL's BIO interface to standard C++ streams: each BIO made from this method carries a
 * heap-allocated StreamPair as its data, and the read, write, puts and gets callbacks forward to
 * the stream in that pair. The method table is built once per process. Each new BIO starts
 * uninitialised with an empty pair. One of the two control codes must store a stream address
 * before I/O, and doing so marks the BIO initialised. Destroying the BIO deletes the pair, but
 * never the streams.
 */
#include "repository/StdStreamAdapter.h"

#include <cstring>

#include <boost/numeric/conversion/cast.hpp>

#include "core/SignExceptions.h"

namespace talvor::sign {

namespace {

// Either pointer may stay null; a callback for a direction with no stream returns -1.
struct StreamPair {
    std::istream* input = nullptr;
    std::ostream* output = nullptr;
};

StreamPair* streams(BIO* bio)
{
    return static_cast<StreamPair*>(BIO_get_data(bio));
}

// Reports all of `length` or -1: a write that sets failbit or badbit is never counted as partial.
int writeBytes(BIO* bio, const char* buffer, int length)
{
    StreamPair* pair = streams(bio);
    if (buffer == nullptr || pair == nullptr || pair->output == nullptr)
        return -1;
    pair->output->write(buffer, length);
    return pair->output->fail() ? -1 : length;
}

int putText(BIO* bio, const char* text)
{
    StreamPair* pair = streams(bio);
    if (text == nullptr || pair == nullptr || pair->output == nullptr)
        return -1;
    // numeric_cast throws instead of truncating when the text is longer than the largest int.
    return writeBytes(bio, text, boost::numeric_cast<int>(std::strlen(text)));
}

int readBytes(BIO* bio, char* buffer, int length)
{
    StreamPair* pair = streams(bio);
    if (buffer == nullptr || pair == nullptr || pair->input == nullptr)
        return -1;
    pair->input->read(buffer, length);
    // gcount makes a short read at the end of the stream return only what arrived, and 0 once
    // nothing is left.
    return static_cast<int>(pair->input->gcount());
}

// One line at most, line feed included, NUL-terminated within `size` bytes.
int getLine(BIO* bio, char* buffer, int size)
{
    StreamPair* pair = streams(bio);
    if (buffer == nullptr || pair == nullptr || pair->input == nullptr)
        return -1;
    // A non-positive size leaves the buffer untouched, without even a terminating NUL.
    if (size <= 0)
        return 0;
    int count = 0;
    // With size 5 and input "abcdef\n", the loop copies "abcd" and puts NUL at index 4, returning
    // 4. The rest stays in the stream for the next call.
    while (count < size - 1) {
        const int next = pair->input->get();
        if (next == std::char_traits<char>::eof())
            break;
        buffer[count++] = static_cast<char>(next);
        if (next == '\n')
            break;
    }
    buffer[count] = '\0';
    return count;
}

// The long argument is unused; a return of 1 means the code was handled.
long control(BIO* bio, int code, long, void* argument)
{
    StreamPair* pair = streams(bio);
    if (pair == nullptr)
        return 0;
    switch (code) {
    case setInputStream:
        pair->input = static_cast<std::istream*>(argument);
        BIO_set_init(bio, 1);
        return 1;
    case setOutputStream:
        pair->output = static_cast<std::ostream*>(argument);
        BIO_set_init(bio, 1);
        return 1;
    default:
        return 0;
    }
}

int create(BIO* bio)
{
    BIO_set_init(bio, 0);
    // Both pointers in the new pair start null, so reads and writes fail until control sets a
    // stream.
    BIO_clear_flags(bio, ~0);
    BIO_set_data(bio, new StreamPair);
    return 1;
}

int destroy(BIO* bio)
{
    if (bio == nullptr)
        return 0;
    // Only the pair is freed; the streams it points to belong to the caller.
    delete streams(bio);
    BIO_set_data(bio, nullptr);
    return 1;
}

using BioMethodPtr = OpenSslPtr<BIO_METHOD, BIO_meth_free>;

BioMethodPtr makeMethod()
{
    BioMethodPtr method(BIO_meth_new(stdStreamAdapterType, "std_stream_adapter"));
    // If any setter fails, the result is null, and BioMethodPtr frees the partly filled table.
    if (!method || BIO_meth_set_write(method.get(), writeBytes) != 1 ||
        BIO_meth_set_read(method.get(), readBytes) != 1 || BIO_meth_set_puts(method.get(), putText) != 1 ||
        BIO_meth_set_gets(method.get(), getLine) != 1 || BIO_meth_set_ctrl(method.get(), control) != 1 ||
        BIO_meth_set_create(method.get(), create) != 1 || BIO_meth_set_destroy(method.get(), destroy) != 1)
        return nullptr;
    return method;
}

} // namespace

const BIO_METHOD* stdStreamAdapter()
{
    // A function-local static is initialised once, even under concurrent first calls. A null table
    // stays null for the whole process.
    static const BioMethodPtr method = makeMethod();
    return method.get();
}

BioPtr newOutputAdapter(std::ostream& stream)
{
    const BIO_METHOD* method = stdStreamAdapter();
    BioPtr bio(method != nullptr ? BIO_new(method) : nullptr);
    if (!bio)
        throw ArchiveException(takeOpenSslError("Memory allocation failure"), "BIO_new");
    // The return value is ignored; control returns 1 for this code on a BIO made by create.
    BIO_ctrl(bio.get(), setOutputStream, 0, &stream);
    return bio;
}

} // namespace talvor::sign
