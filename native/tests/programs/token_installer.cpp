// Token calls as the token exports make them, on the module that the
// library's settings name, for tests that run several at once: each action
// in a thread of its own, all from the given moment on, so that programs and
// threads started together overlap. Exits 0 when every call succeeded, 1
// otherwise; the services say their own failures.
//
//   token_installer PIN START-AT ACTION...
//   (ACTION: "request" for a new key pair and its request, or a file of a
//   certificate to install, as PEM or Base64 text; START-AT in milliseconds
//   since the epoch)

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ReadAll.h"
#include "services/TokenServices.h"

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: token_installer PIN START-AT ACTION...\n";
        return 2;
    }
    const std::string pin = argv[1];
    const auto startAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(std::stoll(argv[2])));
    std::atomic<bool> failed = false;
    std::vector<std::thread> calls;
    for (int index = 3; index < argc; ++index) {
        const std::string action = argv[index];
        const std::string certificate = action == "request" ? "" : readAll(action.c_str());
        calls.emplace_back([&, action, certificate] {
            std::this_thread::sleep_until(startAt);
            try {
                if (action == "request")
                    talvor::sign::TokenServices().generateCsrA3(pin);
                else
                    talvor::sign::TokenServices().InstallA3Service(certificate, pin);
            } catch (const std::exception&) {
                failed = true;
            }
        });
    }
    for (std::thread& call : calls)
        call.join();
    return failed ? 1 : 0;
}
