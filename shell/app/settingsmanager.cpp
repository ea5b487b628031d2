/*
 * Reads an INI settings file through one shared QSettings object, with a mutex held around every
 * use of it because beginGroup and endGroup change that object's state for all callers. get and
 * getGroup read one value or a whole group, and getArchivePath turns the archive setting into an
 * absolute path. problems and unreadLines check every key actually in the file against a fixed
 * table of known settings: problems reports keys and values the program ignores, and unreadLines
 * uses an edit distance to find ignored keys that were probably meant as a given one.
 */
#include "app/settingsmanager.h"

#include "app/constants.h"
#include "app/pathsmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The settings the program reads, with the values each one knows (none: any text) and what a value
// it does not know gives.
struct KnownSetting
{
    const char *group;
    const char *key;
    // Empty when the setting takes any text; with `otherwise` set, an empty list means the value
    // must be a positive number (StageX, StageY).
    QStringList values;
    // Null means problems() never checks the value; otherwise the value the message names as used
    // instead of an unknown one.
    const char *otherwise;
};

// "1024" and "1.5e3" pass; "0.5", "0" and text that is not a number fail, and isfinite refuses
// infinities and NaN even when they parse.
bool isPositiveNumber(const QString &text)
{
    bool ok = false;
    const double number = text.toDouble(&ok);
    return ok && std::isfinite(number) && number >= 1;
}

const std::vector<KnownSetting> &knownSettings()
{
    using Constants::enumToString;
    using Tag = Constants::Tag;
    // A function-local static, so the table is built once, on first use, and C++ makes that first
    // build thread-safe.
    static const std::vector<KnownSetting> table{
        {"visual", "ProductName", {}, nullptr},
        {"visual", "StageX", {}, "1024"},
        {"visual", "StageY", {}, "768"},
        {"wrapper", "archivePath", {}, nullptr},
        {"wrapper", "archiveManager", {enumToString(Tag::zip), enumToString(Tag::zivcab)}, "zip"},
        {"wrapper", "interceptor", {enumToString(Tag::RequestInterceptor), enumToString(Tag::ForwardRequestInterceptor)},
         "RequestInterceptor"},
        {"wrapper", "encrypted", {QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("1"), QStringLiteral("0")},
         "true"},
        {"storage", "path", {}, nullptr},
    };
    return table;
}

// The number of single-character insertions, deletions and replacements that turn `a` into `b`.
int editDistance(const QString &a, const QString &b)
{
    std::vector<int> row(static_cast<size_t>(b.size()) + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[static_cast<size_t>(j)] = j;
    for (int i = 1; i <= a.size(); ++i) {
        // Keeps the previous row's value at column j-1, which row[j-1] no longer holds once it is
        // overwritten for this row; a single row then suffices.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[static_cast<size_t>(j)];
            const int replace = diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1);
            row[static_cast<size_t>(j)] = std::min({above + 1, row[static_cast<size_t>(j) - 1] + 1, replace});
            // The old row[j] becomes the diagonal for column j+1. Example: "archivpath" against
            // "archivepath" ends at 1, one insertion.
            diagonal = above;
        }
    }
    return row[static_cast<size_t>(b.size())];
}

} // namespace

SettingsManager::SettingsManager()
    : SettingsManager(Singleton<PathsManager>::instance()->get(
          Constants::enumToString(Constants::PathManager::configPath)))
{
}

SettingsManager::SettingsManager(const QString &configPath)
    : path(configPath)
    , settings(std::make_shared<QSettings>(configPath, QSettings::IniFormat))
{
    // Without this, non-ASCII text in the file would not be decoded as UTF-8.
    settings->setIniCodec("UTF-8");
}

QVariant SettingsManager::get(const QString &group, const QString &key, const QVariant &defValue) const
{
    // The lock spans beginGroup through endGroup; otherwise another thread's group would prefix
    // this key, or this one's would prefix theirs.
    QMutexLocker locker(&mutex);
    settings->beginGroup(group);
    const QVariant value = settings->value(key, defValue);
    settings->endGroup();
    return value;
}

QVariant SettingsManager::get(const QString &group, const QString &key) const
{
    return get(group, key, QVariant());
}

QVariantMap SettingsManager::getGroup(const QString &group) const
{
    QMutexLocker locker(&mutex);
    QVariantMap map;
    settings->beginGroup(group);
    const QStringList keys = settings->allKeys();
    for (const QString &key : keys)
        map.insert(key, QVariant(settings->value(key).toString()));
    settings->endGroup();
    return map;
}

QString SettingsManager::getArchivePath() const
{
    using namespace Constants;
    const QString fallback = Singleton<PathsManager>::instance()->get(
        enumToString(PathManager::wrapperArchivePath));
    const QString text = get(enumToString(Tag::wrapper), QStringLiteral("archivePath"), fallback).toString();

    const QFileInfo info(text);
    // A relative value such as "data.bin" resolves against the executable's folder, not the
    // working directory, so the result does not depend on where the program was started.
    if (info.isRelative())
        return QFileInfo(QDir(QCoreApplication::applicationDirPath()), text).absoluteFilePath();
    return info.absoluteFilePath();
}

QStringList SettingsManager::problems() const
{
    QStringList found;
    const QFileInfo file(path);
    // Only the file system is asked here, so the lock is not needed yet.
    if (!file.exists()) {
        found << QStringLiteral("Settings file '%1' does not exist: every setting has its default (archiveManager zip, "
                                "interceptor RequestInterceptor, encrypted true, archivePath data.bin, storage path "
                                "storage, window 1024 x 768)")
                     .arg(path);
        return found;
    }
    QMutexLocker locker(&mutex);
    if (settings->status() == QSettings::AccessError || !file.isReadable()) {
        found << QStringLiteral("Settings file '%1' cannot be read: every setting has its default").arg(path);
        return found;
    }

    const auto knownGroups = [] {
        QStringList groups;
        for (const KnownSetting &known : knownSettings()) {
            if (!groups.contains(QLatin1String(known.group)))
                groups << QLatin1String(known.group);
        }
        return groups;
    }();
    // Every key of the file, those of groups the program does not know (a misspelt "[wraper]") and
    // those outside any group included: a line the program does not read must not pass unnoticed.
    const QStringList all = settings->allKeys();
    for (const QString &entry : all) {
        const int slash = entry.indexOf(QLatin1Char('/'));
        // Keys outside any group come back from allKeys without a slash; they are named under
        // "General", the group QSettings files them in.
        const QString group = slash < 0 ? QStringLiteral("General") : entry.left(slash);
        const QString key = slash < 0 ? entry : entry.mid(slash + 1);
        const QString name = QStringLiteral("[%1] %2").arg(group, key);
        if (!knownGroups.contains(group)) {
            found << QStringLiteral("Setting '%1' is not one the program reads: the group [%2] is unknown (known: %3; "
                                    "letter case counts): it has no effect")
                         .arg(name, group, knownGroups.join(QStringLiteral(", ")));
            continue;
        }
        const auto known = std::find_if(knownSettings().cbegin(), knownSettings().cend(), [&](const KnownSetting &k) {
            return group == QLatin1String(k.group) && key == QLatin1String(k.key);
        });
        const QString value = settings->value(entry).toString();
        if (known == knownSettings().cend()) {
            found << QStringLiteral("Setting '%1' is not one the program reads (letter case counts): it has no effect")
                         .arg(name);
            continue;
        }
        // Settings without `otherwise` (ProductName, archivePath, storage path) take any text.
        if (!known->otherwise)
            continue;
        // The || binds inside the last branch of ?:, so only "encrypted" gets the looser test. An
        // empty value or "TRUE" fits; "yes" does not, and the message says "true" is used.
        const bool fits = known->values.isEmpty() ? isPositiveNumber(value)
                                                  : known->values.contains(value, Qt::CaseSensitive)
                || (key == QLatin1String("encrypted")
                    && (value.isEmpty() || known->values.contains(value, Qt::CaseInsensitive)));
        if (!fits) {
            const QString expected = known->values.isEmpty() ? QStringLiteral("a positive number")
                                                             : known->values.join(QStringLiteral(", "));
            found << QStringLiteral("Setting '%1' has the unknown value '%2' (known: %3): '%4' is used")
                         .arg(name, value, expected, QLatin1String(known->otherwise));
        }
    }
    return found;
}

QStringList SettingsManager::unreadLines(const QString &key) const
{
    QStringList lines;
    QMutexLocker locker(&mutex);
    const QStringList all = settings->allKeys();
    for (const QString &entry : all) {
        const int slash = entry.indexOf(QLatin1Char('/'));
        const QString group = slash < 0 ? QStringLiteral("General") : entry.left(slash);
        const QString name = slash < 0 ? entry : entry.mid(slash + 1);
        const bool read = std::any_of(knownSettings().cbegin(), knownSettings().cend(), [&](const KnownSetting &k) {
            return group == QLatin1String(k.group) && name == QLatin1String(k.key);
        });
        // The key in a misspelt group, or a misspelling of it: two letters off at most, in any case.
        const bool meant = editDistance(name.toLower(), key.toLower()) <= 2;
        if (!read && meant)
            lines << QStringLiteral("%1=%2 in the group [%3]").arg(name, settings->value(entry).toString(), group);
    }
    return lines;
}
