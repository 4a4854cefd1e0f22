#include "cli/CCliReporter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What a terminal shows for the text: a carriage return goes back to the start
// of the line, a line feed starts the next one, and any other byte overwrites.
std::vector<std::string> Screen(const std::string& text)
{
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (char c : text) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    for (std::string& line : lines) {
        line.erase(line.find_last_not_of(' ') + 1);
    }
    return lines;
}

}  // namespace

TEST(CliReporterTest, StatusLinesStayAboveTheBarAndTheBarGoesAtTheResult)
{
    std::ostringstream out;
    std::ostringstream err;
    CCliReporter reporter(out, err, CCliReporter::Format::Text, true);
    reporter.OnUpgradeMessage("版本信息: TQ\r\n");
    reporter.OnUpgradeProgress(50);
    EXPECT_EQ(Screen(out.str()),
              (std::vector<std::string>{"版本信息: TQ", "[####################....................]  50%"}));

    reporter.OnUpgradeMessage("FLASH校验中 ...\r\n");
    reporter.ShowNote("note");
    reporter.OnUpgradeProgress(100);
    EXPECT_EQ(Screen(out.str()), (std::vector<std::string>{"版本信息: TQ", "FLASH校验中 ...",
                                                           "[########################################] 100%"}));
    EXPECT_EQ(err.str(), "note\n");

    reporter.OnUpgradeMessage("升级成功.\r\n");
    reporter.OnUpgradeResult(1);
    EXPECT_EQ(Screen(out.str()), (std::vector<std::string>{"版本信息: TQ", "FLASH校验中 ...", "升级成功.", ""}));
    EXPECT_EQ(reporter.WaitForResult(), 1);
}

TEST(CliReporterTest, JsonEventsCarryTheCodesOfTheLinesAndOfTheFailure)
{
    std::ostringstream out;
    std::ostringstream err;
    CCliReporter reporter(out, err, CCliReporter::Format::Json, false);
    reporter.OnUpgradeMessage("版本信息: TQ\r\n");
    reporter.OnUpgradeMessage("错误: 等待超时 !\r\n");
    reporter.OnUpgradeMessage("错误: 升级失败 !\r\n");
    reporter.OnUpgradeResult(0);
    EXPECT_EQ(out.str(),
              "{\"code\":\"version-info\",\"event\":\"message\",\"text\":\"版本信息: TQ\\r\\n\"}\n"
              "{\"code\":\"timeout\",\"event\":\"message\",\"text\":\"错误: 等待超时 !\\r\\n\"}\n"
              "{\"code\":\"upgrade-failed\",\"event\":\"message\",\"text\":\"错误: 升级失败 !\\r\\n\"}\n"
              "{\"error\":\"timeout\",\"event\":\"result\",\"result\":0}\n");
}

// The reports of a fast job: 0 at its start, one after each of many small
// writes, and 0 again before its success. Each format shows a percentage only
// when it differs from the one before.
TEST(CliReporterTest, EachFormatShowsAPercentageOnlyWhenItChanges)
{
    constexpr int kWrites = 16384;
    std::vector<int> expected = {0};
    for (int percent = 1; percent <= 100; ++percent) {
        expected.push_back(percent);
    }
    expected.push_back(0);

    for (const CCliReporter::Format format : {CCliReporter::Format::Text, CCliReporter::Format::Json}) {
        SCOPED_TRACE(format == CCliReporter::Format::Json ? "json" : "text");
        std::ostringstream out;
        std::ostringstream err;
        CCliReporter reporter(out, err, format, false);
        reporter.OnUpgradeProgress(0);
        for (int write = 1; write <= kWrites; ++write) {
            reporter.OnUpgradeProgress(static_cast<int>(static_cast<int64_t>(write) * 100 / kWrites));
        }
        reporter.OnUpgradeProgress(0);

        std::vector<int> shown;
        std::istringstream lines(out.str());
        std::string line;
        while (std::getline(lines, line)) {
            if (format == CCliReporter::Format::Json) {
                const nlohmann::json event = nlohmann::json::parse(line);
                ASSERT_EQ(event["event"], "progress") << line;
                shown.push_back(event["percent"]);
            } else {
                ASSERT_EQ(line.rfind("progress ", 0), 0u) << line;
                shown.push_back(std::stoi(line.substr(9)));
            }
        }
        EXPECT_EQ(shown, expected);
    }
}
