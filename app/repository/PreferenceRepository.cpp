/*
 * Reads and writes string preferences through a fresh QSettings object on each call; store access
 * or save failures become AppException.
 */
#include "repository/PreferenceRepository.h"

#include "exception/AppException.h"

#include <QDebug>
#include <QSettings>

PreferenceRepository& PreferenceRepository::instance()
{
    // Created once on first use and never deleted.
    static PreferenceRepository* const repository = new PreferenceRepository;
    return *repository;
}

PreferenceRepository::PreferenceRepository()
{
    qDebug().noquote() << QStringLiteral("PreferenceRepository");
}

QCoro::Task<std::optional<QString>> PreferenceRepository::getPreferenceString(QString key)
{
    QSettings settings;
    if (settings.status() == QSettings::AccessError)
        throw AppException(QStringLiteral("Preferences not readable"));
    const QVariant value = settings.value(key);
    // An invalid variant means the key was never stored, so the caller gets no value rather than
    // an empty string.
    if (!value.isValid())
        co_return std::nullopt;
    co_return value.toString();
}

QCoro::Task<void> PreferenceRepository::setPreferenceString(QString key, QString value)
{
    QSettings settings;
    settings.setValue(key, value);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw AppException(QStringLiteral("Preference not saved: ") + key);
    co_return;
}
