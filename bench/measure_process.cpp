// Runs one command and reports what it cost as a whole process: wall time, CPU time (user +
// system) and peak resident memory. A launcher of its own keeps the peak honest: a child forked
// from a large parent (a Python harness) would inherit the parent's peak.
//   measure_process COMMAND [ARGS...]
// The command's output goes where this program's goes; the figures go to stderr as one line:
//   "measure_process: wall_seconds cpu_seconds peak_bytes launcher_resident_bytes"
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6; }

// Resident bytes of this process now: what a forked child starts with.
long residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

double monotonicSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    const long launcherResident = residentBytes();
    const double start = monotonicSeconds();
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage;
    if (wait4(child, &status, 0, &usage) != child)
        return 1;
    const double wall = monotonicSeconds() - start;
    // The launcher stays small so that the child inherits next to nothing of its peak.
    std::fprintf(stderr, "measure_process: %.6f %.6f %ld %ld\n", wall, seconds(usage.ru_utime) + seconds(usage.ru_stime),
        usage.ru_maxrss * 1024, launcherResident);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
