// A trust store (a PEM bundle of CA certificates) handed to OpenSSL's verifier one issuer at a
// time. A check needs one or two of a device's ~150 certificates, and parsing them all costs more
// CPU than the rest of the exchange.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <string>

namespace tw {

// Adds to `store` a lookup that, when the verifier asks for an issuer, reads the bundle at the
// device path (a regular file of at most maxBytes, read in pieces, never held) and parses the
// certificates with that subject (all of them, compared as OpenSSL compares names) into the store;
// the others stay text. When the bundle holds anything this reader does not take apart itself
// (another kind of block, a PEM header, a malformed line or certificate), the first lookup loads
// the whole bundle as OpenSSL loads a CA file, so the store trusts what a loaded file would. A
// bundle that cannot be read trusts nothing. False when memory ran out.
bool addLazyTrustStore(X509_STORE* store, const std::string& devicePath, std::size_t maxBytes);

} // namespace tw
