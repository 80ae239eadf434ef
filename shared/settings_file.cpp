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
UpdateResult tryUpdate(Files& files, const std::string& path, const std::function<void(Dict&)>& change, WhenMissing whenMissing,
    double maxLockWaitSeconds)
{
    auto lock = files.lockExclusive(lockPathFor(path), maxLockWaitSeconds);
    if (!lock) {
        // Nothing would be written anyway: no point in trying again.
        if (whenMissing == WhenMissing::Skip && !read(files, path))
            return UpdateResult::Missing;
        return UpdateResult::LockBusy;
    }
    std::optional<Dict> current = read(files, path);
    if (!current) {
        if (whenMissing == WhenMissing::Skip)
            return UpdateResult::Missing;
        current.emplace();
    }
    change(*current);
    return writeDictionaryFile(files, path, *current) ? UpdateResult::Written : UpdateResult::Failed;
}

bool update(Files& files, const std::string& path, const std::function<void(Dict&)>& change, WhenMissing whenMissing,
    double maxLockWaitSeconds)
{
    return tryUpdate(files, path, change, whenMissing, maxLockWaitSeconds) == UpdateResult::Written;
}

bool replace(Files& files, const std::string& path, const Dict& dict, double maxLockWaitSeconds)
{
    auto lock = files.lockExclusive(lockPathFor(path), maxLockWaitSeconds);
    if (!lock)
        return false;
    return writeDictionaryFile(files, path, dict);
}

// Under the lock no writer is between creating its temporary and renaming it, so every
// temporary found is an orphan.
void removeStaleTemporaries(Files& files, const std::string& path, double maxLockWaitSeconds)
{
    auto lock = files.lockExclusive(lockPathFor(path), maxLockWaitSeconds);
    if (!lock)
        return;
    files.removeTemporaries(path);
}

} // namespace tw::settings
