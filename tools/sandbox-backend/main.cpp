// Local identity service and issuance backend for tests and local runs.
//
//   sandbox-backend [--port N] [--out FOLDER] [--token-lifetime SECONDS] [--silent-identity]
//   sandbox-backend --list-orders
//
// Prints "sandbox-backend listening port=<N> settings=<path>" once ready.

#include "SandboxBackend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

// Exit codes: 0 after listing orders, 2 for a bad port or folder, and 1 when listening fails or
// the backend throws. Otherwise the process runs until the event loop ends.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local identity service and issuance backend over HTTPS"));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0 = any free port)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder for CA files and deployment settings."),
                                 QStringLiteral("folder"), QStringLiteral("sandbox-out"));
    const QCommandLineOption lifetime(QStringLiteral("token-lifetime"), QStringLiteral("Token lifetime in seconds."),
                                      QStringLiteral("seconds"), QStringLiteral("3600"));
    const QCommandLineOption silentIdentity(QStringLiteral("silent-identity"),
                                            QStringLiteral("The identity service accepts logins and never answers."));
    const QCommandLineOption listOrders(QStringLiteral("list-orders"),
                                        QStringLiteral("Print the orders a user can type, then exit."));
    parser.addOptions({port, out, lifetime, silentIdentity, listOrders});
    parser.process(application);
    // The order list is handled before any port or folder check, so it needs no writable folder
    // and generates no keys.
    if (parser.isSet(listOrders)) {
        std::fputs(qPrintable(SandboxBackend::orderList()), stdout);
        return 0;
    }

    bool portOk = false;
    // toUInt refuses signs and non-digits, but a value such as 70000 parses, so the range is
    // checked separately.
    const uint portNumber = parser.value(port).toUInt(&portOk);
    if (!portOk || portNumber > 65535) {
        std::fprintf(stderr, "sandbox-backend: invalid port\n");
        return 2;
    }
    // A relative path resolves against the current directory, and mkpath succeeds when the folder
    // already exists.
    const QString folder = QDir(parser.value(out)).absolutePath();
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "sandbox-backend: cannot create %s\n", qPrintable(folder));
        return 2;
    }

    try {
        // The constructor generates the keys and writes the files, so its failures are caught
        // below and exit with 1.
        SandboxBackend backend(folder, {.tokenLifetimeSeconds = parser.value(lifetime).toLongLong(),
                                        .silentIdentity = parser.isSet(silentIdentity)});
        // The return value is the port actually bound, which differs from the request when 0 asks
        // for any free port.
        const quint16 listening = backend.start(static_cast<quint16>(portNumber));
        if (listening == 0) {
            std::fprintf(stderr, "sandbox-backend: cannot listen on 127.0.0.1:%u\n", portNumber);
            return 1;
        }
        std::printf("sandbox-backend listening port=%u settings=%s\n", listening, qPrintable(backend.settingsFile()));
        // The flush makes the ready line reach a reading pipe before the event loop blocks.
        std::fflush(stdout);
        // The backend lives in this scope, so it keeps serving for as long as exec runs.
        return application.exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sandbox-backend: %s\n", error.what());
        return 1;
    }
}
