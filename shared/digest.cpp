/*
 * Hashes text with the system MD5 routines and writes the 16-byte digest as uppercase hex.
 */
#include "shared/digest.h"

#include <md5.h>

namespace tw {

std::string MD5String(std::string_view text)
{
    // Bytes from the first zero byte on never reach the hash.
    const auto end = text.find('\0');
    if (end != std::string_view::npos)
        text = text.substr(0, end);
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &context);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(2 * MD5_DIGEST_LENGTH);
    for (unsigned char byte : digest) {
        // High nibble first, so byte 0x3C writes "3C".
        result += kHex[byte >> 4];
        result += kHex[byte & 0xF];
    }
    return result;
}

} // namespace tw
