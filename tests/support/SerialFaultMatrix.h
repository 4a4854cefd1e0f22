#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "links/CNxComPort.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/TempDir.h"

// One cell of a serial product family's fault matrix: a job against a product
// with the cell's fault, then a fresh product on the same port.

// How the job of a cell ends.
struct SerialCellOutcome {
    std::vector<std::string> messages;  // every text of the job, in order
    int result = 0;
    bool pullsTheCable = false;  // the product's line is gone afterwards
};

// Far above the slowest cell's own limits, so only a hang misses it.
inline constexpr std::chrono::seconds kSerialCellBound{30};

// The port the jobs open: a link that each new product's line takes over, as
// a replaced product takes over the cable of the one before.
class CSerialPortLink {
public:
    explicit CSerialPortLink(std::filesystem::path path) : m_path(std::move(path)) {}
    void PointAt(const std::string& target)
    {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
        std::filesystem::create_symlink(target, m_path);
    }
    std::string Path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

// Runs the job against a product made from faulty and expects outcome: within
// the bound, exactly one result, no descriptor left behind and the port free
// again. Then a product made from healthy takes the port's place and the same
// engine writes image into it whole, with the texts healthyMessages.
// start(engine, imagePath, portPath, callback) starts a job and returns its start's result;
// flashOf(product) is the flash region the job writes, the application's when none is given.
template <class Product, class Options, class Engine, class Start>
void RunSerialMatrixCell(Engine& engine, Start start, const Options& faulty, const Options& healthy,
                         const SerialCellOutcome& outcome, const std::vector<std::string>& healthyMessages,
                         const std::vector<uint8_t>& image,
                         std::function<std::vector<uint8_t>(const Product&)> flashOf = nullptr)
{
    TempDir dir;
    CSerialPortLink port(dir.Path() / "ttyMATRIX");
    const std::string imagePath = dir.WriteFile("image.bin", image);
    {
        Product product(faulty);
        port.PointAt(product.PortPath());
        const std::map<int, std::string> before = OpenDescriptors();
        CRecordingCallback callback;
        ASSERT_EQ(start(engine, imagePath, port.Path(), &callback), 1);
        EXPECT_EQ(callback.WaitForResult(kSerialCellBound), outcome.result);
        engine.WaitForJob();

        EXPECT_EQ(callback.Messages(), outcome.messages);
        EXPECT_EQ(callback.ResultCount(), 1);
        EXPECT_THAT(NewDescriptors(before, OpenDescriptors()), ::testing::IsEmpty());
        if (!outcome.pullsTheCable) {
            CNxComPort again;
            EXPECT_EQ(again.Open(port.Path(), 9600), 1);
        }
    }

    Product fresh(healthy);
    port.PointAt(fresh.PortPath());
    CRecordingCallback next;
    ASSERT_EQ(start(engine, imagePath, port.Path(), &next), 1);
    EXPECT_EQ(next.WaitForResult(kSerialCellBound), 1);
    engine.WaitForJob();
    EXPECT_EQ(next.Messages(), healthyMessages);
    EXPECT_EQ(flashOf ? flashOf(fresh) : fresh.ApplicationFlash(), Product::ExpectedFlash(image));
}
