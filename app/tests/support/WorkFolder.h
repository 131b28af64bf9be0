#pragma once

#include <QString>
#include <QTemporaryDir>

namespace test_support {

// The working folder of the test process. The application's binding fixes
// "native" below the working folder at its first call and keeps it for the
// whole process, whichever test makes that call: all start here.
inline QString workFolder()
{
    static const QTemporaryDir folder;
    return folder.isValid() ? folder.path() : QString();
}

} // namespace test_support
