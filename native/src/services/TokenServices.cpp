#include "services/TokenServices.h"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <openssl/x509.h>

#include "certificate/DigitalCertificate.h"
#include "core/Base64.h"
#include "core/DayLog.h"
#include "core/OpenSsl.h"
#include "core/Settings.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"
#include "pkcs11/PKCS11Repository.h"
#include "FileLock.h"
#include "PlatformFiles.h"
#include "UserLockFolder.h"

namespace talvor::sign {

namespace {

// A token call keeps its turn for seconds; one that keeps it this long is stuck.
constexpr std::chrono::seconds longestHold(60);

// A turn among the threads of this process alone, bounded as the turn
// between processes is: the clock starts again whenever it changes hands.
class ThreadTurn {
public:
    class Hold {
    public:
        explicit Hold(ThreadTurn& turn) : turn_(turn) { turn_.take(); }
        ~Hold() { turn_.give(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        ThreadTurn& turn_;
    };

private:
    using Clock = std::chrono::steady_clock;

    void take()
    {
        std::unique_lock lock(mutex_);
        unsigned long holder = handovers_;
        Clock::time_point since = Clock::now();
        while (held_) {
            if (handovers_ != holder) {
                holder = handovers_;
                since = Clock::now();
            }
            if (given_.wait_until(lock, since + longestHold) == std::cv_status::timeout && held_ &&
                handovers_ == holder)
                throw platform::TurnNotGiven(
                    "The token is kept by another call of this process for " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count()) +
                    " s and more; stopped waiting for the turn");
        }
        held_ = true;
        ++handovers_;
    }

    void give()
    {
        {
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        given_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable given_;
    bool held_ = false;
    unsigned long handovers_ = 0;
};

// Token calls take turns, from the start of the module to its end: between
// threads, since each call initialises the module's Cryptoki library and
// finalises it when it is done, so a call beside it would find the library
// taken or lose it halfway; and between all processes of the user, whichever
// module path or environment each has, since a proxy, the module itself and a
// link to it reach one token, a module need not bear two programs on its token
// at once (a software token rereads its files on every call and can find one
// half rewritten), and an installation must see the copy another one stored.
//
// Where the user's lock cannot be had, the calls still run, taking turns
// within this process only, and that is said once. The turn within the
// process is also taken after the user's lock, so that a call that had to do
// without it and one that has it never run together.
class TokenTurn {
public:
    TokenTurn()
    {
        try {
            acrossProcesses_.emplace(platform::openUserLockFile("token.lock"), "The token", longestHold);
        } catch (const platform::TurnNotGiven&) {
            throw;
        } catch (const std::runtime_error& e) {
            static std::once_flag said;
            std::call_once(said, [&] {
                say(std::string("Token calls take turns within this process only: ") + e.what());
            });
        }
        inProcess_.emplace(threads());
    }

private:
    static ThreadTurn& threads()
    {
        static ThreadTurn turn;
        return turn;
    }

    std::optional<platform::FileLock> acrossProcesses_;
    std::optional<ThreadTurn::Hold> inProcess_;
};

std::string requestFromToken(const std::string& pin)
{
    const std::string modulePath = settings::pkcs11ModulePath();
    std::cout << "Provider repository path:" << modulePath << '\n';

    // The setting is a UTF-8 file name and stays one on its way to the
    // loader, so a folder with accented letters is found.
    const TokenTurn turn;
    PKCS11Repository store(platform::detail::fromUtf8(modulePath));
    store.login(widenBytes(pin));
    const CsrWithSignature csr =
        store.generateCsr(u"testeAlias2", u"BR", u"SP", u"TesteLocation", u"Talvor", u"OU", u"CN", 2048);

    const int length = i2d_X509_REQ(csr.request.get(), nullptr);
    if (length < 1)
        throw ArchiveException(takeOpenSslError(), "i2d_X509_REQ");
    Bytes der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    i2d_X509_REQ(csr.request.get(), &cursor);
    std::string request = encodeBase64(std::move(der));

    std::cout << "csr:" << request << '\n';
    store.close();
    return request;
}

void installOnToken(const std::string& certificate, const std::string& pin)
{
    // An unreadable text fails here, before the token is touched.
    const DigitalCertificate issued(certificate);

    const TokenTurn turn;
    PKCS11Repository store(platform::detail::fromUtf8(settings::pkcs11ModulePath()));
    store.login(widenBytes(pin));
    store.installCertificate(issued);
    store.close();
}

} // namespace

std::string TokenServices::generateCsrA3(std::string pin) const
{
    std::cout << "generateCsrA3" << '\n';
    return sayingFailure("Request failed: ", [&] { return requestFromToken(pin); });
}

void TokenServices::InstallA3Service(std::string certificate, std::string pin) const
{
    std::cout << "InstallA3Service" << '\n';
    sayingFailure("Installation failed: ", [&] { installOnToken(certificate, pin); });
}

} // namespace talvor::sign
