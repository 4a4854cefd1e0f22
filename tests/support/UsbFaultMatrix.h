#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "sim/CSimDeviceBus.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/OpenDescriptors.h"

// One cell of a USB engine's fault matrix: a job against a simulated product
// with the cell's fault, then a fresh product at the same USB port.

// Far above the slowest cell's own limits, so only a hang misses it.
inline constexpr std::chrono::seconds kUsbCellBound{30};

// The texts a cell's job ends with: its own, or, where a pulled cable may land
// on the host's write rather than on its wait for the answer, those of the
// broken write (none given: only its own).
inline ::testing::Matcher<std::vector<std::string>> CellTexts(const std::vector<std::string>& messages,
                                                              const std::vector<std::string>& orIfTheWriteBroke)
{
    if (orIfTheWriteBroke.empty()) {
        return ::testing::Eq(messages);
    }
    return ::testing::AnyOf(::testing::Eq(messages), ::testing::Eq(orIfTheWriteBroke));
}

// Waits for the failed job of a cell within the bound and checks what it
// leaves: the cell's texts, one result, no channel open at the product's
// location and no descriptor beyond those open before the job.
template <class Engine>
void ExpectCellFailedAndLetGo(Engine& engine, CRecordingCallback& callback,
                              const ::testing::Matcher<std::vector<std::string>>& texts, const CSimDeviceBus& bus,
                              const std::string& location, const std::map<int, std::string>& before)
{
    EXPECT_EQ(callback.WaitForResult(kUsbCellBound), 0);
    engine.WaitForJob();
    EXPECT_THAT(callback.Messages(), texts);
    EXPECT_EQ(callback.ResultCount(), 1);
    EXPECT_EQ(bus.OpenChannelsAt(location), 0);
    EXPECT_THAT(NewDescriptors(before, OpenDescriptors()), ::testing::IsEmpty());
}
