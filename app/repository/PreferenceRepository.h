#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

// The user's string preferences (the proxy setting), kept across runs in the
// platform's per-user settings store.
class PreferenceRepository
{
public:
    static PreferenceRepository& instance();

    // No value when the key was never stored.
    QCoro::Task<std::optional<QString>> getPreferenceString(QString key);

    // Completes once the value is saved; throws AppException when the store
    // cannot save it.
    QCoro::Task<void> setPreferenceString(QString key, QString value);

    PreferenceRepository(const PreferenceRepository&) = delete;
    PreferenceRepository& operator=(const PreferenceRepository&) = delete;

private:
    PreferenceRepository();
};
