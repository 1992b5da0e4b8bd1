#include "consolekit/HintText.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm::consolekit {
namespace {

using qm::gui::htStatus;
using qm::gui::htTooltip;

TEST(HintTextTest, MenuLabelBecomesATooltip)
{
    struct Case {
        const char* Label;
        bool Accelerators;
        std::size_t Size;
        const char* Want;
    };

    const std::vector<Case> cases = {
            {"&Open...\tCtrl+O", true, kHintBufferSize, "Open (Ctrl+O)"},
            {"&Open...\tCtrl+O", false, kHintBufferSize, "Open"},
            {"&Save\bCtrl+S", true, kHintBufferSize, "Save (Ctrl+S)"},
            {"Tab\tfirst\bthen", true, kHintBufferSize, "Tab (first\bthen)"},
            {"E&xit", true, kHintBufferSize, "Exit"},
            {"Open\t", true, kHintBufferSize, "Open"},
            {"Fish && &Chips", true, kHintBufferSize, "Fish & Chips"},
            {"&One &Two", true, kHintBufferSize, "One &Two"},
            {"A&&B", true, kHintBufferSize, "A&B"},
            {"Wait.\tF5", true, kHintBufferSize, "Wait (F5)"},
            // "Open" + "Ctrl+O" + 3 must be below the size.
            {"&Open\tCtrl+O", true, 14, "Open (Ctrl+O)"},
            {"&Open\tCtrl+O", true, 13, "Open"},
            // A label that does not fit is cut and takes no accelerator.
            {"&Open...\tCtrl+O", true, 5, "Ope"},
            {"&Open\tCtrl+O", true, 12, "Open"},
            {"", true, kHintBufferSize, ""},
            {"&Open", true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "label '" << c.Label << "' size " << c.Size);
        EXPECT_EQ(HintTextFromLabel(c.Label, c.Accelerators, c.Size), c.Want);
    }
}

TEST(HintTextTest, HarbourFilterShowsOrHidesShortcutKeysOfTooltips)
{
    struct Case {
        const char* Text;
        THintText Kind;
        THintOptions Options; // {tooltips, shortcut keys}
        const char* Want;
    };

    const std::vector<Case> cases = {
            {"Open\tCtrl+O", htTooltip, {true, true}, "Open Ctrl+O"},
            {"Open\tCtrl+O", htTooltip, {true, false}, "Open"},
            {"Open\tCtrl+O", htTooltip, {false, true}, ""},
            {"Open\tCtrl+O", htTooltip, {false, false}, ""},
            {"Open\tCtrl+O", htStatus, {false, false}, "Open\tCtrl+O"},
            {"Open\aCtrl+O", htTooltip, {true, true}, "Open Ctrl+O"},
            {"Open\bCtrl+O", htTooltip, {true, false}, "Open"},
            {"A\aB\tC", htTooltip, {true, true}, "A\aB C"},
            {"A\bB\aC", htTooltip, {true, false}, "A\bB"},
            {"Open (Ctrl+O)", htTooltip, {true, false}, "Open (Ctrl+O)"},
            {"", htTooltip, {true, true}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text '" << c.Text << "' kind " << c.Kind << " tooltips "
                                        << c.Options.ShowTooltips << " keys " << c.Options.ShowShortcutKeys);
        EXPECT_EQ(FilterHintText(c.Text, c.Kind, c.Options), c.Want);
    }
}

} // namespace
} // namespace qm::consolekit
