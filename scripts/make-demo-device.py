#!/usr/bin/env python3
"""Write a sample device and a local APT repository for the demo.

  make-demo-device.py DEVICE_ROOT REPO_DIR REPO_URL

The device has a handful of installed packages and a sources list naming two repositories served
from REPO_URL: a flat one ("./") and a "dists" one. The repositories offer newer versions of some
installed packages, so the update-check service finds real updates.
"""
import gzip
import hashlib
import os
import plistlib
import sys

INSTALLED = [  # identifier, installed version, status
    ("com.example.weather", "1.2.0", "install ok installed"),
    ("com.example.notes", "2:3.1-1", "install ok installed"),
    ("com.example.flashlight", "0.9~beta1", "install ok installed"),
    ("com.example.keyboard", "4.0", "install ok installed"),
    ("com.example.themes", "1.0", "install ok installed"),
    ("com.example.removed", "0.1", "deinstall ok config-files"),
]
FLAT = [("com.example.weather", "1.3.0"), ("com.example.flashlight", "0.9"), ("com.example.keyboard", "4.0")]
DISTS = [("com.example.notes", "2:3.1-2"), ("com.example.themes", "0.9"), ("com.example.removed", "9.9")]


def write(path, data, mode="w"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(data)


def packages_text(entries):
    return "".join("Package: %s\nVersion: %s\nArchitecture: iphoneos-arm\nFilename: debs/%s.deb\n\n"
                   % (p, v, p) for p, v in entries)


def main():
    root, repo, url = sys.argv[1], sys.argv[2], sys.argv[3].rstrip("/")
    status = "".join("Package: %s\nStatus: %s\nPriority: optional\nVersion: %s\nArchitecture: iphoneos-arm\n"
                     "Name: %s\nDescription: A sample package\n\n" % (p, s, v, p.split(".")[-1].title())
                     for p, v, s in INSTALLED)
    write(os.path.join(root, "var/lib/dpkg/status"), status)
    write(os.path.join(root, "private/etc/apt/sources.list.d/cydia.list"),
          "deb %s/flat/ ./\ndeb %s/dists-repo/ stable main\n" % (url, url))
    write(os.path.join(root, "System/Library/CoreServices/SystemVersion.plist"),
          plistlib.dumps({"ProductVersion": "10.2"}), "wb")
    write(os.path.join(root, "Applications/Cydia.app/Info.plist"),
          plistlib.dumps({"CFBundleIdentifier": "com.saurik.Cydia"}), "wb")
    os.makedirs(os.path.join(root, "var/mobile/Library/Preferences"), exist_ok=True)

    flat = packages_text(FLAT).encode()
    write(os.path.join(repo, "flat/Packages.gz"), gzip.compress(flat), "wb")
    write(os.path.join(repo, "flat/Release"), "Origin: Demo flat\nLabel: Demo\n")

    dists = packages_text(DISTS).encode()
    index = "main/binary-iphoneos-arm/Packages.gz"
    compressed = gzip.compress(dists)
    base = os.path.join(repo, "dists-repo/dists/stable")
    write(os.path.join(base, index), compressed, "wb")
    write(os.path.join(base, "main/binary-iphoneos-arm/Packages"), dists, "wb")
    write(os.path.join(base, "Release"),
          "Origin: Demo\nSuite: stable\nCodename: stable\nArchitectures: iphoneos-arm\nComponents: main\n"
          "SHA256:\n %s %d %s\n %s %d %s\n" % (
              hashlib.sha256(compressed).hexdigest(), len(compressed), index,
              hashlib.sha256(dists).hexdigest(), len(dists), "main/binary-iphoneos-arm/Packages"))


if __name__ == "__main__":
    main()
