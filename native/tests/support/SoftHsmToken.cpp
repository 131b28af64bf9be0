/*
 * Builds a SoftHSM setup inside a temporary folder. The constructor writes a configuration naming
 * the folder's token directory and exports it as SOFTHSM2_CONF. It copies the installed module
 * under an accented folder and exports that copy's path as VARENTIS_PKCS11_MODULE, then
 * initialises one token per label with softhsm2-util. The other helpers run pkcs11-tool against
 * those tokens and parse its object listing. The destructor unsets both variables.
 */
#include "support/SoftHsmToken.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "PlatformFiles.h"

namespace testsupport {

std::string runCommand(const std::string& command)
{
    // Throws when popen fails or the command's exit status is non-zero; the exception message
    // carries the output.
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

namespace {

// The value after "name:", empty when there is none.
std::string fieldValue(const std::string& line)
{
    // "  label: my key" gives "my key"; a line with nothing after the colon gives "".
    const auto start = line.find_first_not_of(' ', line.find(':') + 1);
    return start == std::string::npos ? "" : line.substr(start);
}

} // namespace

// Each byte becomes two lower-case hex digits, high nibble first, so {0x0A, 0xFF} gives "0aff"; an
// empty ID gives "".
std::string listedId(const std::vector<unsigned char>& id)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : id) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::vector<ListedObject> parseObjects(const std::string& listing)
{
    std::vector<ListedObject> objects;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // A line containing " Object;" starts a new object, with the text before it as its kind:
        // "Private Key Object; RSA" gives "Private Key". Field lines before the first object are
        // ignored.
        if (const auto end = line.find(" Object;"); end != std::string::npos)
            objects.push_back({line.substr(0, end), "", "", ""});
        else if (!objects.empty() && line.rfind("  label:", 0) == 0)
            objects.back().label = fieldValue(line);
        else if (!objects.empty() && line.rfind("  ID:", 0) == 0)
            objects.back().id = fieldValue(line);
        else if (!objects.empty() && line.rfind("  Access:", 0) == 0)
            objects.back().access = fieldValue(line);
    }
    return objects;
}

SoftHsmToken::SoftHsmToken(const std::vector<std::string>& labels)
{
    std::filesystem::create_directory(folder_ / "tokens");
    const auto configuration = configurationFile();
    // The configuration is written and exported before any softhsm2-util run, because those runs
    // inherit SOFTHSM2_CONF and so place their tokens in this folder.
    writeFile(configuration, "directories.tokendir = " + (folder_ / "tokens").string() +
                                 "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n");
    setenv("SOFTHSM2_CONF", configuration.c_str(), 1);
    // The accented parent folder must exist before copy_file can place the module in it.
    std::filesystem::create_directory(std::filesystem::path(modulePath()).parent_path());
    std::filesystem::copy_file(installedModule, modulePath());
    setenv("VARENTIS_PKCS11_MODULE", modulePath().c_str(), 1);
    for (const std::string& label : labels)
        runCommand("softhsm2-util --init-token --free --label '" + label + "' --so-pin 73920185 --pin " + userPin);
}

SoftHsmToken::~SoftHsmToken()
{
    // Both variables are removed rather than restored to any earlier values.
    unsetenv("VARENTIS_PKCS11_MODULE");
    unsetenv("SOFTHSM2_CONF");
}

std::string SoftHsmToken::modulePath() const
{
    // Accented letters in the folder, as in a user's home folder: every token
    // test loads its module through such a path.
    return (folder_ / "m\u00f3dulo" / "libsofthsm2.so").string();
}

std::u16string SoftHsmToken::widePath() const
{
    // Converts the UTF-8 path with its accented folder to UTF-16.
    return talvor::platform::detail::fromUtf8(modulePath());
}

std::string SoftHsmToken::pkcs11Tool(const std::string& arguments, const std::string& tokenLabel) const
{
    // The tool loads the installed module, not the copy, and finds the tokens through the
    // inherited SOFTHSM2_CONF.
    return runCommand(std::string("pkcs11-tool --module ") + installedModule + " --token-label '" + tokenLabel +
                      "' --login --pin " + userPin + " " + arguments);
}

std::vector<ListedObject> SoftHsmToken::listObjects(const std::string& tokenLabel) const
{
    return parseObjects(pkcs11Tool("--list-objects", tokenLabel));
}

void SoftHsmToken::handTo(uid_t user) const
{
    // The user's ID also serves as the group ID.
    runCommand("chown -R " + std::to_string(user) + ":" + std::to_string(user) + " '" + folder_.path().string() + "'");
}

bool SoftHsmToken::moduleLoaded() const
{
    // With RTLD_NOLOAD, dlopen returns a handle only when the library is already loaded and loads
    // nothing. dlclose then drops the reference the check added.
    void* handle = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

} // namespace testsupport
