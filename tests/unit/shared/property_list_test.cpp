/*
 * Tests the property-list reader and writer on XML and binary input, against byte streams built by
 * hand instead of by the library under test. BinaryPlist collects encoded objects in order, and
 * bytes() lays them out after the header, followed by an offset table and a trailer. The tests
 * cover round trips of every value kind, binary decoding, rejection of damaged or hostile input,
 * the nesting limit for both formats and the writer, and dictionary files read and written through
 * FakeFiles.
 */
#include "shared/property_list.h"

#include "platform/fake/fake_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tw {
namespace {

// Writes binary property lists by hand, so the reader is tested on bytes its own library did not write.
class BinaryPlist {
public:
    // Returns the new object's reference.
    std::uint32_t add(std::string object)
    {
        m_objects.push_back(std::move(object));
        // The reference is the object's index, which is also its slot in the offset table that
        // bytes() builds, so objects must be added before any container that refers to them.
        return static_cast<std::uint32_t>(m_objects.size() - 1);
    }
    std::uint32_t addInteger(std::int64_t value) { return add("\x13" + bigEndian(static_cast<std::uint64_t>(value), 8)); }
    std::uint32_t addReal(double value)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return add("\x23" + bigEndian(bits, 8));
    }
    std::uint32_t addDate(double value)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return add("\x33" + bigEndian(bits, 8));
    }
    // The length shares one marker byte with the type in its low four bits, so text must stay
    // under 15 bytes or it corrupts the type bits.
    std::uint32_t addAscii(const std::string& text) { return add(std::string(1, char(0x50 | text.size())) + text); }
    std::uint32_t addUtf16(const std::u16string& text)
    {
        // Counts UTF-16 code units, not bytes, and each unit is then written as two big-endian
        // bytes.
        std::string object(1, char(0x60 | text.size()));
        for (char16_t unit : text)
            object += bigEndian(unit, 2);
        return add(object);
    }
    std::uint32_t addBool(bool value) { return add(value ? "\x09" : "\x08"); }
    // Containers of fewer than 15 members; the references are filled in by the caller's order.
    std::uint32_t addArray(const std::vector<std::uint32_t>& refs)
    {
        return add(std::string(1, char(0xA0 | refs.size())) + references(refs));
    }
    std::uint32_t addDict(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& values)
    {
        return add(std::string(1, char(0xD0 | keys.size())) + references(keys) + references(values));
    }
    void setObject(std::uint32_t ref, std::string object) { m_objects[ref] = std::move(object); }

    std::string bytes(std::uint32_t top) const
    {
        // Each offset is taken before its object is appended, so it points at that object's first
        // byte; the first object therefore sits at offset 8, just past the header.
        std::string out = "bplist00";
        std::string table;
        for (const std::string& object : m_objects) {
            table += bigEndian(out.size(), 4);
            out += object;
        }
        std::uint64_t tableOffset = out.size();
        out += table;
        // Declares 4-byte table offsets and 4-byte references, matching the bigEndian(..., 4)
        // calls in this loop and in references().
        out += std::string(6, '\0') + char(4) + char(4);
        // Object count, top object reference and table offset take 8 bytes each, which makes the
        // whole trailer 32 bytes; RefusesBrokenDocuments relies on that size.
        out += bigEndian(m_objects.size(), 8) + bigEndian(top, 8) + bigEndian(tableOffset, 8);
        return out;
    }

    static std::string bigEndian(std::uint64_t value, int size)
    {
        // Fills from the last byte backwards, so bigEndian(0x0102, 4) gives 00 00 01 02; any bytes
        // of the value beyond size are dropped.
        std::string out(size, '\0');
        for (int i = size - 1; i >= 0; --i, value >>= 8)
            out[i] = char(value & 0xFF);
        return out;
    }
    static std::string references(const std::vector<std::uint32_t>& refs)
    {
        std::string out;
        for (std::uint32_t ref : refs)
            out += bigEndian(ref, 4);
        return out;
    }

private:
    std::vector<std::string> m_objects;
};

// Array i refers to array i + 1 and the last one is empty, giving depth arrays with the outermost
// as the top object; for depth 3 that is 0 -> 1 -> 2.
std::string binaryNestedArrays(int depth)
{
    BinaryPlist plist;
    for (int i = 0; i < depth - 1; ++i)
        plist.addArray({ static_cast<std::uint32_t>(i + 1) });
    plist.addArray({});
    return plist.bytes(0);
}

// Writes depth openings followed by depth closings inside one plist element, so every level holds
// exactly one child.
std::string xmlNested(int depth, const std::string& open, const std::string& close)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i)
        xml += open;
    for (int i = 0; i < depth; ++i)
        xml += close;
    return xml + "</plist>";
}

// Puts together values the writer must escape or encode carefully: integer extremes, a very small
// negative real, text with XML metacharacters and multi-byte UTF-8, a negative date, data holding
// a zero byte, empty containers, and keys with spaces or non-ASCII characters.
PlistValue everyKind()
{
    using Array = PlistValue::Array;
    using Dict = PlistValue::Dict;
    return PlistValue(Dict {
        { "yes", PlistValue(true) },
        { "no", PlistValue(false) },
        { "zero", PlistValue(0) },
        { "negative", PlistValue(-5) },
        { "min", PlistValue(std::numeric_limits<std::int64_t>::min()) },
        { "max", PlistValue(std::numeric_limits<std::int64_t>::max()) },
        { "real", PlistValue(2.9) },
        { "tiny", PlistValue(-1.25e-300) },
        { "text", PlistValue("a<b> & \"c\" 'd' \xC3\xA9 \xE2\x82\xAC") },
        { "empty text", PlistValue("") },
        { "date", PlistValue(PlistValue::Date { 787000000 }) },
        { "old date", PlistValue(PlistValue::Date { -100 }) },
        { "data", PlistValue(PlistValue::Data { std::string("\0\xFF\x01 <", 5) }) },
        { "empty data", PlistValue(PlistValue::Data {}) },
        { "array", PlistValue(Array { PlistValue(1), PlistValue("two"), PlistValue(Array {}), PlistValue(Dict {}) }) },
        { "dict", PlistValue(Dict { { "inner", PlistValue(Dict { { "k", PlistValue(-1) } }) } }) },
        { "with spaces and \xC3\xBC", PlistValue(true) },
    });
}

TEST(PropertyList, XmlRoundTripKeepsEveryKind)
{
    const PlistValue original = everyKind();
    std::string xml = serializePropertyListXml(original);
    // Checks that integers are written as decimal text, not as reals or some other encoding.
    EXPECT_NE(xml.find("<integer>-5</integer>"), std::string::npos);
    auto back = parsePropertyList(xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, original);
    // A root that is no dictionary round-trips as well.
    for (const PlistValue& root : { PlistValue(PlistValue::Array { PlistValue(3) }), PlistValue("text"), PlistValue(-7) })
        EXPECT_EQ(parsePropertyList(serializePropertyListXml(root)), root);
}

TEST(PropertyList, ReadsBinaryDocuments)
{
    BinaryPlist plist;
    std::vector<std::uint32_t> keys { plist.addAscii("n"), plist.addAscii("r"), plist.addAscii("b"),
        plist.addAscii("s"), plist.addAscii("d"), plist.addUtf16(u"\u00E9") };
    std::vector<std::uint32_t> values { plist.addInteger(-42), plist.addReal(0.5), plist.addBool(true),
        plist.addAscii("hi"), plist.addDate(-100.25), plist.addArray({ plist.addBool(false) }) };
    // The dictionary is added last, after every key and value it refers to, and becomes the top
    // object.
    auto parsed = parsePropertyList(plist.bytes(plist.addDict(keys, values)));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, PlistValue(PlistValue::Dict {
        { "n", PlistValue(-42) },
        { "r", PlistValue(0.5) },
        { "b", PlistValue(true) },
        { "s", PlistValue("hi") },
        { "d", PlistValue(PlistValue::Date { -100.25 }) },
        { "\xC3\xA9", PlistValue(PlistValue::Array { PlistValue(false) }) },
    }));
}

TEST(PropertyList, RefusesBrokenDocuments)
{
    const std::string xml = serializePropertyListXml(everyKind());
    BinaryPlist plist;
    const std::string binary = plist.bytes(plist.addArray({ plist.addInteger(1), plist.addAscii("x") }));
    // The intact baseline has to parse, so any failure below comes from the damage done to each
    // case and not from BinaryPlist itself.
    ASSERT_TRUE(parsePropertyList(binary));

    BinaryPlist cyclic;
    // Object 0 refers to 1 and object 1 refers back to 0, so a reader that follows references
    // without tracking them never stops.
    cyclic.addArray({ 1 });
    cyclic.addArray({ 0 });
    BinaryPlist danglingReference;
    // Refers to object 7 when only one object exists.
    danglingReference.addArray({ 7 });
    // The parser library would abort the process on a key holding a zero character.
    auto dictWithKey = [](auto addKey) {
        BinaryPlist plist;
        std::uint32_t key = addKey(plist);
        return plist.bytes(plist.addDict({ key }, { plist.addBool(true) }));
    };
    // The length 4 is given explicitly so the zero code unit is kept inside the key.
    const std::string zeroInKey = dictWithKey([](BinaryPlist& p) { return p.addUtf16(std::u16string(u"\u00E9a\0b", 4)); });
    const std::string zeroInAsciiKey = dictWithKey([](BinaryPlist& p) { return p.addAscii(std::string("a\0b", 3)); });
    const std::string integerKey = dictWithKey([](BinaryPlist& p) { return p.addInteger(1); });
    std::string badOffset = binary;
    // With a 32-byte trailer and three 4-byte table entries, size - 32 - 8 is the first byte of
    // the second entry; setting its high byte makes that offset point far beyond the data.
    badOffset[binary.size() - 32 - 8] = char(0x7F); // an object offset far past the objects

    const std::pair<const char*, std::string> cases[] = {
        { "empty", "" },
        { "garbage", "this is no property list" },
        { "zero bytes", std::string(64, '\0') },
        { "truncated xml", xml.substr(0, xml.size() / 2) },
        { "unclosed dict", "<plist><dict><key>a</key><integer>1</integer></plist>" },
        { "truncated binary", binary.substr(0, binary.size() - 5) },
        { "binary magic only", "bplist00" },
        { "cyclic binary", cyclic.bytes(0) },
        { "dangling reference", danglingReference.bytes(0) },
        { "offset into the table", badOffset },
        { "zero in a key", zeroInKey },
        { "zero in an ASCII key", zeroInAsciiKey },
        { "integer key", integerKey },
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE(parsePropertyList(bytes)) << name;
}

TEST(PropertyList, NestingLimitHoldsForXmlAndBinary)
{
    // Exactly kMaxPlistDepth levels must parse and one more must fail, in both formats.
    EXPECT_TRUE(parsePropertyList(xmlNested(kMaxPlistDepth, "<array>", "</array>")));
    EXPECT_TRUE(parsePropertyList(xmlNested(kMaxPlistDepth - 1, "<dict><key>k</key>", "</dict>")));
    EXPECT_TRUE(parsePropertyList(binaryNestedArrays(kMaxPlistDepth)));
    EXPECT_FALSE(parsePropertyList(xmlNested(kMaxPlistDepth + 1, "<array>", "</array>")));
    EXPECT_FALSE(parsePropertyList(xmlNested(kMaxPlistDepth + 1, "<dict><key>k</key>", "</dict>")));
    EXPECT_FALSE(parsePropertyList(binaryNestedArrays(kMaxPlistDepth + 1)));
    // Deep enough to exhaust the stack of a recursive parser.
    EXPECT_FALSE(parsePropertyList(xmlNested(100000, "<array>", "</array>")));
    EXPECT_FALSE(parsePropertyList(binaryNestedArrays(100000)));
    // Many siblings are no nesting.
    std::string wide = "<plist><array>";
    for (int i = 0; i < 1000; ++i)
        wide += "<array><array/></array>";
    EXPECT_TRUE(parsePropertyList(wide + "</array></plist>"));

    // What could not be read back is not written.
    PlistValue deep = PlistValue(PlistValue::Array {});
    // Starting from one empty array, this wraps it kMaxPlistDepth more times, one level past the
    // limit.
    for (int i = 0; i < kMaxPlistDepth; ++i)
        deep = PlistValue(PlistValue::Array { deep });
    EXPECT_EQ(serializePropertyListXml(deep), "");
    FakeFiles files;
    // Wrapping the value in a dictionary adds yet another level, and the write has to fail before
    // any file is created.
    EXPECT_FALSE(writeDictionaryFile(files, "/p.plist", PlistValue::Dict { { "deep", deep } }));
    EXPECT_FALSE(files.exists("/p.plist"));
}

TEST(PropertyList, DictionaryFilesThroughTheFilesSeam)
{
    FakeFiles files;
    const PlistValue::Dict dict { { "a", PlistValue(1) }, { "b", PlistValue("x") } };
    ASSERT_TRUE(writeDictionaryFile(files, "/d.plist", dict));
    EXPECT_EQ(readDictionaryFile(files, "/d.plist", 1 << 20), dict);
    // The serialized file is longer than 10 bytes, so the size cap rejects it.
    EXPECT_FALSE(readDictionaryFile(files, "/d.plist", 10)); // over the cap

    files.put("/array.plist", serializePropertyListXml(PlistValue(PlistValue::Array {})));
    files.put("/link.plist", serializePropertyListXml(PlistValue(dict)), FakeFiles::Kind::Symlink);
    // Parses correctly, but the root is an array, so it is rejected as a dictionary file.
    EXPECT_FALSE(readDictionaryFile(files, "/array.plist", 1 << 20));
    // The content is valid, but a symlink is refused.
    EXPECT_FALSE(readDictionaryFile(files, "/link.plist", 1 << 20));
    EXPECT_FALSE(readDictionaryFile(files, "/missing.plist", 1 << 20));
}

} // namespace
} // namespace tw
