// Feeds arbitrary bytes to the property-list reader. Whatever it accepts, the writer must turn into
// a document the reader accepts again and that writes back byte for byte: a file the daemon or the
// pane rewrote never becomes unreadable. The value conversions run on every member on the way.
#include "shared/property_list.h"
#include "shared/settings_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto value = tw::parsePropertyList(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value)
        return 0;
    if (const tw::PlistValue::Dict* dict = value->dict()) {
        for (const auto& [key, member] : *dict) {
            tw::settings::boolValue(&member);
            tw::settings::integerValue(&member);
            tw::settings::realValue(&member);
        }
    }
    const std::string written = tw::serializePropertyListXml(*value);
    if (written.empty())
        std::abort();
    auto reread = tw::parsePropertyList(written);
    if (!reread || reread->isDict() != value->isDict() || reread->isArray() != value->isArray())
        std::abort();
    if (tw::serializePropertyListXml(*reread) != written)
        std::abort();
    return 0;
}
