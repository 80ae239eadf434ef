#pragma once

#include <string>

namespace tw {

// Takes flock's exclusive lock on an open lock file, waiting at most maxWaitSeconds (finite) for
// another holder to let go. Returns fd itself, another descriptor of the same lock file that the
// caller now owns (fd stays the caller's to close), or -1 when the lock was not had in time or
// could not be taken. hostPath names the file fd is open on.
int lockWithin(int fd, const std::string& hostPath, double maxWaitSeconds);

} // namespace tw
