#include "shared/settings_file.h"

#include "shared/property_list.h"

namespace tw::settings {

std::string lockPathFor(const std::string& path)
{
    return path + ".lock";
}

std::optional<Dict> read(Files& files, const std::string& path)
{
    return readDictionaryFile(files, path, kMaxSettingsBytes);
}

// Without the lock a write could undo another writer's keys, so no lock means no write.
bool update(Files& files, const std::string& path, const std::function<void(Dict&)>& change, WhenMissing whenMissing)
{
    auto lock = files.lockExclusive(lockPathFor(path));
    if (!lock)
        return false;
    std::optional<Dict> current = read(files, path);
    if (!current) {
        if (whenMissing == WhenMissing::Skip)
            return false;
        current.emplace();
    }
    change(*current);
    return writeDictionaryFile(files, path, *current);
}

bool replace(Files& files, const std::string& path, const Dict& dict)
{
    auto lock = files.lockExclusive(lockPathFor(path));
    if (!lock)
        return false;
    return writeDictionaryFile(files, path, dict);
}

// Under the lock no writer is between creating its temporary and renaming it, so every
// temporary found is an orphan.
void removeStaleTemporaries(Files& files, const std::string& path)
{
    auto lock = files.lockExclusive(lockPathFor(path));
    if (!lock)
        return;
    files.removeTemporaries(path);
}

} // namespace tw::settings
