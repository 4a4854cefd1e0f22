#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "protocols/CNxComUpgradeUtil.h"
#include "sim/CSimBootLoaderOptions.h"

// A simulated serial product in a child process of its own, so that the
// benchmark's CPU time is the engine's alone. Start it before the benchmark
// makes any thread: the child begins from a copy of the process.
class CBenchSerialProduct {
public:
    using Seconds = std::chrono::duration<double>;

    static constexpr uint32_t kLineRate = 115200;

    CBenchSerialProduct() = default;
    ~CBenchSerialProduct();
    CBenchSerialProduct(const CBenchSerialProduct&) = delete;
    CBenchSerialProduct& operator=(const CBenchSerialProduct&) = delete;

    // Forks the product's process; false (said on stderr under program) when it did not start.
    bool Start(const char* program, const CSimBootLoaderOptions& options);
    const std::string& PortPath() const { return m_strPortPath; }

    // The product of the benchmarks: no flash write time, a short verification.
    static CSimBootLoaderOptions BenchOptions();
    // The least time an application job of imageSize bytes can take against a
    // product with options: the critical path of the exchange on the wire at
    // kLineRate plus the fixed pauses, with the engine's timings.
    static Seconds ProtocolFloor(const CNxComTimings& timings, const CSimBootLoaderOptions& options, size_t imageSize);

private:
    void End();

    pid_t m_child = -1;
    int m_lifePipe = -1;
    std::string m_strPortPath;
};
