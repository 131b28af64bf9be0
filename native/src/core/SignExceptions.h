#pragma once

// The library's failure family. The class names, the namespace and the texts
// reach callers through the request export's diagnostic text.

#include <exception>
#include <string>

namespace talvor::sign {

class SignBaseException : public std::exception {
public:
    explicit SignBaseException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

protected:
    SignBaseException(const char* prefix, const std::string& detail) : message_(prefix) { message_ += detail; }

private:
    std::string message_;
};

#define TALVOR_SIGN_PREFIXED_EXCEPTION(Name, prefix)                                   \
    class Name : public SignBaseException {                                            \
    public:                                                                            \
        explicit Name(const std::string& detail) : SignBaseException(prefix, detail) {} \
    };

TALVOR_SIGN_PREFIXED_EXCEPTION(RepositoryLoginException, "Error - Login repository - ")
TALVOR_SIGN_PREFIXED_EXCEPTION(InitException, "Error - Initialization - ")
TALVOR_SIGN_PREFIXED_EXCEPTION(SearchCertificateException, "Error - Searching certificates - ")
TALVOR_SIGN_PREFIXED_EXCEPTION(KeyGenerationException, "Error - Generation key fail - ")
TALVOR_SIGN_PREFIXED_EXCEPTION(MemoryHardwareFullException, "Error - Memory Hardware Full - ")
TALVOR_SIGN_PREFIXED_EXCEPTION(SignException, "Error - Signing - ")
TALVOR_SIGN_PREFIXED_EXCEPTION(CertificateAddException, "Error - Adding certificate - ")
TALVOR_SIGN_PREFIXED_EXCEPTION(SerializeException, "Error - Serializing - ")
TALVOR_SIGN_PREFIXED_EXCEPTION(DecryptException, "Error - Decrypt - ")
TALVOR_SIGN_PREFIXED_EXCEPTION(DigitalCertiNotFoundException, "Error - Digital Certificate not found - ")

#undef TALVOR_SIGN_PREFIXED_EXCEPTION

// A failed OpenSSL call: its error text, then the function's name in parentheses.
class ArchiveException : public std::exception {
public:
    ArchiveException(const std::string& text, const char* function);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A failed system call: the system's text, trimmed, then the function's name.
class CapiException : public std::exception {
public:
    CapiException(const std::u16string& systemText, const char* function);
    CapiException(const CapiException&) = default;
    CapiException(CapiException&& other) noexcept : message_(std::move(other.message_)) { other.message_.clear(); }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Rethrows the failure being handled as `Failure`: a `Failure` passes
// unchanged, a `Caught` (by default any standard failure) becomes a `Failure`
// whose detail is the caught text, prefix included, and any other failure
// passes unchanged.
template <class Failure, class Caught = std::exception>
[[noreturn]] void rethrowAs()
{
    try {
        throw;
    } catch (const Failure&) {
        throw;
    } catch (const Caught& e) {
        throw Failure(e.what());
    }
}

} // namespace talvor::sign
