/*
 * Drives an OpenSSL server connection on a non-blocking socket. Handshake, read and writeAll each
 * retry their OpenSSL call, and when OpenSSL wants the socket readable or writable they wait by
 * poll, bounded by both the caller's deadline and the idle timeout. m_timedOut stays set once a
 * wait runs out, so a caller can tell a time-out from another failure. If the constructor cannot
 * set up m_ssl it stays null and handshake fails.
 */
#include "service/tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace tw::service {

TlsStream::TlsStream(SSL_CTX* context, int socket, std::chrono::milliseconds idleTimeout)
    : m_socket(socket)
    , m_idleTimeout(idleTimeout)
{
    m_ssl = SSL_new(context);
    if (m_ssl && SSL_set_fd(m_ssl, socket) != 1) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
}

TlsStream::~TlsStream()
{
    if (m_ssl)
        SSL_free(m_ssl);
    ERR_clear_error(); // OpenSSL's error queue is per thread; leave nothing behind for the next user
}

bool TlsStream::wait(int result, Clock::time_point deadline)
{
    short events = 0;
    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        events = POLLIN;
        break;
    case SSL_ERROR_WANT_WRITE:
        events = POLLOUT;
        break;
    default:
        ERR_clear_error();
        return false;
    }
    for (;;) {
        const auto now = Clock::now();
        // The idle bound restarts with every wait, so a peer that keeps moving is cut off only by
        // the deadline.
        const auto until = std::min(deadline, now + m_idleTimeout);
        if (now >= until) {
            m_timedOut = true;
            return false;
        }
        // Rounding up keeps a sub-millisecond remainder from becoming a zero-timeout poll that
        // spins; the one-hour cap keeps the value within int.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        pollfd descriptor { m_socket, events, 0 };
        const int ready = ::poll(&descriptor, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(remaining.count(), 60 * 60 * 1000)));
        if (ready > 0)
            return true; // readable, writable, or hung up: the next TLS call tells which
        if (ready == 0) {
            m_timedOut = true;
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

bool TlsStream::handshake(Clock::time_point deadline)
{
    if (!m_ssl)
        return false;
    for (;;) {
        const int result = SSL_accept(m_ssl);
        if (result == 1)
            return true;
        if (!wait(result, deadline))
            return false;
    }
}

long TlsStream::read(char* buffer, std::size_t size, Clock::time_point deadline)
{
    for (;;) {
        std::size_t got = 0;
        const int result = SSL_read_ex(m_ssl, buffer, size, &got);
        if (result == 1)
            return static_cast<long>(got);
        // The peer's closing alert ends the stream rather than failing it.
        if (SSL_get_error(m_ssl, result) == SSL_ERROR_ZERO_RETURN)
            return 0;
        if (!wait(result, deadline))
            return -1;
    }
}

bool TlsStream::writeAll(std::string_view bytes, Clock::time_point deadline)
{
    while (!bytes.empty()) {
        std::size_t written = 0;
        const int result = SSL_write_ex(m_ssl, bytes.data(), bytes.size(), &written);
        if (result == 1) {
            // Only the bytes written are dropped, so a write that took part of them goes round for
            // the rest.
            bytes.remove_prefix(written);
            continue;
        }
        if (!wait(result, deadline))
            return false;
    }
    return true;
}

void TlsStream::close()
{
    if (m_ssl)
        SSL_shutdown(m_ssl);
}

} // namespace tw::service
