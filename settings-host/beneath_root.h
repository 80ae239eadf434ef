// Opening a device file for what the host serves to the browser, so that nothing under the device
// root can point the host elsewhere: the path is resolved beneath the root without following any
// symbolic link, on the way or at its end.
#pragma once

#include <string>

namespace tw::host {

// A read-only, non-blocking descriptor of `devicePath` ("/Library/..."), resolved beneath the
// directory `root`; -1 when any part of the path is a symbolic link, leaves the root, or is missing.
// Uses openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), or a walk without following links on
// kernels that lack it.
int openBeneath(const std::string& root, const std::string& devicePath);

// The walk alone, one component at a time, each opened without following a link.
int openBeneathByWalk(int rootDirectory, const std::string& relativePath);

} // namespace tw::host
