// The service composed as its program composes it, on a port of its own, for tests.
#pragma once

#include "service/service_instance.h"
#include "shared/names.h"
#include "test_support.h"

#include <stdexcept>

namespace tw::service::test {

// A test instance's options: the test certificates, the daemon's salts, repositories on loopback.
inline ServiceOptions testOptions()
{
    ServiceOptions options;
    options.endpoint.salts = { names::kDefaultServiceKeySalt1, names::kDefaultServiceKeySalt2 };
    options.fetch.allowPrivateAddresses = true;
    options.server.certificateFile = testCertificates().certificate();
    options.server.keyFile = testCertificates().key();
    return options;
}

class RunningService {
public:
    explicit RunningService(const ServiceOptions& options)
        : m_service(options)
    {
        std::string error;
        const auto port = m_service.start(error);
        if (!port)
            throw std::runtime_error(error);
        m_port = *port;
    }

    std::uint16_t port() const { return m_port; }
    ServiceInstance& instance() { return m_service; }

private:
    ServiceInstance m_service;
    std::uint16_t m_port { 0 };
};

} // namespace tw::service::test
