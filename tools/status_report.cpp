/*
 * Builds the status report from the settings file: the check status it records, plus counts of
 * what the user's settings exclude, printed either as aligned text lines or as one JSON object.
 * printStatus reads the settings once. If they don't read, it explains why on stderr and returns 1
 * without printing a report. Otherwise the status is taken from the dict first, and the dict is
 * then moved into the exclusion count, which strips keys from it.
 */
#include "tools/status_report.h"

#include "platform/linux/linux_files.h"
#include "shared/check_status.h"
#include "shared/names.h"
#include "shared/package_database.h"
#include "shared/settings_file.h"
#include "shared/settings_keys.h"
#include "shared/settings_set_aside.h"
#include "shared/short_date.h"
#include "shared/sources_list.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <optional>
#include <string>

namespace tw {

namespace {

// Numbers of installed packages and repository lines that the settings leave out. Both stay 0 when
// nothing is excluded.
struct Exclusions {
    std::size_t packages = 0;
    std::size_t repositories = 0;
};

// Counted as the daemon applies them: installed packages and repository lines it leaves out.
Exclusions countExclusions(Files& files, settings::Dict settingsDict)
{
    // The dict was passed by value, so removing keys here leaves the caller's copy untouched.
    settings::removeSystemKeys(settingsDict);
    Exclusions counts;
    const std::string database = readPackageDatabaseText(files);
    // The unfiltered size minus the filtered size. For example, 120 installed packages with 117
    // left after the settings' exclusions gives 3.
    counts.packages = installedPackageInventory(database, nullptr).size() - installedPackageInventory(database, &settingsDict).size();
    // When no sources list can be read, repositories stays 0.
    if (const auto sources = readSourcesListForDaemon(files))
        counts.repositories = repositoryPairs(*sources, nullptr).size() - repositoryPairs(*sources, &settingsDict).size();
    return counts;
}

// Formats an optional time. An absent time gives the caller's placeholder. If formatting yields an
// empty string, it falls back to whole seconds, so 750000000.7 prints as 750000000.
std::string when(const std::optional<double>& time, const char* absent)
{
    if (!time)
        return absent;
    const std::string text = formatShortDateTime(*time);
    return text.empty() ? std::to_string(static_cast<long long>(*time)) : text;
}

// What the last answer said of the repositories: "all 3 read", "1 of 3 repositories could not be
// read: <URL>, ...", or "-" when it said nothing.
std::string repositoriesInWords(const CheckStatus& status)
{
    // Both counts must be present; if either is missing, the answer said nothing of the
    // repositories.
    if (!status.requestedRepositories || !status.unreadableRepositories)
        return "-";
    if (*status.unreadableRepositories == 0)
        return "all " + std::to_string(*status.requestedRepositories) + " read";
    std::string words = unreadableRepositoriesText(*status.unreadableRepositories, *status.requestedRepositories);
    // Addresses follow the count text, the first after ": " and the rest after ", ", as in "text:
    // a, b".
    for (std::size_t i = 0; i < status.unreadableAddresses.size(); ++i)
        words += (i ? ", " : ": ") + status.unreadableAddresses[i];
    return words;
}

void printHuman(const CheckStatus& status, const Exclusions& excluded, const std::optional<std::string>& setAside)
{
    std::printf("Last check:            %s\n", when(status.lastUpdate, "never").c_str());
    std::printf("Next check:            %s\n", when(status.nextUpdate, "none scheduled").c_str());
    std::string attempt = when(status.lastAttempt, "never");
    // The result is appended only when an attempt time exists.
    if (status.lastAttempt && status.lastResult)
        attempt += " (" + *status.lastResult + ")";
    std::printf("Last attempt:          %s\n", attempt.c_str());
    std::printf("Failing since:         %s\n", when(status.failingSince, "-").c_str());
    std::printf("Repositories:          %s\n", repositoriesInWords(status).c_str());
    std::printf("Excluded packages:     %zu\n", excluded.packages);
    std::printf("Excluded repositories: %zu\n", excluded.repositories);
    if (setAside)
        std::printf("Set aside:             %s (an unreadable settings file, kept for you)\n", setAside->c_str());
}

// Times as seconds since 1 January 2001 00:00:00 UTC, as the settings file keeps them; null when absent.
// The repositories of the last answer under the settings file's names, null (and an empty list) when
// it said nothing of them.
void printJson(const CheckStatus& status, const Exclusions& excluded, const std::optional<std::string>& setAside)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // Times are truncated to whole seconds. An absent time becomes null, so each listed key
    // appears in every report.
    auto time = [&writer](const char* key, const std::optional<double>& value) {
        writer.Key(key);
        if (value)
            writer.Int64(static_cast<std::int64_t>(*value));
        else
            writer.Null();
    };
    writer.StartObject();
    time("lastCheck", status.lastUpdate);
    time("nextCheck", status.nextUpdate);
    time("lastAttempt", status.lastAttempt);
    writer.Key("lastResult");
    if (status.lastResult)
        writer.String(status.lastResult->c_str());
    else
        writer.Null();
    time("failingSince", status.failingSince);
    auto count = [&writer](const char* key, const std::optional<std::int32_t>& value) {
        writer.Key(key);
        if (value)
            writer.Int(*value);
        else
            writer.Null();
    };
    count(names::kRequestedRepositoryCount, status.requestedRepositories);
    count(names::kUnreadableRepositoryCount, status.unreadableRepositories);
    writer.Key(names::kUnreadableRepositories);
    // The array is written even when it is empty, so scripts can iterate it without a null check.
    writer.StartArray();
    for (const auto& url : status.unreadableAddresses)
        writer.String(url.c_str(), static_cast<rapidjson::SizeType>(url.size()));
    writer.EndArray();
    writer.Key("excludedPackages");
    writer.Uint64(excluded.packages);
    writer.Key("excludedRepositories");
    writer.Uint64(excluded.repositories);
    writer.Key("setAsideFile");
    if (setAside)
        writer.String(setAside->c_str());
    else
        writer.Null();
    writer.EndObject();
    // The whole object goes out as one compact line.
    std::printf("%s\n", buffer.GetString());
}

} // namespace

int printStatus(bool json)
{
    LinuxFiles files;
    // Looked up before the settings are read, so it can still be named when the current file fails
    // to read.
    const std::optional<std::string> setAside = settings::newestSetAside(files, names::kSettingsPath);
    settings::Reading reading = settings::readForWriting(files, names::kSettingsPath);
    // Both an unreadable file and a missing one end in 1, with different messages.
    if (reading.state != settings::Reading::State::Readable) {
        if (reading.state == settings::Reading::State::Unreadable)
            std::fprintf(stderr, "tidewatchctl: the settings file %s cannot be read; the pane sets it aside when it next writes\n",
                names::kSettingsPath);
        else
            std::fputs("tidewatchctl: no settings file (the pane creates it)\n", stderr);
        if (setAside)
            std::fprintf(stderr, "tidewatchctl: an unreadable settings file was set aside as %s\n", setAside->c_str());
        return 1;
    }
    const CheckStatus status = readCheckStatus(reading.dict);
    // The move must follow readCheckStatus, which still reads reading.dict.
    const Exclusions excluded = countExclusions(files, std::move(reading.dict));
    if (json)
        printJson(status, excluded, setAside);
    else
        printHuman(status, excluded, setAside);
    return 0;
}

} // namespace tw
