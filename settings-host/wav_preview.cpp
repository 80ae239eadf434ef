/*
 * Converts a sound file open at a descriptor into a 16-bit PCM WAV held in a string. All frames
 * are read as shorts with libsndfile, then written back through virtual I/O callbacks whose
 * MemoryFile grows the string as libsndfile writes and seeks. SoundFile closes its handle on every
 * early return.
 */
#include "settings-host/wav_preview.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tw::host {

namespace {

// At 44100 Hz this admits up to 2,646,000 frames.
constexpr sf_count_t kMaxSeconds = 60;

// libsndfile's virtual I/O over a string, for writing the WAV without a temporary file.
struct MemoryFile {
    std::string bytes;
    sf_count_t position = 0;

    static sf_count_t length(void* self) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(self)->bytes.size()); }
    static sf_count_t tell(void* self) { return static_cast<MemoryFile*>(self)->position; }
    static sf_count_t seek(sf_count_t offset, int whence, void* self)
    {
        auto& file = *static_cast<MemoryFile*>(self);
        // Any whence other than SEEK_CUR or SEEK_END counts as SEEK_SET; the position may move
        // past the end.
        const sf_count_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? length(self) : 0;
        if (base + offset < 0)
            return -1;
        file.position = base + offset;
        return file.position;
    }
    static sf_count_t read(void* out, sf_count_t count, void* self)
    {
        auto& file = *static_cast<MemoryFile*>(self);
        // Reading at or past the end yields 0 bytes.
        const sf_count_t available = std::max<sf_count_t>(0, length(self) - file.position);
        const sf_count_t n = std::min(count, available);
        std::memcpy(out, file.bytes.data() + file.position, static_cast<std::size_t>(n));
        file.position += n;
        return n;
    }
    static sf_count_t write(const void* in, sf_count_t count, void* self)
    {
        auto& file = *static_cast<MemoryFile*>(self);
        const auto end = static_cast<std::size_t>(file.position + count);
        // resize fills a gap left by a seek past the end with zero bytes.
        if (end > file.bytes.size())
            file.bytes.resize(end);
        std::memcpy(file.bytes.data() + file.position, in, static_cast<std::size_t>(count));
        file.position += count;
        return count;
    }
};

struct SoundFile {
    SNDFILE* handle = nullptr;
    ~SoundFile()
    {
        if (handle)
            sf_close(handle);
    }
};

} // namespace

std::optional<std::string> wavFromSoundFile(int fd)
{
    if (fd < 0)
        return std::nullopt;
    struct stat status { };
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    SF_INFO info { };
    SoundFile input;
    // libsndfile owns the descriptor from here, and closes it on failure too.
    input.handle = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    // One to eight channels, a positive rate, and at most a minute of frames are accepted.
    if (!input.handle || info.channels <= 0 || info.channels > 8 || info.samplerate <= 0 || info.frames < 0 || info.frames > kMaxSeconds * info.samplerate)
        return std::nullopt;
    // Interleaved frames: 3 s of stereo at 44100 Hz is 264,600 shorts.
    std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
    if (sf_readf_short(input.handle, samples.data(), info.frames) != info.frames)
        return std::nullopt;

    MemoryFile memory;
    SF_VIRTUAL_IO io { &MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write, &MemoryFile::tell };
    SF_INFO outInfo { };
    outInfo.samplerate = info.samplerate;
    outInfo.channels = info.channels;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SoundFile output;
    output.handle = sf_open_virtual(&io, SFM_WRITE, &outInfo, &memory);
    if (!output.handle || sf_writef_short(output.handle, samples.data(), info.frames) != info.frames)
        return std::nullopt;
    // sf_close completes the file in memory, so it runs before the bytes are moved out; the handle
    // is cleared so ~SoundFile does not close it again.
    sf_close(output.handle);
    output.handle = nullptr;
    return std::move(memory.bytes);
}

} // namespace tw::host
