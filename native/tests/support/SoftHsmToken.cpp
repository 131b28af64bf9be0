#include "support/SoftHsmToken.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

std::string runCommand(const std::string& command)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    std::string output;
    std::array<char, 4096> chunk{};
    size_t read = 0;
    while ((read = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        output.append(chunk.data(), read);
    if (pclose(pipe) != 0)
        throw std::runtime_error(command + " failed: " + output);
    return output;
}

SoftHsmToken::SoftHsmToken(const std::vector<std::string>& labels)
{
    std::filesystem::create_directory(folder_ / "tokens");
    const auto configuration = folder_ / "softhsm2.conf";
    writeFile(configuration, "directories.tokendir = " + (folder_ / "tokens").string() +
                                 "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n");
    setenv("SOFTHSM2_CONF", configuration.c_str(), 1);
    std::filesystem::copy_file(installedModule, modulePath());
    setenv("VARENTIS_PKCS11_MODULE", modulePath().c_str(), 1);
    for (const std::string& label : labels)
        runCommand("softhsm2-util --init-token --free --label '" + label + "' --so-pin 73920185 --pin " + userPin);
}

SoftHsmToken::~SoftHsmToken()
{
    unsetenv("VARENTIS_PKCS11_MODULE");
    unsetenv("SOFTHSM2_CONF");
}

std::string SoftHsmToken::modulePath() const
{
    return (folder_ / "libsofthsm2.so").string();
}

std::u16string SoftHsmToken::widePath() const
{
    const std::string path = modulePath();
    return std::u16string(path.begin(), path.end());
}

std::string SoftHsmToken::pkcs11Tool(const std::string& arguments, const std::string& tokenLabel) const
{
    return runCommand(std::string("pkcs11-tool --module ") + installedModule + " --token-label '" + tokenLabel +
                      "' --login --pin " + userPin + " " + arguments);
}

bool SoftHsmToken::moduleLoaded() const
{
    void* handle = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

} // namespace testsupport
