/*
 * Reads the shared settings file under the size cap. It reads either just a dictionary, or, for a
 * writer, one of three states that tell a missing file apart from one that must never be
 * overwritten.
 */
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

// An empty regular file holds nothing to keep: it counts as missing.
Reading readForWriting(Files& files, const std::string& path)
{
    Reading reading;
    const auto bytes = files.readRegular(path, kMaxSettingsBytes);
    // The state stays Missing and the dict stays empty, so a writer may write the file afresh.
    if (bytes && bytes->empty())
        return reading;
    auto value = bytes ? parsePropertyList(*bytes) : std::nullopt;
    if (value && value->isDict()) {
        reading.state = Reading::State::Readable;
        reading.dict = std::move(*value->dict());
    } else {
        // Bytes that are not a dictionary give Unreadable. So does a path that exists but gave no
        // bytes, whether too large, not regular or not permitted. Only a path that is absent gives
        // Missing.
        reading.state = bytes || files.exists(path) ? Reading::State::Unreadable : Reading::State::Missing;
    }
    return reading;
}

} // namespace tw::settings
