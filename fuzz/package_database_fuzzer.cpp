// Feeds arbitrary bytes to both readings of the package database (the daemon's inventory and the
// screen's listing) and checks them against a plain transcription of the record rules that works
// on UTF-16 code units and copies the rest of the text for every record.
#include "platform/fake/fake_files.h"
#include "shared/names.h"
#include "shared/package_database.h"
#include "shared/package_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <unicode/ucol.h>

namespace {

using tw::PlistValue;

std::u16string toUTF16(const std::string& utf8) // the text is valid UTF-8 here
{
    std::u16string text;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (c > 0xFFFF) {
            text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else
            text += static_cast<char16_t>(c);
        i += length;
    }
    return text;
}

std::string toUTF8(const std::u16string& text)
{
    std::string utf8;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80)
            utf8 += static_cast<char>(c);
        else if (c < 0x800)
            utf8 += { static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F)) };
        else if (c < 0x10000)
            utf8 += { static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F)) };
        else
            utf8 += { static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F)) };
    }
    return utf8;
}

std::vector<std::u16string> split(const std::u16string& text, char16_t separator)
{
    std::vector<std::u16string> parts(1);
    for (char16_t c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

std::u16string valueOf(const std::u16string& line)
{
    const auto words = split(line, u' ');
    std::u16string value;
    for (std::size_t i = 1; i < words.size(); ++i)
        value += words[i];
    return value;
}

// identifier line, second line of every installed record, in order
std::vector<std::pair<std::u16string, std::u16string>> referenceRecords(std::u16string remaining, const std::u16string& secondMarker)
{
    std::vector<std::pair<std::u16string, std::u16string>> records;
    const auto npos = std::u16string::npos;
    while (remaining.size() >= 11) {
        std::size_t previous = 0;
        std::size_t current = remaining.find(u'\n');
        while (current != npos && current - previous != 1) {
            previous = current;
            current = remaining.find(u'\n', previous + 1);
        }
        std::u16string record = current == npos ? remaining : remaining.substr(0, current);
        remaining = current == npos ? std::u16string() : remaining.substr(current + 1);
        std::u16string identifierLine, secondLine;
        bool installed = false;
        for (const auto& line : split(record, u'\n')) {
            if (line.find(u"Package: ") != npos)
                identifierLine = line;
            else if (!secondMarker.empty() && line.find(secondMarker) != npos)
                secondLine = line;
            else if (line.find(u"install ok installed") != npos)
                installed = true;
        }
        if (installed)
            records.emplace_back(identifierLine, secondLine);
    }
    return records;
}

void checkAgainstReference(const std::string& text, const PlistValue::Dict& settings)
{
    const std::u16string wide = toUTF16(text);

    std::map<std::string, std::string> expectedInventory;
    for (const auto& [identifierLine, versionLine] : referenceRecords(wide, u"Version: ")) {
        const std::string identifier = toUTF8(valueOf(identifierLine));
        if (!settings.count(identifier))
            expectedInventory[identifier] = toUTF8(valueOf(versionLine));
    }
    std::map<std::string, std::string> inventory;
    for (const auto& package : tw::installedPackageInventory(text, &settings)) {
        if (!inventory.emplace(package.identifier, package.version).second)
            std::abort(); // identifiers must be unique
    }
    if (inventory != expectedInventory)
        std::abort();

    std::map<std::string, std::string> expectedListing;
    for (const auto& [identifierLine, nameLine] : referenceRecords(wide, u"Name: ")) {
        std::u16string name;
        for (std::size_t at = 0; at < nameLine.size();) {
            const auto found = nameLine.find(u"Name: ", at);
            name += nameLine.substr(at, found - at);
            if (found == std::u16string::npos)
                break;
            at = found + 6;
        }
        const std::u16string identifier = valueOf(identifierLine);
        expectedListing[toUTF8(name.size() < 2 ? identifier : name)] = toUTF8(identifier);
    }
    const auto listing = tw::packageListing(text);
    if (listing.packagesAndVersionsDict != expectedListing)
        std::abort();
    std::vector<std::string> names = listing.packagesArray;
    std::sort(names.begin(), names.end());
    std::vector<std::string> keys;
    for (const auto& entry : expectedListing)
        keys.push_back(entry.first);
    if (names != keys)
        std::abort();
}

// The root collation's own key of a name, ignoring case.
std::string collationKey(UCollator* collator, const std::string& name)
{
    const std::u16string units = toUTF16(name);
    std::string key(4 * units.size() + 16, '\0');
    key.resize(static_cast<std::size_t>(ucol_getSortKey(collator, reinterpret_cast<const UChar*>(units.data()),
        static_cast<int32_t>(units.size()), reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()))));
    return key;
}

// The screen's rows follow the collation's keys, names with equal keys by their bytes.
void checkRowOrder(const tw::PackageRows& rows)
{
    static UCollator* const collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCollator* opened = ucol_open("", &status);
        ucol_setStrength(opened, UCOL_SECONDARY);
        return opened;
    }();
    for (std::size_t row = 1; row < rows.size(); ++row) {
        const std::string before(rows.name(row - 1)), after(rows.name(row));
        const std::string keyBefore = collationKey(collator, before), keyAfter = collationKey(collator, after);
        if (keyAfter < keyBefore || (keyAfter == keyBefore && after <= before))
            std::abort();
    }
}

// The screen's rows and the inventory of the file read in pieces are those of its whole text.
void checkReadInPieces(tw::FakeFiles& files, const PlistValue::Dict& settings)
{
    const std::string text = tw::readPackageDatabaseText(files);
    if (tw::readInstalledPackageInventory(files, &settings) != tw::installedPackageInventory(text, &settings))
        std::abort();
    const auto rows = tw::PackageRows::ofDatabase(files, "");
    const auto expectedRows = tw::PackageRows::of(text, "");
    checkRowOrder(expectedRows);
    if (rows.size() != expectedRows.size())
        std::abort();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (rows.name(row) != expectedRows.name(row) || rows.identifier(row) != expectedRows.identifier(row))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    tw::FakeFiles files;
    files.put(tw::names::kPackageDatabasePath, bytes);
    const std::string text = tw::readPackageDatabaseText(files);
    const PlistValue::Dict settings { { "a", PlistValue(true) }, { tw::names::kEnabled, PlistValue(false) }, { "", PlistValue(1) } };
    checkAgainstReference(text, settings);
    // Raw bytes that are not UTF-8 must not hurt either, whatever they yield.
    tw::installedPackageInventory(bytes, nullptr);
    tw::packageListing(bytes);
    // Read in pieces, the file gives the readings of its whole text: once as it is, once behind
    // a record of no package that puts the input across the end of the first piece.
    checkReadInPieces(files, settings);
    // The second costs a piece's worth of scanning: one input in eight pays it.
    if (!size || data[0] % 8)
        return 0;
    const std::string filler = "Package: f\nDescription: ";
    const std::size_t before = 1 + data[0] / 8 % 64;
    files.put(tw::names::kPackageDatabasePath,
        filler + std::string(tw::kPackageDatabasePieceBytes - before - filler.size() - 2, 'f') + "\n\n" + bytes);
    checkReadInPieces(files, settings);
    return 0;
}
