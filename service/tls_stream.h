// A TLS stream over a non-blocking socket where every operation ends by a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace tw::service {

class TlsStream {
public:
    using Clock = std::chrono::steady_clock;

    // Takes the socket over for TLS; the socket itself stays the caller's to close.
    TlsStream(SSL_CTX* context, int socket, std::chrono::milliseconds idleTimeout);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    bool handshake(Clock::time_point deadline);
    // Bytes read (at least one), 0 at the end of the stream, -1 on a failure or a time-out.
    long read(char* buffer, std::size_t size, Clock::time_point deadline);
    bool writeAll(std::string_view bytes, Clock::time_point deadline);
    // Sends the closing alert, without waiting for the peer's.
    void close();

    bool timedOut() const { return m_timedOut; }

private:
    // Waits for what the last TLS call wanted; false when it failed otherwise or time ran out.
    bool wait(int result, Clock::time_point deadline);

    SSL* m_ssl { nullptr };
    int m_socket;
    std::chrono::milliseconds m_idleTimeout;
    bool m_timedOut { false };
};

} // namespace tw::service
