// The floor for reading a status file: find its blank lines with memchr, over the file read whole
// into memory or, with --mapped, over a read-only mapping of it with sequential advice. Prints the
// number of blank lines.
//   memchr_scan [--mapped] STATUS_FILE
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::size_t blankLines(const char* at, const char* end)
{
    std::size_t count = 0;
    while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
        at = static_cast<const char*>(found) + 1;
        if (at < end && *at == '\n')
            ++count;
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    const bool mapped = argc == 3 && !std::strcmp(argv[1], "--mapped");
    if (argc != 2 && !mapped) {
        std::fprintf(stderr, "usage: %s [--mapped] STATUS_FILE\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[argc - 1], O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status))
        return 1;
    const auto size = static_cast<std::size_t>(status.st_size);
    if (mapped) {
        void* map = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
        if (map == MAP_FAILED)
            return 1;
        madvise(map, size, MADV_SEQUENTIAL);
        const char* data = static_cast<const char*>(map);
        std::printf("%zu\n", blankLines(data, data + size));
        return 0;
    }
    std::unique_ptr<char[]> data(new char[size + 1]);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, data.get() + done, size - done);
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    close(fd);
    std::printf("%zu\n", blankLines(data.get(), data.get() + done));
    return 0;
}
