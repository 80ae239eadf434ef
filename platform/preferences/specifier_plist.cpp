// Rows from a specifier plist. The plist is a resource of a bundle, but a broken or foreign one must
// not take the Settings app down: a row that cannot be built is left out and the others still show.
#include "platform/preferences.h"

#include "shared/property_list.h"

#include <optional>
#include <string_view>

namespace tw {

namespace {

// Byte limit handed to readDictionaryFile for a specifier plist: 1 << 20, that is 1,048,576 bytes.
constexpr std::size_t kMaxSpecifierPlistBytes = 1 << 20;

struct CellKind {
    std::string_view name;
    PSCellType type;
};

// Custom has no entry here because a row becomes Custom through its `cellClass`, not through its
// `cell` name.
constexpr CellKind kCellKinds[] = {
    { "PSGroupCell", PSCellType::Group },
    { "PSSwitchCell", PSCellType::Switch },
    { "PSLinkListCell", PSCellType::LinkList },
    { "PSTitleValueCell", PSCellType::TitleValue },
    { "PSButtonCell", PSCellType::Button },
    { "PSLinkCell", PSCellType::Link },
    { "PSStaticTextCell", PSCellType::StaticText },
    { "PSTimePickerCell", PSCellType::TimePicker },
};

// An empty or unknown name gives nullopt, and the caller then drops the row.
std::optional<PSCellType> cellType(const std::string& name)
{
    for (const CellKind& kind : kCellKinds) {
        if (kind.name == name)
            return kind.type;
    }
    return std::nullopt;
}

// A non-empty text under the key, or empty.
std::string text(const PlistValue::Dict& row, const char* key)
{
    // A key holding a non-text value, such as a number, gives empty just like a missing key, so
    // callers treat both as absent.
    auto it = row.find(key);
    if (it == row.end() || !it->second.string())
        return {};
    return *it->second.string();
}

// The chooser's values and their titles: two arrays of the same, non-zero length, titles all text.
bool readChoices(const PlistValue::Dict& row, PSSpecifier& specifier)
{
    auto values = row.find("validValues");
    auto titles = row.find("validTitles");
    if (values == row.end() || titles == row.end() || !values->second.array() || !titles->second.array())
        return false;
    const PlistValue::Array& valueArray = *values->second.array();
    const PlistValue::Array& titleArray = *titles->second.array();
    // Example: validValues [0, 1, 2] with validTitles ["Off", "On"] fails on length. A row with
    // two empty arrays also fails.
    if (valueArray.empty() || valueArray.size() != titleArray.size())
        return false;
    TitleDictionary dictionary;
    dictionary.reserve(valueArray.size());
    for (std::size_t i = 0; i < valueArray.size(); ++i) {
        const std::string* title = titleArray[i].string();
        // One non-text title, or one array or dictionary value, rejects the whole chooser. The
        // specifier is changed only after the loop succeeds.
        if (!title || valueArray[i].isArray() || valueArray[i].isDict())
            return false;
        dictionary.emplace_back(valueArray[i], *title);
    }
    specifier.setValues(valueArray);
    specifier.setTitleDictionary(std::move(dictionary));
    return true;
}

std::shared_ptr<PSSpecifier> specifierFromRow(const PlistValue::Dict& row, PSListController* target)
{
    // A row with a missing or unknown `cell` is dropped even when it names a `cellClass`. Only a
    // known kind can become Custom.
    std::optional<PSCellType> type = cellType(text(row, "cell"));
    if (!type)
        return nullptr;
    std::string cellClass = text(row, "cellClass");
    if (!cellClass.empty())
        type = PSCellType::Custom;

    // The whole row is copied in as properties, so keys not read here, such as `key` and
    // `footerText`, stay reachable through propertyForKey.
    auto specifier = std::make_shared<PSSpecifier>(*type, row);
    specifier->setTarget(target);
    // Any text `label` becomes the name, even an empty one. A missing or non-text label leaves
    // name() as nullopt.
    if (auto it = row.find("label"); it != row.end() && it->second.string())
        specifier->setName(*it->second.string());
    specifier->setGetter(text(row, "get"));
    specifier->setSetter(text(row, "set"));
    specifier->setAction(text(row, "action"));
    specifier->setDetail(text(row, "detail"));
    specifier->setCellClass(cellClass);

    // What each kind needs to be usable; a settings row without its key could only lose data.
    bool hasKey = !text(row, "key").empty();
    // The switch sees the final kind. A PSSwitchCell row with a `cellClass` is checked as Custom
    // and so needs no key, getter or setter.
    switch (*type) {
    case PSCellType::Switch:
    case PSCellType::TimePicker:
        if (!hasKey || specifier->getter().empty() || specifier->setter().empty())
            return nullptr;
        break;
    case PSCellType::LinkList:
        if (!hasKey || specifier->getter().empty() || specifier->setter().empty() || !readChoices(row, *specifier))
            return nullptr;
        break;
    case PSCellType::TitleValue:
        if (specifier->getter().empty())
            return nullptr;
        break;
    case PSCellType::Button:
        if (specifier->action().empty())
            return nullptr;
        break;
    case PSCellType::Link:
        if (specifier->detail().empty())
            return nullptr;
        break;
    case PSCellType::Group:
    case PSCellType::StaticText:
    case PSCellType::Custom:
        break;
    }
    return specifier;
}

} // namespace

SpecifierArray specifiersFromPlist(const PlistValue::Dict& plist, PSListController* target)
{
    SpecifierArray specifiers;
    auto items = plist.find("items");
    // A plist without `items`, or with `items` that is not an array, yields no rows. Inside the
    // array, each non-dictionary item is skipped on its own.
    if (items == plist.end() || !items->second.array())
        return specifiers;
    for (const PlistValue& item : *items->second.array()) {
        if (!item.dict())
            continue;
        // Kept rows stay in plist order, so group headers still come before the rows they start.
        if (auto specifier = specifierFromRow(*item.dict(), target))
            specifiers.push_back(std::move(specifier));
    }
    return specifiers;
}

SpecifierArray PSListController::loadSpecifiersFromPlistName(const std::string& plistName, PSListController* target)
{
    // With no Files service the result is the same as for an unreadable file: no rows.
    if (!m_files)
        return {};
    // Example: bundlePath "/B" with plistName "Root" reads "/B/Root.plist".
    auto plist = readDictionaryFile(*m_files, m_bundlePath + "/" + plistName + ".plist", kMaxSpecifierPlistBytes);
    if (!plist)
        return {};
    return specifiersFromPlist(*plist, target);
}

} // namespace tw
