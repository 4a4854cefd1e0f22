// The main of the tests that run the Linux device layer against umockdev. The
// emulation needs its preload library in the process from the start, so the
// binary starts itself again under it before the tests run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";
// Set on the second start, so that a preload that does not take cannot loop.
constexpr const char* kRestartedVariable = "TRELLIQ_UMOCKDEV_RESTARTED";

bool PreloadInForce()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

// Adds option to a sanitizer's option list unless it is there already.
void AddSanitizerOption(const char* variable, const char* option)
{
    const char* current = std::getenv(variable);
    std::string options = current != nullptr ? current : "";
    if (options.find(option) == std::string::npos) {
        options += options.empty() ? "" : ":";
        options += option;
        setenv(variable, options.c_str(), 1);
    }
}

}  // namespace

// ThreadSanitizer builds. These libraries are not instrumented, so the
// sanitizer does not see their own locking (GLib's and umockdev's worker
// thread) or takes their lazily made statics for races (libudev renews the
// hash key of its tables in a plain static from any thread). Races of ours
// still show: they have no frame in these libraries.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libglib-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "race:libumockdev.so.0\n"
           "race:libumockdev-preload.so.0\n"
           "race:libudev.so.1\n";
}

int main(int argc, char** argv)
{
    if (!PreloadInForce()) {
        if (std::getenv(kRestartedVariable) != nullptr) {
            std::fprintf(stderr, "the umockdev preload did not take\n");
            return 1;
        }
        const char* preload = std::getenv("LD_PRELOAD");
        std::string libraries = kPreloadLibrary;
        if (preload != nullptr && *preload != '\0') {
            libraries += std::string(":") + preload;
        }
        setenv("LD_PRELOAD", libraries.c_str(), 1);
        setenv(kRestartedVariable, "1", 1);
        // The sanitizer runtime no longer comes first among the libraries.
        AddSanitizerOption("ASAN_OPTIONS", "verify_asan_link_order=0");
        execv("/proc/self/exe", argv);
        std::perror("restart under the umockdev preload");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
