// A key file read back with a password, as installation does. The input is
// the password's bytes, a line feed, then the file; the password is widened
// byte by byte as the exports widen theirs. A password line alone: a key
// file written with that password must read back with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include "core/TextConversion.h"
#include "repository/KeyFile.h"

namespace {

using namespace talvor::sign;

// One key for every round trip: generating one per input would be most of the work.
EVP_PKEY* sharedKey()
{
    static const EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(1024)));
    return key.get();
}

void roundTrip(const std::u16string& password)
{
    std::string file;
    try {
        const BioPtr out(BIO_new(BIO_s_mem()));
        writeKeyFile(out.get(), sharedKey(), password);
        char* bytes = nullptr;
        const long length = BIO_get_mem_data(out.get(), &bytes);
        file.assign(bytes, static_cast<std::size_t>(length));
    } catch (const std::exception&) {
        return; // a password the key file cannot take is refused when writing
    }
    std::istringstream stream(file);
    const EvpPkeyPtr key = readKeyFile(stream, password); // a failure here escapes: a finding
    if (EVP_PKEY_eq(key.get(), sharedKey()) != 1)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    if (lineEnd == std::string_view::npos)
        return 0;
    const std::u16string password = widenBytes(input.substr(0, lineEnd));
    if (lineEnd + 1 == size) {
        roundTrip(password);
        return 0;
    }
    std::istringstream file{std::string(input.substr(lineEnd + 1))};
    try {
        (void)readKeyFile(file, password);
    } catch (const std::exception&) {
    }
    return 0;
}
