// The deployment settings file as the application reads it at start: any
// bytes give the values as written or a clear failure. A value never holds
// a line break and never starts or ends with a blank.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Harness.h"
#include "utils/IniText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    fuzz::tolerate([&] {
        const QMap<QString, QString> values = ini_text::parse(input);
        for (auto it = values.begin(); it != values.end(); ++it) {
            const QString& value = it.value();
            if (value.contains(QLatin1Char('\n')) || value.trimmed() != value || it.key().isEmpty())
                std::abort();
        }
    });
    return 0;
}
