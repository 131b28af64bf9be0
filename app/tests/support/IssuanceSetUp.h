#pragma once

#include <QString>
#include <QStringList>

// What a whole issuance against the sandbox backend needs around the
// application; no test framework, so that bench/ uses it too.
namespace test_support {

// The progress messages of a whole issuance, in order.
extern const QStringList roadMessages;

// Puts the real native library where the binding looks for it, "native"
// below the folder (one already there stays). Empty when done, else why not.
QString installNativeLibrary(const QString& folder);

// The sandbox's CA chain where the application reads its assets. Each file
// is replaced in one step: tests running at the same time share that
// folder, and the installation takes any CA certificate it is given.
QString installCaAssets(const QString& sandboxOutFolder);

} // namespace test_support
