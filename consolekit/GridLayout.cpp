// The edge slip's grid layout.
#include "consolekit/GridLayout.h"

#include <algorithm>

namespace qm::consolekit {

namespace {

constexpr int kOverlap = 2;
constexpr int kLineStart = -2;

// The end of an item along its line, for the overlap rule.
int EndOf(const TGridItem& item)
{
    return item.Position + item.Length - kOverlap;
}

// next starts before previous ends (less the 2 pixels they share).
bool Overlaps(const TGridItem& previous, const TGridItem& next)
{
    return next.Position < EndOf(previous);
}

} // namespace

TGridLayout::TGridLayout(TAbsLocation location, TSize slipSize)
    : m_location(location)
    , m_limit(UsableLength(location, slipSize))
{}

TGridLayout::~TGridLayout() = default;

int TGridLayout::UsableLength(TAbsLocation location, TSize slipSize)
{
    if (location == qm::gui::alTop || location == qm::gui::alBottom)
        return std::max(slipSize.cx, 0);
    return std::max(slipSize.cy - 4, 0);
}

bool TGridLayout::Horizontal() const
{
    return m_location == qm::gui::alTop || m_location == qm::gui::alBottom;
}

TGridItem& TGridLayout::MakeItem(const TGridBar& bar)
{
    auto item = std::make_unique<TGridItem>();
    item->Window = bar.Window;
    item->Origin = bar.Rect.TopLeft();
    if (Horizontal()) {
        item->Position = bar.Rect.left;
        item->LineCoordinate = bar.Rect.top;
        item->Length = bar.Rect.Width();
        item->Thickness = bar.Rect.Height();
    } else {
        item->Position = bar.Rect.top;
        item->LineCoordinate = bar.Rect.left;
        item->Length = bar.Rect.Height();
        item->Thickness = bar.Rect.Width();
    }
    m_items.push_back(std::move(item));
    return *m_items.back();
}

void TGridLayout::Build(std::span<const TGridBar> bars, HWND placing, bool fromStart)
{
    m_placing = placing;
    for (const TGridBar& bar : bars) {
        const bool isPlacing = placing != 0 && bar.Window == placing;
        if (!bar.Visible && !isPlacing)
            continue;
        TGridItem& item = MakeItem(bar);
        if (fromStart) {
            item.Position = kLineStart;
            item.LineCoordinate = kLineStart;
        }
        if (isPlacing && m_placingItem == nullptr) {
            m_placingItem = &item;
            continue;
        }
        AddToLine(item, item.LineCoordinate);
    }
}

TGridLine& TGridLayout::LineAt(int coordinate)
{
    TGridLine* before = nullptr;
    for (TGridLine* line = m_firstLine; line != nullptr; line = line->Next) {
        if (line->Coordinate == coordinate)
            return *line;
        if (line->Coordinate < coordinate)
            before = line;
    }
    auto made = std::make_unique<TGridLine>();
    TGridLine* line = made.get();
    m_lines.push_back(std::move(made));
    line->Coordinate = coordinate;
    line->Previous = before;
    line->Next = before == nullptr ? m_firstLine : before->Next;
    if (line->Next != nullptr)
        line->Next->Previous = line;
    if (before == nullptr)
        m_firstLine = line;
    else
        before->Next = line;
    return *line;
}

void TGridLayout::AddToLine(TGridItem& item, int coordinate)
{
    TGridLine& line = LineAt(coordinate);
    item.Line = &line;
    item.LineCoordinate = coordinate;
    // Before the first item whose position is not smaller.
    TGridItem* after = nullptr;
    TGridItem* at = line.First;
    while (at != nullptr && at->Position < item.Position) {
        after = at;
        at = at->Next;
    }
    item.Previous = after;
    item.Next = at;
    if (at != nullptr)
        at->Previous = &item;
    if (after == nullptr)
        line.First = &item;
    else
        after->Next = &item;
    line.Thickness = std::max(line.Thickness, item.Thickness);
}

void TGridLayout::Unlink(TGridItem& item)
{
    if (item.Previous != nullptr)
        item.Previous->Next = item.Next;
    else if (item.Line != nullptr)
        item.Line->First = item.Next;
    if (item.Next != nullptr)
        item.Next->Previous = item.Previous;
    item.Next = nullptr;
    item.Previous = nullptr;
    item.Line = nullptr;
}

void TGridLayout::RecomputeThickness(TGridLine& line)
{
    line.Thickness = 0;
    for (const TGridItem* item = line.First; item != nullptr; item = item->Next)
        line.Thickness = std::max(line.Thickness, item->Thickness);
}

// The line coordinate for the bar being placed, from where it was dropped: it joins the line its top lies
// near, starts a new line when it lies in the middle third between two, and otherwise goes with the line it
// mostly covers. Divisions truncate toward zero.
int TGridLayout::PlaceLine(const TGridItem& item) const
{
    if (m_firstLine == nullptr)
        return kLineStart;
    const int t = item.Thickness;
    const int c = item.LineCoordinate;
    TGridLine* next = m_firstLine;
    TGridLine* previous = nullptr;
    while (next != nullptr && next->Coordinate < c) {
        previous = next;
        next = next->Next;
    }
    const int a = next != nullptr ? next->Coordinate : previous->Coordinate + previous->Thickness - kOverlap;
    if (a < c + (t - 1) / 3)
        return a;
    if (a < c + (2 * t - 2) / 3)
        return a - 1;
    if (previous == nullptr)
        return a - 1;
    const int previousEnd = previous->Coordinate + previous->Thickness - kOverlap;
    return c + (2 * t - 2) / 3 >= previousEnd ? previous->Coordinate + 1 : previous->Coordinate;
}

void TGridLayout::PushLeft(TGridItem& item)
{
    if (item.Next != nullptr)
        item.Position = item.Next->Position - item.Length + kOverlap;
    if (item.Previous == nullptr) {
        item.Position = std::max(item.Position, kLineStart);
        return;
    }
    if (Overlaps(*item.Previous, item)) {
        PushLeft(*item.Previous);
        item.Position = std::max(item.Position, EndOf(*item.Previous));
    }
}

void TGridLayout::PushRight(TGridItem& item, bool bounded)
{
    if (item.Previous != nullptr)
        item.Position = EndOf(*item.Previous);
    if (item.Next == nullptr) {
        if (bounded && EndOf(item) > m_limit)
            item.Position = m_limit - item.Length + kOverlap;
        return;
    }
    if (Overlaps(item, *item.Next)) {
        PushRight(*item.Next, bounded);
        if (Overlaps(item, *item.Next))
            item.Position = item.Next->Position - item.Length + kOverlap;
    }
}

void TGridLayout::ResolveLeft(TGridItem& item)
{
    if (item.Previous == nullptr) {
        item.Position = std::max(item.Position, kLineStart);
        return;
    }
    if (Overlaps(*item.Previous, item)) {
        PushLeft(*item.Previous);
        item.Position = std::max(item.Position, EndOf(*item.Previous));
    }
}

// Makes room for item in its line: its neighbours are pushed aside, within the usable length while they fit.
// Returns the first item of the line that now starts at or beyond the usable length (it must wrap), or null.
TGridItem* TGridLayout::Settle(TGridLine& line, TGridItem& item)
{
    ResolveLeft(item);
    if (item.Next == nullptr) {
        if (EndOf(item) > m_limit) {
            item.Position = m_limit - item.Length + kOverlap;
            ResolveLeft(item);
        }
    } else if (Overlaps(item, *item.Next)) {
        PushRight(*item.Next, true);
        if (Overlaps(item, *item.Next))
            PushLeft(item);
        if (Overlaps(item, *item.Next))
            PushRight(*item.Next, false);
    }
    for (TGridItem* at = line.First; at != nullptr; at = at->Next) {
        if (at->Position >= m_limit)
            return at;
    }
    return nullptr;
}

// The items from overflow on leave line for a line just below it, at the start, in their order; a line that
// overflows in turn wraps again, so every bar ends within the usable length where one line can hold it.
void TGridLayout::Wrap(TGridLine* line, TGridItem* overflow)
{
    // Ends: a receiving line's first bar stands at -2, within the usable length (at least 0), so each round
    // moves fewer bars.
    while (line != nullptr && overflow != nullptr) {
        std::vector<TGridItem*> moving;
        for (TGridItem* at = overflow; at != nullptr; at = at->Next)
            moving.push_back(at);
        for (TGridItem* at : moving)
            Unlink(*at);
        RecomputeThickness(*line);
        const int coordinate = line->Coordinate + 1;
        for (auto it = moving.rbegin(); it != moving.rend(); ++it) {
            (*it)->Position = kLineStart;
            AddToLine(**it, coordinate);
        }
        line = moving.front()->Line;
        overflow = Settle(*line, *line->First);
    }
}

// Drops empty lines and gives the lines their coordinates from -2, each after the previous one less the 2
// shared pixels. Returns the slip's thickness: the end of the last line, + 2 in a top or bottom slip (and for an
// empty slip, which is 0 thick).
int TGridLayout::Compact()
{
    int coordinate = kLineStart;
    int end = kLineStart;
    for (TGridLine* line = m_firstLine; line != nullptr; line = line->Next) {
        if (line->First == nullptr) {
            if (line->Previous != nullptr)
                line->Previous->Next = line->Next;
            else
                m_firstLine = line->Next;
            if (line->Next != nullptr)
                line->Next->Previous = line->Previous;
            continue;
        }
        RecomputeThickness(*line);
        line->Coordinate = coordinate;
        for (TGridItem* item = line->First; item != nullptr; item = item->Next)
            item->LineCoordinate = coordinate;
        end = coordinate + line->Thickness;
        coordinate += line->Thickness - kOverlap;
    }
    // Bars without thickness give no negative slip.
    if (m_firstLine == nullptr || Horizontal())
        return std::max(end + kOverlap, 0);
    return std::max(end, 0);
}

TGridResult TGridLayout::Apply(int thickness) const
{
    TGridResult result;
    result.Thickness = thickness;
    for (const TGridLine* line = m_firstLine; line != nullptr; line = line->Next) {
        for (const TGridItem* item = line->First; item != nullptr; item = item->Next) {
            const TPoint to = Horizontal() ? TPoint(item->Position, item->LineCoordinate)
                                           : TPoint(item->LineCoordinate, item->Position);
            if (to != item->Origin)
                result.Moves.push_back({item->Window, to});
        }
    }
    return result;
}

TGridResult TGridLayout::Layout(std::span<const TGridBar> bars, HWND placing)
{
    Build(bars, placing, false);
    if (m_placingItem == nullptr) {
        m_items.clear();
        m_lines.clear();
        m_firstLine = nullptr;
        return ReLayout(bars);
    }
    TGridItem& item = *m_placingItem;
    AddToLine(item, PlaceLine(item));
    Wrap(item.Line, Settle(*item.Line, item));
    return Apply(Compact());
}

TGridResult TGridLayout::ReLayout(std::span<const TGridBar> bars)
{
    Build(bars, 0, true);
    Compact();
    for (TGridLine* line = m_firstLine; line != nullptr; line = line->Next)
        Wrap(line, Settle(*line, *line->First));
    return Apply(Compact());
}

} // namespace qm::consolekit
