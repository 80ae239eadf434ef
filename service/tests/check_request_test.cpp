// Reading a device's request: the key, the gzip body and the shape of its JSON.
#include "service/check_request.h"
#include "service/gzip_stream.h"
#include "shared/digest.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tw::service {
namespace {

const RequestKeySalts kSalts { "Qm7dT2wXk9LpR4vZs8NbE3hY", "c5GuJ1oWn6KfA0tVe2MiH8rD" };
// A client identifier in the form devices send: an MD5 string.
const std::string kClient = MD5String("temp");
// One mebibyte: the bound on the inflated JSON in most of these tests.
constexpr std::size_t kMaxJson = 1024 * 1024;

// Member "0" is the client, "1" the package count as a string, "2" the list of [URL, Release
// address] pairs, "3" the flag as "TRUE" or "FALSE", and "4" onward the packages; "5" is written
// before "4" so that member order is shown not to matter.
const char* const kWellFormed = R"({"0":"CLIENT","1":"2","2":[["http://r.example/","http://r.example/Release"]],"3":"TRUE",)"
                                R"("5":{"version":"2.0","bundle":"b"},"4":{"bundle":"a","version":"1.0"}})";

// Replaces every "CLIENT" placeholder with kClient; the search restarts from the front each time,
// which ends only as long as kClient itself does not contain the placeholder.
std::string withClient(std::string json)
{
    for (std::size_t at; (at = json.find("CLIENT")) != std::string::npos;)
        json.replace(at, 6, kClient);
    return json;
}

// Gzips the JSON as a device would and reads it with the key that belongs to kClient unless
// another key is given.
RequestReading read(const std::string& json, const std::string& key = requestKey(kSalts, kClient))
{
    return readCheckRequest(test::gzipped(withClient(json)), key, kSalts, kMaxJson);
}

TEST(CheckRequestTest, ReadsTheRequestDevicesSend)
{
    const auto reading = read(kWellFormed);
    // ASSERT stops the test before the members of a failed reading are looked at.
    ASSERT_EQ(reading.fault, RequestFault::None);
    EXPECT_EQ(reading.request.clientIdentifier, kClient);
    EXPECT_TRUE(reading.request.helpImprove);
    ASSERT_EQ(reading.request.repositories.size(), 1u);
    EXPECT_EQ(reading.request.repositories[0].second, "http://r.example/Release");
    ASSERT_EQ(reading.request.packages.size(), 2u);
    EXPECT_EQ(reading.request.packages[0].bundle, "a"); // by member number, whatever the order of members
    // packages[1] is member "5", whose version is "2.0".
    EXPECT_EQ(reading.request.packages[1].version, "2.0");

    // A count of "0", an empty repository list and "FALSE" make a complete request with no
    // packages.
    const auto empty = read(R"({"0":"CLIENT","1":"0","2":[],"3":"FALSE"})");
    ASSERT_EQ(empty.fault, RequestFault::None);
    EXPECT_TRUE(empty.request.packages.empty());
    EXPECT_FALSE(empty.request.helpImprove);
}

TEST(CheckRequestTest, TheKeyMustBeTheClientsOwn)
{
    const std::string key = requestKey(kSalts, kClient);
    EXPECT_EQ(key, MD5String(kSalts.first + kClient + kSalts.second));
    // The key with its letters lowered must still be accepted, so the key comparison ignores case.
    std::string lower = key;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(read(kWellFormed, lower).fault, RequestFault::None);
    // A key made for another client, or with the salts swapped on the next line, is WrongKey.
    EXPECT_EQ(read(kWellFormed, requestKey(kSalts, MD5String("other"))).fault, RequestFault::WrongKey);
    EXPECT_EQ(read(kWellFormed, requestKey({ kSalts.second, kSalts.first }, kClient)).fault, RequestFault::WrongKey);
}

TEST(CheckRequestTest, RefusesBodiesThatAreNotGzipOrNotJson)
{
    const std::string key = requestKey(kSalts, kClient);
    const std::string gz = test::gzipped(withClient(kWellFormed));
    // Plain JSON, an empty body, a gzip stream missing its last four bytes and gzip followed by
    // other bytes are all NotGzip.
    EXPECT_EQ(readCheckRequest(withClient(kWellFormed), key, kSalts, kMaxJson).fault, RequestFault::NotGzip);
    EXPECT_EQ(readCheckRequest("", key, kSalts, kMaxJson).fault, RequestFault::NotGzip);
    EXPECT_EQ(readCheckRequest(gz.substr(0, gz.size() - 4), key, kSalts, kMaxJson).fault, RequestFault::NotGzip); // cut short
    EXPECT_EQ(readCheckRequest(gz + "trailing", key, kSalts, kMaxJson).fault, RequestFault::NotGzip);
    // Two members inflate without fault, but their joined text holds two JSON objects, so the
    // fault is NotJson rather than NotGzip.
    EXPECT_EQ(readCheckRequest(gz + gz, key, kSalts, kMaxJson).fault, RequestFault::NotJson); // two members: two JSON texts
    // Empty text, an unclosed object, bare words, a trailing comma, invalid UTF-8 (a lone 0xff
    // byte, a cut-off four-byte sequence) and two top-level values are all NotJson.
    for (const char* text : { "", "{", "not json", R"({"0":"a",})", "{\"0\":\"\xff\"}", "{\"0\":\"\xf0", "{} {}" }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read(text).fault, RequestFault::NotJson);
    }
    // A NUL byte after a well-formed object makes the whole text NotJson rather than ending it
    // there.
    EXPECT_EQ(read(std::string(kWellFormed) + std::string(1, '\0') + "x").fault, RequestFault::NotJson);
}

TEST(CheckRequestTest, RefusesWhatIsOutOfShape)
{
    // Each case is valid JSON but not a request: not an object, a required member missing or of
    // the wrong type, a count that is not a non-negative number or disagrees with the numbered
    // members, a duplicate member, repository entries that are not pairs of strings, or nesting
    // deeper than the bound.
    const char* const cases[] = {
        R"([])",
        R"("text")",
        R"({"1":"0","2":[],"3":"FALSE"})",                       // no client identifier
        R"({"0":"CLIENT","2":[],"3":"FALSE"})",                  // no count
        R"({"0":"CLIENT","1":"0","3":"FALSE"})",                 // no repositories
        R"({"0":"CLIENT","1":"0","2":[]})",                      // no "3"
        R"({"0":"CLIENT","1":"1","2":[],"3":"FALSE"})",          // fewer packages than counted
        R"({"0":"CLIENT","1":"x","2":[],"3":"FALSE"})",
        R"({"0":"CLIENT","1":"-1","2":[],"3":"FALSE"})",
        R"({"0":"CLIENT","1":"1","2":[],"3":"FALSE","5":{"bundle":"a","version":"1"}})", // a gap
        R"({"0":"CLIENT","1":"0","2":[],"3":"FALSE","4":{"bundle":"a","version":"1"}})", // more than counted
        R"({"0":"CLIENT","1":"1","2":[],"3":"FALSE","4":{"bundle":"a"}})",
        R"({"0":"CLIENT","1":"1","2":[],"3":"FALSE","4":{"bundle":"a","version":1}})",
        R"({"0":"CLIENT","1":"1","2":[],"3":"FALSE","4":"a"})",
        R"({"0":"CLIENT","1":"1","2":[],"3":"FALSE","4":{"bundle":"a","version":"1"},"4":{"bundle":"b","version":"1"}})",
        R"({"0":"CLIENT","0":"CLIENT","1":"0","2":[],"3":"FALSE"})",
        R"({"0":5,"1":"0","2":[],"3":"FALSE"})",
        R"({"0":"CLIENT","1":"0","2":"http://r/","3":"FALSE"})",
        R"({"0":"CLIENT","1":"0","2":[["http://r/"]],"3":"FALSE"})",
        R"({"0":"CLIENT","1":"0","2":[["a","b","c"]],"3":"FALSE"})",
        R"({"0":"CLIENT","1":"0","2":[["a",["b"]]],"3":"FALSE"})",
        R"({"0":"CLIENT","1":"0","2":["a"],"3":"FALSE"})",
        R"({"0":"CLIENT","1":"0","2":[],"3":"FALSE","x":[[[[1]]]]})", // nested deeper than any request
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(read(json).fault, RequestFault::WrongShape);
    }
    // Members the service does not know are passed over.
    EXPECT_EQ(read(R"({"0":"CLIENT","1":"0","2":[],"3":"FALSE","x":{"y":[1,true,null]},"4x":"z"})").fault, RequestFault::None);
}

TEST(CheckRequestTest, NestingAndDecompressionAreBounded)
{
    // Deep nesting stops at the bound, not on the stack.
    EXPECT_EQ(read(R"({"0":"CLIENT","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}").fault, RequestFault::WrongShape);
    // A small body that inflates beyond the bound.
    const std::string bomb = test::gzipped(std::string(kMaxJson + 1, ' '));
    // kMaxJson + 1 spaces compress to a few kilobytes, so the body is small on the wire yet over
    // the bound once inflated.
    EXPECT_LT(bomb.size(), 8 * 1024u);
    // The key "K" is wrong, yet the fault is TooLarge, so the size bound is met while inflating,
    // before the key is compared.
    EXPECT_EQ(readCheckRequest(bomb, "K", kSalts, kMaxJson).fault, RequestFault::TooLarge);
}

// A request of count packages ("p0", "p1"...) with the given extra members.
std::string requestOf(std::size_t count, const std::string& extra = "", std::size_t repositories = 0)
{
    // "3" and "2" are written before the extra members, and the packages come last, so this
    // builder also leans on member order not mattering.
    std::string json = R"({"0":"CLIENT","1":")" + std::to_string(count) + R"(","3":"FALSE","2":[)";
    for (std::size_t i = 0; i < repositories; ++i)
        json += std::string(i ? "," : "") + R"(["http://r/","http://r/Release"])";
    json += "]" + extra;
    for (std::size_t i = 0; i < count; ++i)
        json += ",\"" + std::to_string(i + 4) + R"(":{"bundle":"p)" + std::to_string(i) + R"(","version":"1"})";
    return json + "}";
}

TEST(CheckRequestTest, RequestsBeyondTheCapsAreTooLarge)
{
    // Default caps, so the test follows whatever limits RequestCaps sets.
    const RequestCaps caps;
    const std::string key = requestKey(kSalts, kClient);
    auto fault = [&](const std::string& json) {
        // The inflated-size bound is raised to 64 MiB so that only the request caps, not the JSON
        // bound, can give TooLarge.
        return readCheckRequest(test::gzipped(withClient(json)), key, kSalts, 64 * 1024 * 1024).fault;
    };
    // Exactly at both caps is accepted; one package or one repository more is TooLarge.
    EXPECT_EQ(fault(requestOf(caps.maxPackages, "", caps.maxRepositories)), RequestFault::None);
    EXPECT_EQ(fault(requestOf(caps.maxPackages + 1)), RequestFault::TooLarge);
    EXPECT_EQ(fault(requestOf(0, "", caps.maxRepositories + 1)), RequestFault::TooLarge);
    // A member number beyond the cap is refused before any count is known.
    EXPECT_EQ(fault(R"({"0":"CLIENT",")" + std::to_string(caps.maxPackages + 4) + R"(":{"bundle":"a","version":"1"},"1":"1","2":[],"3":"FALSE"})"),
        RequestFault::TooLarge);
    // One string too long, even in a member that is passed over.
    const std::string longText(caps.maxStringBytes + 1, 'x');
    // The overlong string sits in "x", a member that is otherwise passed over, so the string bound
    // holds while parsing, before members are picked out.
    EXPECT_EQ(fault(requestOf(1, R"(,"x":")" + longText + "\"")), RequestFault::TooLarge);
    // Texts short enough each, too much together.
    const std::string text(caps.maxStringBytes / 2, 'v');
    // The count member "1" is left out here and appended last, once the number of packages written
    // is known.
    std::string many = R"({"0":"CLIENT","2":[],"3":"FALSE")";
    // One more half-length text than maxTextBytes holds; with maxStringBytes 1000 and maxTextBytes
    // 10000, that would be 10000 / 500 + 1 = 21 packages.
    const std::size_t count = caps.maxTextBytes / text.size() + 1;
    for (std::size_t i = 0; i < count; ++i)
        many += ",\"" + std::to_string(i + 4) + R"(":{"bundle":"b","version":")" + text + "\"}";
    EXPECT_EQ(fault(many + R"(,"1":")" + std::to_string(count) + "\"}"), RequestFault::TooLarge);
}

TEST(GzipStreamTest, InflatesMembersInARowFedInAnyPieces)
{
    const std::string twoMembers = test::gzipped("hello ") + test::gzipped("world");
    // Pieces of one byte, five bytes and the whole input split headers and the boundary between
    // the two members in different places; the output must be the same.
    for (std::size_t piece : { std::size_t(1), std::size_t(5), twoMembers.size() }) {
        SCOPED_TRACE(piece);
        std::string text;
        GzipInflater inflater(1024);
        for (std::size_t at = 0; at < twoMembers.size(); at += piece) {
            // The callback returns true to keep inflating and may be called any number of times
            // per piece.
            ASSERT_TRUE(inflater.feed(std::string_view(twoMembers).substr(at, piece), [&](std::string_view bytes) {
                text.append(bytes);
                return true;
            }));
        }
        // finish checks that the last member ended completely.
        EXPECT_TRUE(inflater.finish());
        EXPECT_EQ(text, "hello world");
    }
    GunzipFailure failure = GunzipFailure::None;
    // "hello world" is eleven bytes, so a bound of 10 fails with TooLarge and gives no value,
    // while 11 is enough: the bound is inclusive.
    EXPECT_FALSE(gunzip(test::gzipped("hello world"), 10, &failure));
    EXPECT_EQ(failure, GunzipFailure::TooLarge);
    EXPECT_EQ(gunzip(test::gzipped("hello world"), 11), "hello world");
}

} // namespace
} // namespace tw::service
