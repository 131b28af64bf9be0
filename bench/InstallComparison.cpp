#include "InstallComparison.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "PopulatedDatabase.h"
#include "SideBySide.h"
#include "core/OpenSsl.h"
#include "services/GenerateCsrA1Service.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace fs = std::filesystem;

namespace {

using Environment = std::map<std::string, std::string>;

void freshCopy(const fs::path& from, const fs::path& to)
{
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

// The key file of a request, the certificate issued for its key with a
// two-level chain as files for the installer, and the PKCS#12 that one
// installation makes of them, for pk12util.
struct Inputs {
    fs::path folder;
    Environment environment;
    fs::path pristineKeyFile = folder / "pristine-key.pem";
    fs::path pkcs12 = folder / "installed.p12";
    fs::path passwordFile = folder / "p12-password";
    const std::string password = "senha123";

    explicit Inputs(const fs::path& work) : folder(work)
    {
        // The installer's own day log and folders stay below the work folder.
        environment = {{"HOME", (folder / "home").string()},
                       {"XDG_DATA_HOME", (folder / "home" / "data").string()},
                       {"XDG_CONFIG_HOME", (folder / "home" / "config").string()}};
        fs::create_directories(folder / "home");

        EVP_PKEY* rootKey = testsupport::sharedRsaKey(1);
        EVP_PKEY* caKey = testsupport::sharedRsaKey(2);
        const talvor::sign::X509Ptr root = testsupport::makeRoot(rootKey);
        const talvor::sign::X509Ptr ca = testsupport::makeIntermediate(caKey, root.get(), rootKey);
        const talvor::sign::CsrWithSignature request = talvor::sign::GenerateCsrA1Service().generate(
            "dGVybW9z", password, pristineKeyFile.string(), 2048, "certificadotalvor", "BR", "SP", "location",
            "Talvor", "ou", "cn");
        const talvor::sign::X509Ptr issued =
            testsupport::makeEndEntity(X509_REQ_get0_pubkey(request.request.get()), ca.get(), caKey,
                                       {.subject = {{"CN", "Titular da Medida"}}, .serialHex = "7F01"});
        testsupport::writeFile(folder / "issued.b64", testsupport::toBase64(issued.get()));
        testsupport::writeFile(folder / "ca.pem", testsupport::toPem(ca.get()));
        testsupport::writeFile(folder / "root.pem", testsupport::toPem(root.get()));
        testsupport::writeFile(passwordFile, password + "\n");

        makePopulatedDatabase(folder / "scratch-base", 0);
        freshCopy(folder / "scratch-base", folder / "scratch");
        const fs::path keyFile = folder / "scratch-key";
        fs::copy_file(pristineKeyFile, keyFile);
        install(folder / "scratch", keyFile);
        fs::rename(keyFile, pkcs12);
    }

    Sample install(const fs::path& database, const fs::path& keyFile) const
    {
        Environment withDatabase = environment;
        withDatabase["VARENTIS_STORE_ROOT"] = database.string();
        return timedProcess({VARENTIS_STORE_INSTALLER_PATH, keyFile.string(), password, (folder / "issued.b64").string(),
                         (folder / "ca.pem").string(), (folder / "ca.pem").string(), (folder / "root.pem").string()},
                        withDatabase, folder / "installer.log");
    }

    Sample pk12util(const fs::path& database) const
    {
        return timedProcess({"pk12util", "-i", pkcs12.string(), "-d", "sql:" + database.string(), "-w",
                         passwordFile.string()},
                        environment, folder / "pk12util.log");
    }
};

} // namespace

void compareInstallations(std::ostream& out, const fs::path& workFolder, const std::vector<int>& sizes, int rounds)
{
    if (rounds <= 0 || sizes.empty())
        return;
    const Inputs inputs(workFolder / "install");
    out << "\nInstallation, whole process against whole process: store_installer, and pk12util -i of the PKCS#12\n"
           "it makes, each into a fresh copy of the same database; "
        << rounds << " runs each, in turns; median (min-max):\n";
    const fs::path ourDatabase = inputs.folder / "ours";
    const fs::path theirDatabase = inputs.folder / "theirs";
    const fs::path keyFile = inputs.folder / "key-file";
    for (const int size : sizes) {
        const fs::path base = inputs.folder / ("base-" + std::to_string(size));
        makePopulatedDatabase(base, size);
        const Comparison comparison = compareInTurns(
            rounds,
            [&] {
                freshCopy(base, ourDatabase);
                freshCopy(base, theirDatabase);
                fs::copy_file(inputs.pristineKeyFile, keyFile, fs::copy_options::overwrite_existing);
                // The copies reach the disk now, not during the next run's first flush.
                sync();
            },
            [&] { return inputs.install(ourDatabase, keyFile); }, [&] { return inputs.pk12util(theirDatabase); });
        fs::remove_all(base);
        char label[48];
        std::snprintf(label, sizeof label, "%4d certificates", size);
        printComparison(out, label, "store_installer", "pk12util", comparison);
    }
}
