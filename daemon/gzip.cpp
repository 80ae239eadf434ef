/*
 * Compresses a request body into the gzip format with zlib, growing the output in 16 KiB steps
 * until deflate finishes; an empty input comes back as is and a failed init gives nullopt.
 */
#include "daemon/auto_updater.h"

#include <zlib.h>

namespace tw {

std::optional<std::string> autoUpdater::gzipDeflate(const std::string& data)
{
    if (data.empty())
        return data;
    z_stream stream {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    // Level default, deflate, window 15 plus 16 for the gzip wrapper, memory level 8, default strategy.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    constexpr std::size_t kChunk = 16384;
    std::string out(kChunk, '\0');
    do {
        // total_out counts every byte written so far, so each pass resumes there; a full buffer
        // first gets 16384 more bytes.
        if (stream.total_out >= out.size())
            out.resize(out.size() + kChunk);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        // With Z_FINISH, deflate leaves avail_out at zero while output remains; a pass that leaves
        // room ends the loop.
        deflate(&stream, Z_FINISH);
    } while (stream.avail_out == 0);
    deflateEnd(&stream);
    // Drops the unused tail, keeping only the bytes written.
    out.resize(stream.total_out);
    return out;
}

} // namespace tw
