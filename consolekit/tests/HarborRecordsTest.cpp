#include "consolekit/HarborRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::consolekit {
namespace {

TEST(HarborRecordsTest, RecordsStandSortedFlagFirstThenByWindowId)
{
    struct Case {
        const char* What;
        std::vector<TDCBOrderKey> Registered; // in registration order
        const char* Want;                     // the records' order: "s3" a sorted bar with id 3, "u3" unsorted
    };

    const std::vector<Case> cases = {
            {"ascending ids", {{true, 3}, {true, 1}, {true, 2}}, "s1 s2 s3"},
            {"unsorted bars after sorted ones", {{false, 1}, {true, 9}, {false, 0}, {true, 2}}, "s2 s9 u0 u1"},
            {"equal ids keep their registration order", {{true, 5}, {false, 5}, {true, 5}}, "s5 s5 u5"},
            {"a sorted bar goes before the first unsorted one", {{false, 1}, {true, 50}}, "s50 u1"},
            {"none", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<TDCBOrderKey> records;
        for (const TDCBOrderKey& k : c.Registered)
            records.insert(records.begin() + static_cast<std::ptrdiff_t>(RecordInsertPosition(records, k)), k);
        std::string got;
        for (const TDCBOrderKey& k : records)
            got += (got.empty() ? "" : " ") + std::string(k.Sorted ? "s" : "u") + std::to_string(k.Id);
        EXPECT_EQ(got, c.Want);
    }
}

TEST(HarborRecordsTest, ToolbarsMenuListsTheFirstTenBarsNumberedFromZero)
{
    EXPECT_EQ(ToolbarsListed(12), 10);
    EXPECT_EQ(ToolbarsListed(3), 3);
    EXPECT_EQ(ToolbarsListed(0), 0);
    EXPECT_EQ(ToolbarsMenuItemText(0, "Standard"), "&0 Standard");
    EXPECT_EQ(ToolbarsMenuItemText(9, "Mail"), "&9 Mail");
    EXPECT_EQ(ToolbarsMenuItemText(0, ""), "&0 Toolbar") << "an untitled bar";

    EXPECT_EQ(ToolbarIndexOfCommand(20150, 12), 0);
    EXPECT_EQ(ToolbarIndexOfCommand(20159, 12), 9);
    EXPECT_EQ(ToolbarIndexOfCommand(20160, 12), std::nullopt) << "an eleventh bar is not listed";
    EXPECT_EQ(ToolbarIndexOfCommand(20152, 2), std::nullopt) << "no third record";
    EXPECT_EQ(ToolbarIndexOfCommand(20149, 12), std::nullopt);
}

TEST(HarborRecordsTest, TitlesAreCutTo254Characters)
{
    EXPECT_EQ(TDCBData::TitleOf(std::string(300, 'x')), std::string(254, 'x'));
    EXPECT_EQ(TDCBData::TitleOf("Main"), "Main");
    EXPECT_EQ(TDCBData::TitleOf(""), "");
}

TEST(HarborRecordsTest, NewBarIdIsTheSmallestFreeOneUpTo9999)
{
    EXPECT_EQ(NewBarId(std::vector<int>{}), 1);
    EXPECT_EQ(NewBarId(std::vector<int>{0, 1, 2, 4}), 3);
    std::vector<int> all;
    for (int id = 1; id <= 9999; ++id)
        all.push_back(id);
    EXPECT_EQ(NewBarId(all), -1);
    all.back() = 0;
    EXPECT_EQ(NewBarId(all), 9999);
}

TEST(HarborRecordsTest, BarStripStretchesAcrossTheFrameOrTheClient)
{
    const TRect bar(40, 30, 200, 56);
    const TRect frame(0, 0, 640, 480);
    const TRect client(0, 60, 640, 450);
    EXPECT_EQ(BarStripArea(qm::gui::alNone, bar, frame, client), bar);
    EXPECT_EQ(BarStripArea(qm::gui::alTop, bar, frame, client), TRect(0, 30, 640, 56));
    EXPECT_EQ(BarStripArea(qm::gui::alBottom, bar, frame, client), TRect(0, 30, 640, 56));
    EXPECT_EQ(BarStripArea(qm::gui::alLeft, bar, frame, client), TRect(40, 60, 200, 450));
    EXPECT_EQ(BarStripArea(qm::gui::alRight, bar, frame, client), TRect(40, 60, 200, 450));
}

} // namespace
} // namespace qm::consolekit
