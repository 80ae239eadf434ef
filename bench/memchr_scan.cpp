// The floor for reading a status file: read it whole, then find its blank lines with memchr.
// Prints the number of blank lines.
//   memchr_scan STATUS_FILE
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s STATUS_FILE\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status))
        return 1;
    const auto size = static_cast<std::size_t>(status.st_size);
    std::unique_ptr<char[]> data(new char[size + 1]);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, data.get() + done, size - done);
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    close(fd);
    const char* at = data.get();
    const char* end = at + done;
    std::size_t blankLines = 0;
    while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
        at = static_cast<const char*>(found) + 1;
        if (at < end && *at == '\n')
            ++blankLines;
    }
    std::printf("%zu\n", blankLines);
    return 0;
}
