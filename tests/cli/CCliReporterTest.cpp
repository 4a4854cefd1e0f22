#include "cli/CCliReporter.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(Screen(out.str()),
              (std::vector<std::string>{"版本信息: TQ", "FLASH校验中 ...", "升级成功.", ""}));
    EXPECT_EQ(reporter.WaitForResult(), 1);
}
