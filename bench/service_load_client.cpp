// The devices of bench/service_load.py: update checks sent to the service as a Poisson process at the
// rates of a schedule, each on a connection of its own from an address of its own, many at once on
// one libcurl multi handle, so the load costs the machine little besides the service.
//   service_load_client --url https://HOST:PORT --ca FILE --devices FILE --schedule RATE:SECONDS[,...]
//                       [--seed N] [--timeout SECONDS]
// The devices file holds records "KEY EXPECTED LENGTH\n" followed by LENGTH bytes of request body.
// Each phase of the schedule sends at RATE requests a second (0: none, an outage) for SECONDS.
// One line per request on stdout, in the order they end:
//   PHASE START_SECONDS LATENCY_SECONDS STATUS RIGHT CURL_RESULT DEVICE
// (STATUS 0 when no answer came, and libcurl's result code says why; RIGHT 1 when the answer was the
// expected count; DEVICE the record's number in the devices file). Stops by itself
// once the schedule is over and the last answer came or timed out.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Device {
    std::string key;
    int expected;
    std::string body;
    std::string source; // "host!127.x.y.z"
};

struct Phase {
    double rate;
    double seconds;
};

struct Request {
    CURL* curl;
    curl_slist* headers;
    std::size_t phase;
    Clock::time_point started;
    const Device* device;
    std::string answer;
};

size_t collect(char* data, size_t size, size_t count, void* context)
{
    auto& answer = *static_cast<std::string*>(context);
    if (answer.size() < 4096)
        answer.append(data, size * count);
    return size * count;
}

std::vector<Device> readDevices(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<Device> devices;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        Device device;
        std::size_t length = 0;
        if (!(fields >> device.key >> device.expected >> length))
            break;
        device.body.resize(length);
        file.read(device.body.data(), static_cast<std::streamsize>(length));
        // Spread over 127.1.0.0/16, as devices come from many addresses.
        const std::size_t n = devices.size();
        device.source = "host!127.1." + std::to_string(n / 250 % 250) + "." + std::to_string(n % 250 + 1);
        devices.push_back(std::move(device));
    }
    return devices;
}

std::vector<Phase> readSchedule(const std::string& text)
{
    std::vector<Phase> phases;
    std::istringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ',')) {
        const auto colon = part.find(':');
        if (colon == std::string::npos)
            continue;
        phases.push_back({ std::stod(part.substr(0, colon)), std::stod(part.substr(colon + 1)) });
    }
    return phases;
}

} // namespace

int main(int argc, char** argv)
{
    std::string url, ca, devicesPath, schedule;
    unsigned seed = 1;
    long timeout = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--url")
            url = value;
        else if (name == "--ca")
            ca = value;
        else if (name == "--devices")
            devicesPath = value;
        else if (name == "--schedule")
            schedule = value;
        else if (name == "--seed")
            seed = static_cast<unsigned>(std::stoul(value));
        else if (name == "--timeout")
            timeout = std::stol(value);
    }
    const auto devices = readDevices(devicesPath);
    const auto phases = readSchedule(schedule);
    if (url.empty() || devices.empty() || phases.empty()) {
        std::fprintf(stderr, "usage: service_load_client --url URL --ca FILE --devices FILE --schedule RATE:SECONDS[,...]\n");
        return 2;
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* multi = curl_multi_init();
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::size_t> anyDevice(0, devices.size() - 1);
    const auto begin = Clock::now();
    auto seconds = [&](Clock::time_point t) { return std::chrono::duration<double>(t - begin).count(); };

    std::size_t phase = 0;
    auto phaseEnd = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(phases[0].seconds));
    auto nextArrival = begin;
    auto drawGap = [&](double rate) {
        std::exponential_distribution<double> gap(rate);
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap(random)));
    };
    if (phases[0].rate > 0)
        nextArrival += drawGap(phases[0].rate);
    int inFlight = 0;

    auto start = [&](const Device& device) {
        auto* request = new Request { curl_easy_init(), nullptr, phase, Clock::now(), &device, {} };
        CURL* curl = request->curl;
        request->headers = curl_slist_append(nullptr, "Content-Type:"); // devices send none
        request->headers = curl_slist_append(request->headers, "Expect:");
        const std::string target = url + "/checkUpdatesV2.php?key=" + device.key;
        curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(curl, CURLOPT_INTERFACE, device.source.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, request->headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, device.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(device.body.size()));
        // A device checks twice a day: a new connection and a full handshake every time.
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request->answer);
        curl_easy_setopt(curl, CURLOPT_PRIVATE, request);
        curl_multi_add_handle(multi, curl);
        ++inFlight;
    };

    for (;;) {
        const auto now = Clock::now();
        while (phase < phases.size() && now >= phaseEnd) {
            if (++phase == phases.size())
                break;
            const auto phaseStart = phaseEnd;
            phaseEnd += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(phases[phase].seconds));
            if (phases[phase].rate > 0)
                nextArrival = phaseStart + drawGap(phases[phase].rate);
        }
        if (phase == phases.size() && inFlight == 0)
            break;
        if (phase < phases.size() && phases[phase].rate > 0) {
            while (nextArrival <= now && nextArrival < phaseEnd) {
                start(devices[anyDevice(random)]);
                nextArrival += drawGap(phases[phase].rate);
            }
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Request* request = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request);
            long status = 0;
            if (message->data.result == CURLE_OK)
                curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            // Every repository of a device is served, so the answer names none unreadable.
            const std::string expected = "{\"updateCount\":" + std::to_string(request->device->expected) + ",";
            const bool right = status == 200 && request->answer.rfind(expected, 0) == 0
                && request->answer.find("\"repositoriesUnreadable\":[]") != std::string::npos;
            std::printf("%zu %.4f %.4f %ld %d %d %zu\n", request->phase, seconds(request->started),
                seconds(Clock::now()) - seconds(request->started), status, right ? 1 : 0, static_cast<int>(message->data.result),
                static_cast<std::size_t>(request->device - devices.data()));
            curl_multi_remove_handle(multi, message->easy_handle);
            curl_easy_cleanup(message->easy_handle);
            curl_slist_free_all(request->headers);
            delete request;
            --inFlight;
        }
        auto until = Clock::now() + std::chrono::milliseconds(50);
        if (phase < phases.size()) {
            until = std::min(until, phaseEnd);
            if (phases[phase].rate > 0)
                until = std::min(until, nextArrival);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (wait > 0)
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
    std::fflush(stdout);
    curl_multi_cleanup(multi);
    curl_global_cleanup();
    return 0;
}
