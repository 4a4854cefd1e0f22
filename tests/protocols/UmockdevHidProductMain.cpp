// A low-speed product for programs in other processes: the simulated HID
// product behind an emulated hidraw device, at the product's real pace. A
// process that runs with the umockdev preload and UMOCKDEV_DIR set to the
// printed root sees the device, its reports and its restart. The Windows
// build's test under wine uses it for wine's hidraw bus.
//
//   trelliq-umockdev-hid-product [--loader-report-delay MS]   (run under LD_PRELOAD=libumockdev-preload.so.0)
//
// --loader-report-delay holds the boot loader's first report after its
// restart for MS milliseconds (see CSimHidProductOptions::loaderReportDelay).
//
// It prints "root DIR" and "node NODE" once the device is plugged in, then
// reads commands on its standard input, one a line:
//   save PATH   writes the application flash of the last job to PATH, answers "saved N"
//   replug      unplugs the device and plugs it in again, answers "node NODE"
//   stats       answers "stats out N in M loader 0|1 node NODE": reports each way, whether in its boot loader
//   power       the product loses power and powers up again (in its application), answers "powered"
//   quit        unplugs the product and ends (so does the end of the input)

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "CUmockdevProductLink.h"
#include "CUmockdevTestbed.h"
#include "sim/CSimHidProduct.h"

int main(int argc, char** argv)
{
    CLI::App app{"The simulated low-speed product behind an emulated hidraw device"};
    int loaderReportDelay = 0;
    app.add_option("--loader-report-delay", loaderReportDelay,
                   "Milliseconds from the boot loader's return until its first report")
        ->check(CLI::Range(0, 60000));
    CLI11_PARSE(app, argc, argv);

    CUmockdevTestbed testbed;
    if (!testbed.IsReady()) {
        std::cerr << "the umockdev test bed did not start (is the preload in LD_PRELOAD?)\n";
        return 1;
    }
    const std::shared_ptr<CUmockdevHidDevice> device = testbed.AddHidDevice();
    if (device == nullptr) {
        std::cerr << "umockdev refused the HID device\n";
        return 1;
    }
    CSimHidProductOptions options;
    options.loaderReportDelay = std::chrono::milliseconds(loaderReportDelay);
    const auto product = std::make_shared<CSimHidProduct>(options);
    int status = 0;
    {
        CUmockdevProductLink link(testbed, device, product);
        const char* root = std::getenv("UMOCKDEV_DIR");
        std::cout << "root " << (root != nullptr ? root : "") << "\nnode " << device->Node() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "quit") {
                break;
            }
            if (line == "stats") {
                std::cout << "stats out " << product->OutputReports() << " in " << product->InputReports() << " loader "
                          << (product->CurrentMode() == CSimHidProductOptions::Mode::BootLoader) << " node "
                          << device->Node() << std::endl;
            } else if (line == "power") {
                product->Connect(nullptr);
                product->Connect(&link);
                std::cout << "powered" << std::endl;
            } else if (line == "replug") {
                testbed.Unplug(*device);
                const bool back = testbed.Replug(*device);
                std::cout << (back ? "node " + device->Node() : std::string("not replugged")) << std::endl;
            } else if (line.rfind("save ", 0) == 0) {
                const std::vector<uint8_t> flash = product->ApplicationFlash();
                std::ofstream out(line.substr(5), std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
                out.close();
                std::cout << (out ? "saved " + std::to_string(flash.size()) : std::string("not saved")) << std::endl;
            } else {
                std::cout << "unknown command" << std::endl;
                status = 1;
            }
        }
    }
    return status;
}
