// Verifying a server's certificate against a device-sized trust store, as an exchange does: the
// bundle loaded whole as a CA file (what the transport does with one it cannot read by subject) against the bundle read by subject.
// The bundle is the host's CA bundle (TW_TRUST_BUNDLE, default /etc/ssl/certs/ca-certificates.crt)
// with a test CA in its middle, or 144 made-up authorities where there is none. Times are CPU time.
#include "contract/certificate_maker.h"
#include "platform/linux/lazy_trust_store.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tw {
namespace {

struct Setup {
    Setup()
    {
        test::Key key = test::newKey();
        issuer = test::makeCertificate(test::commonName("Tidewatch Bench CA").get(), key.get(), true);
        test::Key serverKey = test::newKey();
        leaf = test::makeCertificate(test::commonName("127.0.0.1").get(), serverKey.get(), false, issuer.get(), key.get());
        test::Key strangerKey = test::newKey();
        test::Certificate stranger = test::makeCertificate(test::commonName("Stranger CA").get(), strangerKey.get(), true);
        orphan = test::makeCertificate(test::commonName("127.0.0.1").get(), serverKey.get(), false, stranger.get(), strangerKey.get());

        const char* path = std::getenv("TW_TRUST_BUNDLE");
        std::ifstream host(path ? path : "/etc/ssl/certs/ca-certificates.crt");
        std::ostringstream read;
        read << host.rdbuf();
        std::string others = host ? read.str() : test::otherAuthorities(144);
        const std::size_t middle = others.find("-----BEGIN", others.size() / 2);
        const std::string bundle = others.substr(0, middle == std::string::npos ? others.size() : middle)
            + test::pemOf(issuer.get()) + (middle == std::string::npos ? "" : others.substr(middle));
        file = "/tmp/tidewatch-trust-bench-" + std::to_string(::getpid()) + ".crt";
        std::ofstream(file) << bundle;
        ::unsetenv("TIDEWATCH_DEVICE_ROOT"); // the file's path is the device's
    }
    ~Setup() { std::remove(file.c_str()); }

    test::Certificate issuer;
    test::Certificate leaf;
    test::Certificate orphan; // its issuer is in no store
    std::string file;
};

Setup& setup()
{
    static Setup made;
    return made;
}

bool verifies(X509_STORE* store, X509* leaf)
{
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    const bool ok = X509_STORE_CTX_init(context, store, leaf, nullptr) == 1 && X509_verify_cert(context) == 1;
    X509_STORE_CTX_free(context);
    return ok;
}

void BM_WholeBundle(benchmark::State& state)
{
    X509* leaf = state.range(0) ? setup().leaf.get() : setup().orphan.get();
    for (auto _ : state) {
        X509_STORE* store = X509_STORE_new();
        X509_STORE_load_file(store, setup().file.c_str());
        benchmark::DoNotOptimize(verifies(store, leaf));
        X509_STORE_free(store);
    }
}

void BM_ReadBySubject(benchmark::State& state)
{
    X509* leaf = state.range(0) ? setup().leaf.get() : setup().orphan.get();
    for (auto _ : state) {
        X509_STORE* store = X509_STORE_new();
        addLazyTrustStore(store, setup().file, 1024 * 1024);
        benchmark::DoNotOptimize(verifies(store, leaf));
        X509_STORE_free(store);
    }
}

// 1: the issuer is in the bundle; 0: it is not (every lookup reads the bundle through).
BENCHMARK(BM_WholeBundle)->ArgName("issuer_in_store")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_ReadBySubject)->ArgName("issuer_in_store")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
} // namespace tw

BENCHMARK_MAIN();
