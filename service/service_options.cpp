/*
 * Turns command-line arguments into ServiceOptions. parseServiceOptions splits each "--name value"
 * or "--name=value" argument and hands it to an OptionReader, which checks the value and sets the
 * matching field. A --config option makes the reader load a file of "name = value" lines and send
 * each through the same apply, one level deep only. The first bad argument ends the parse with
 * error set, and the certificate and key are checked only after every argument has been applied.
 */
#include "service/service_options.h"

#include "service/stanza_field.h"
#include "shared/names.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace tw::service {

const char* const kServiceUsage = "usage: tidewatch-service --cert FILE --key FILE [--listen ADDRESS] [--port N]\n"
                                  "         [--salt1 TEXT] [--salt2 TEXT] [--allow-private] [--cache-ttl SECONDS]\n"
                                  "         [--cache-bytes N] [--max-connections N] [--readers N] [--readers-per-request N]\n"
                                  "         [--repository-budget SECONDS] [--answer-within SECONDS]\n"
                                  "         [--redis URL] [--redis-timeout MILLISECONDS] [--proxy-protocol]\n"
                                  "         [--drain-grace SECONDS] [--drain-limit SECONDS] [--config FILE]\n";

namespace {

// A configuration file longer than this is refused; one byte more is read to tell.
constexpr std::size_t kMaxConfigBytes = 64 * 1024;

// Parses the whole of text as a decimal unsigned number in [low, high]; nullopt for empty text, a
// sign, trailing characters, overflow or a value out of range. With 0..65535, "8080" gives 8080,
// while "80x" and "70000" give nullopt.
std::optional<unsigned long long> number(std::string_view text, unsigned long long low, unsigned long long high)
{
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// Applies named settings to the options it was given, keeping the Redis timeout apart so that
// --redis-timeout may come before or after --redis.
class OptionReader {
public:
    explicit OptionReader(ServiceOptions& options)
        : m_options(options)
    {
    }

    // name without "--"; value empty for a flag.
    bool apply(const std::string& name, const std::string& value, std::string& error, int depth)
    {
        // Sets the message and yields false, so each failing branch can return bad().
        auto bad = [&] {
            error = "bad value for " + name + ": " + value;
            return false;
        };
        if (name == "cert")
            m_options.server.certificateFile = value;
        else if (name == "key")
            m_options.server.keyFile = value;
        else if (name == "listen")
            m_options.server.address = value;
        else if (name == "port") {
            const auto port = number(value, 0, 65535);
            if (!port)
                return bad();
            m_options.server.port = static_cast<std::uint16_t>(*port);
        } else if (name == "salt1")
            m_options.endpoint.salts.first = value;
        else if (name == "salt2")
            m_options.endpoint.salts.second = value;
        else if (name == "allow-private") {
            // A flag has an empty value, or "true" or "false" when written name=value or in a
            // file; any other text is refused, and only "false" turns it off.
            if (value != "" && value != "true" && value != "false")
                return bad();
            m_options.fetch.allowPrivateAddresses = value != "false";
        } else if (name == "proxy-protocol") {
            if (value != "" && value != "true" && value != "false")
                return bad();
            m_options.server.proxyProtocol = value != "false";
        } else if (name == "redis") {
            // parseRedisAddress fills error itself, so its message is passed on unchanged.
            auto redis = parseRedisAddress(value, error);
            if (!redis)
                return false;
            // The timeout read so far goes on the new settings, since a later --redis replaces
            // them whole.
            redis->timeout = m_redisTimeout;
            m_options.redis = std::move(redis);
        } else if (name == "redis-timeout") {
            const auto milliseconds = number(value, 1, 60000);
            if (!milliseconds)
                return bad();
            // Kept for a --redis still to come, and also set on one already given.
            m_redisTimeout = std::chrono::milliseconds(*milliseconds);
            if (m_options.redis)
                m_options.redis->timeout = m_redisTimeout;
        } else if (name == "drain-grace") {
            const auto seconds = number(value, 0, 600);
            if (!seconds)
                return bad();
            m_options.drain.grace = std::chrono::seconds(*seconds);
        } else if (name == "drain-limit") {
            const auto seconds = number(value, 0, 3600);
            if (!seconds)
                return bad();
            m_options.drain.limit = std::chrono::seconds(*seconds);
        } else if (name == "cache-ttl") {
            const auto seconds = number(value, 0, 7 * 24 * 3600);
            if (!seconds)
                return bad();
            m_options.cache.freshFor = std::chrono::seconds(*seconds);
        } else if (name == "cache-bytes") {
            // The cache may hold up to 2^40 bytes, one tebibyte.
            const auto bytes = number(value, 0, 1ull << 40);
            if (!bytes)
                return bad();
            m_options.cache.maxBytes = *bytes;
        } else if (name == "max-connections") {
            const auto count = number(value, 1, 4096);
            if (!count)
                return bad();
            m_options.server.maxConnections = *count;
        } else if (name == "readers") {
            const auto count = number(value, 1, 8192);
            if (!count)
                return bad();
            m_options.cache.readers = *count;
        } else if (name == "readers-per-request") {
            const auto count = number(value, 1, 256);
            if (!count)
                return bad();
            m_options.cache.readersPerRequest = *count;
        } else if (name == "repository-budget") {
            const auto seconds = number(value, 1, 600);
            if (!seconds)
                return bad();
            m_options.fetch.repositoryBudget = std::chrono::seconds(*seconds);
        } else if (name == "answer-within") {
            const auto seconds = number(value, 1, 600);
            if (!seconds)
                return bad();
            m_options.endpoint.answerWithin = std::chrono::seconds(*seconds);
        } else if (name == "config") {
            // The file is read where it stands, so options after it override its lines and options
            // before it are overridden by them.
            return readFile(value, error, depth);
        } else {
            error = "unknown option --" + name;
            return false;
        }
        return true;
    }

private:
    bool readFile(const std::string& path, std::string& error, int depth)
    {
        // The command line applies at depth 0 and file lines at depth 1, so a --config inside a
        // file arrives here with depth 1 and is refused.
        if (depth > 0) {
            error = "a configuration file cannot name another";
            return false;
        }
        std::ifstream file(path, std::ios::binary);
        // A buffer one byte over the limit lets a file that is too large show as gcount above
        // kMaxConfigBytes.
        std::string text(kMaxConfigBytes + 1, '\0');
        if (file)
            file.read(text.data(), static_cast<std::streamsize>(text.size()));
        // A file shorter than the buffer ends with failbit and eofbit both set, which is fine; a
        // file that could not be opened, or a failure before end of file, is an error.
        if (!file && !file.eof()) {
            error = "cannot read the configuration file " + path;
            return false;
        }
        text.resize(static_cast<std::size_t>(file.gcount()));
        if (text.size() > kMaxConfigBytes) {
            error = "configuration file too large: " + path;
            return false;
        }
        std::istringstream lines(text);
        std::string line;
        // Skipped lines are counted too, so messages point at the file's own line numbers.
        for (int number = 1; std::getline(lines, line); ++number) {
            const auto content = trimBlanks(line);
            if (content.empty() || content.front() == '#')
                continue;
            // A line without '=' gives a name and an empty value, as for a flag; "port = 443"
            // gives name "port" and value "443", with blanks and a carriage return trimmed from
            // both.
            const std::size_t equals = content.find('=');
            const std::string name(trimBlanks(content.substr(0, equals)));
            const std::string value(equals == std::string_view::npos ? std::string_view() : trimBlanks(content.substr(equals + 1)));
            if (!apply(name, value, error, depth + 1)) {
                // Prefixes the file and line, as in "service.conf:3: bad value for port: x".
                error = path + ":" + std::to_string(number) + ": " + error;
                return false;
            }
        }
        return true;
    }

    ServiceOptions& m_options;
    // Starts at RedisSettings' own default timeout.
    std::chrono::milliseconds m_redisTimeout { RedisSettings {}.timeout };
};

} // namespace

std::optional<ServiceOptions> parseServiceOptions(const std::vector<std::string>& arguments, std::string& error)
{
    ServiceOptions options;
    // Salts start at the defaults, so --salt1 and --salt2 only override them.
    options.endpoint.salts = { names::kDefaultServiceKeySalt1, names::kDefaultServiceKeySalt2 };
    OptionReader reader(options);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Each argument must begin with "--" and name something; a bare "--" or a word of its own
        // is refused.
        if (argument.rfind("--", 0) != 0 || argument.size() == 2) {
            error = "unexpected argument " + argument;
            return std::nullopt;
        }
        std::string name = argument.substr(2);
        std::string value;
        // "--port=443" splits at the first '='; otherwise the two flags take no value and every
        // other option takes the next argument, consumed by advancing i, so "--port 443" gives the
        // same.
        if (const std::size_t equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        } else if (name != "allow-private" && name != "proxy-protocol") {
            if (i + 1 >= arguments.size()) {
                error = "--" + name + " needs a value";
                return std::nullopt;
            }
            value = arguments[++i];
        }
        if (!reader.apply(name, value, error, 0))
            return std::nullopt;
    }
    // Checked after all arguments, so they may come in any order or from a configuration file.
    if (options.server.certificateFile.empty() || options.server.keyFile.empty()) {
        error = "a certificate and a key are needed (--cert, --key)";
        return std::nullopt;
    }
    return options;
}

} // namespace tw::service
