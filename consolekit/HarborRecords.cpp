// The harbour's bar records.
#include "consolekit/HarborRecords.h"

#include <algorithm>
#include <unordered_set>

namespace qm::consolekit {

std::string TDCBData::TitleOf(std::string_view windowText)
{
    return std::string(windowText.substr(0, std::min(windowText.size(), kMaxTitle)));
}

std::size_t RecordInsertPosition(std::span<const TDCBOrderKey> records, TDCBOrderKey key)
{
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TDCBOrderKey& r = records[i];
        if (r.Sorted != key.Sorted) {
            // The sorted group ends where the unsorted one begins.
            if (key.Sorted)
                return i;
            continue;
        }
        if (r.Id > key.Id)
            return i;
    }
    return records.size();
}

int ToolbarsListed(int recordCount)
{
    return std::clamp(recordCount, 0, kMaxToolbarsListed);
}

std::string ToolbarsMenuItemText(int index, std::string_view title)
{
    return "&" + std::to_string(index) + " " + (title.empty() ? std::string("Toolbar") : std::string(title));
}

std::optional<int> ToolbarIndexOfCommand(int command, int recordCount)
{
    const int i = command - kFirstToolbarCommand;
    if (i < 0 || i >= ToolbarsListed(recordCount))
        return std::nullopt;
    return i;
}

int NewBarId(std::span<const int> usedIds)
{
    const std::unordered_set<int> used(usedIds.begin(), usedIds.end());
    for (int id = 1; id <= 9999; ++id) {
        if (!used.contains(id))
            return id;
    }
    return -1;
}

TRect BarStripArea(TAbsLocation location, const TRect& barRect, const TRect& frameRect, const TRect& clientRect)
{
    TRect area = barRect;
    switch (location) {
    case qm::gui::alTop:
    case qm::gui::alBottom:
        area.left = frameRect.left;
        area.right = frameRect.right;
        break;
    case qm::gui::alLeft:
    case qm::gui::alRight:
        area.top = clientRect.top;
        area.bottom = clientRect.bottom;
        break;
    case qm::gui::alNone:
        break;
    }
    return area;
}

} // namespace qm::consolekit
