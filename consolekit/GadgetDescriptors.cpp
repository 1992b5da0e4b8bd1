// The gadget registry and its normalisation.
#include "consolekit/GadgetDescriptors.h"

#include "consolekit/InvisibleGadgetEx.h"

#include <algorithm>
#include <unordered_set>

namespace qm::consolekit {

namespace {

void RemoveRepeatedIds(TIdList& ids)
{
    std::unordered_set<int> seen;
    std::erase_if(ids, [&](int id) { return !seen.insert(id).second; });
}

bool ListContains(const TIdList& ids, int id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Keeps each id of descriptors in the first list (of lists) that names it: a later occurrence is removed.
template <class List>
void KeepInFirstListOnly(std::vector<std::unique_ptr<List>>& lists, int id)
{
    bool found = false;
    for (auto& list : lists) {
        auto& ids = list->Ids;
        for (auto it = ids.begin(); it != ids.end();) {
            if (*it != id) {
                ++it;
                continue;
            }
            if (!found) {
                found = true;
                ++it;
                continue;
            }
            it = ids.erase(it);
        }
    }
}

bool IsButtonKind(int kind)
{
    return kind == kKindButton || kind == kKindButtonText || kind == kKindMenuButton;
}

bool IsFrameworkButtonType(int type)
{
    return type >= TButtonGadget::Command && type <= TButtonGadget::RepeatCmd;
}

} // namespace

TInvisibleGadgetDesc::TInvisibleGadgetDesc()
    : TGadgetDesc(kKindPlaceholder, kPlaceholderId, kAttrNoDelete | kAttrAlwaysMove | kAttrNoDrop)
{}

std::unique_ptr<TGadget> TInvisibleGadgetDesc::CreateGadget() const
{
    return std::make_unique<TInvisibleGadgetEx>();
}

TButtonGadgetDesc::TButtonGadgetDesc(int glyph, int id, TButtonGadget::TType type, bool enabled,
                                     TButtonGadget::TState state, bool sharedGlyph, int attributes)
    : TButtonGadgetDesc(kKindButton, glyph, id, type, enabled, state, sharedGlyph, attributes)
{}

TButtonGadgetDesc::TButtonGadgetDesc(int kind, int glyph, int id, TButtonGadget::TType type, bool enabled,
                                     TButtonGadget::TState state, bool sharedGlyph, int attributes)
    : TGadgetDesc(kind, id, attributes)
    , Glyph(glyph)
    , ButtonType(type)
    , Enabled(enabled)
    , State(state)
    , SharedGlyph(sharedGlyph)
{}

std::unique_ptr<TGadget> TButtonGadgetDesc::CreateGadget() const
{
    return std::make_unique<TButtonGadget>(Glyph, Id, ButtonType, Enabled, State, SharedGlyph);
}

TButtonTextGadgetDesc::TButtonTextGadgetDesc(std::string_view caption, int appearance, int glyph, int id,
                                             TButtonGadget::TType type, bool enabled, TButtonGadget::TState state,
                                             bool sharedGlyph, int attributes)
    : TButtonGadgetDesc(kKindButtonText, glyph, id, type, enabled, state, sharedGlyph, attributes)
    , Caption(caption)
    , Appearance(appearance)
{}

TSeparatorGadgetDesc::TSeparatorGadgetDesc(int size, int id)
    : TGadgetDesc(kKindSeparator, id, kAttrNoDelete | kAttrAlwaysMove | kAttrNoDrop)
    , Size(size)
{}

std::unique_ptr<TGadget> TSeparatorGadgetDesc::CreateGadget() const
{
    return std::make_unique<TSeparatorGadget>(Size, Id);
}

TTextGadgetDesc::TTextGadgetDesc(int id, TGadget::TBorderStyle borderStyle, TTextGadget::TAlign align, int numChars,
                                 std::string_view text, int attributes)
    : TGadgetDesc(kKindText, id, attributes)
    , BorderStyle(borderStyle)
    , Align(align)
    , NumChars(numChars)
    , Text(text)
{}

std::unique_ptr<TGadget> TTextGadgetDesc::CreateGadget() const
{
    return std::make_unique<TTextGadget>(Id, BorderStyle, Align, NumChars, Text);
}

TBitmapGadgetDesc::TBitmapGadgetDesc(int imageResId, int id, TGadget::TBorderStyle borderStyle, int numImages,
                                     int startImage, bool sharedResource, int attributes)
    : TGadgetDesc(kKindBitmap, id, attributes)
    , ImageResId(imageResId)
    , BorderStyle(borderStyle)
    , NumImages(numImages)
    , StartImage(startImage)
    , SharedResource(sharedResource)
{}

std::unique_ptr<TGadget> TBitmapGadgetDesc::CreateGadget() const
{
    return std::make_unique<TBitmapGadget>(ImageResId, Id, BorderStyle, NumImages, StartImage, SharedResource);
}

TButtonGadgetGroup::TButtonGadgetGroup(int type, TIdList ids)
    : Ids(std::move(ids))
    , Type(type == TButtonGadget::Command || type == TButtonGadget::NonExclusive ? TButtonGadget::Exclusive : type)
{}

void TButtonGadgetGroup::RemoveDuplicates()
{
    RemoveRepeatedIds(Ids);
}

bool TButtonGadgetGroup::Contains(int id) const
{
    return ListContains(Ids, id);
}

TCommandCategory::TCommandCategory(std::string_view name, TIdList ids)
    : Ids(std::move(ids))
    , Name(name)
{}

void TCommandCategory::RemoveDuplicates()
{
    RemoveRepeatedIds(Ids);
}

bool TCommandCategory::Contains(int id) const
{
    return ListContains(Ids, id);
}

TGadgetDescriptors::TGadgetDescriptors()
{
    Add(std::make_unique<TSeparatorGadgetDesc>(0, 0));
    Add(std::make_unique<TInvisibleGadgetDesc>());
}

TGadgetDescriptors::~TGadgetDescriptors()
{
    m_categories.clear();
    m_groups.clear();
    m_descriptors.clear();
}

void TGadgetDescriptors::Add(std::unique_ptr<TGadgetDesc> desc)
{
    if (desc != nullptr)
        m_descriptors.push_back(std::move(desc));
}

void TGadgetDescriptors::AddGroup(std::unique_ptr<TButtonGadgetGroup> group)
{
    if (group != nullptr)
        m_groups.push_back(std::move(group));
}

void TGadgetDescriptors::AddCategory(std::unique_ptr<TCommandCategory> category)
{
    if (category != nullptr)
        m_categories.push_back(std::move(category));
}

TGadgetDesc* TGadgetDescriptors::Find(int id) const
{
    for (const auto& desc : m_descriptors) {
        if (desc->Id == id)
            return desc.get();
    }
    return nullptr;
}

TButtonGadgetDesc* TGadgetDescriptors::FindButton(int id) const
{
    TGadgetDesc* desc = Find(id);
    if (desc == nullptr || !IsButtonKind(desc->Kind))
        return nullptr;
    return dynamic_cast<TButtonGadgetDesc*>(desc);
}

std::unique_ptr<TGadget> TGadgetDescriptors::CreateGadget(int id) const
{
    const TGadgetDesc* desc = Find(id);
    return desc == nullptr ? nullptr : desc->CreateGadget();
}

TButtonGadgetGroup* TGadgetDescriptors::FindGroup(int id) const
{
    if (FindButton(id) == nullptr)
        return nullptr;
    for (const auto& group : m_groups) {
        if (group->Contains(id))
            return group.get();
    }
    return nullptr;
}

TCommandCategory* TGadgetDescriptors::FindCategory(int id) const
{
    if (FindButton(id) == nullptr)
        return nullptr;
    for (const auto& category : m_categories) {
        if (category->Contains(id))
            return category.get();
    }
    return nullptr;
}

TCommandCategory* TGadgetDescriptors::FindCategoryByName(std::string_view name) const
{
    for (const auto& category : m_categories) {
        if (category->Name == name)
            return category.get();
    }
    return nullptr;
}

void TGadgetDescriptors::Normalise()
{
    // 1. One descriptor per id: the first registered.
    std::unordered_set<int> seen;
    std::erase_if(m_descriptors, [&](const std::unique_ptr<TGadgetDesc>& d) { return !seen.insert(d->Id).second; });
    // 2, 3. No id twice in one list.
    for (auto& group : m_groups)
        group->RemoveDuplicates();
    for (auto& category : m_categories)
        category->RemoveDuplicates();
    // 4, 5. A button in one group only, any command in one category only.
    for (const auto& desc : m_descriptors) {
        if (IsButtonKind(desc->Kind))
            KeepInFirstListOnly(m_groups, desc->Id);
        KeepInFirstListOnly(m_categories, desc->Id);
    }
    // 6, 7. Groups hold buttons, categories listable commands.
    for (auto& group : m_groups)
        std::erase_if(group->Ids, [&](int id) { return FindButton(id) == nullptr; });
    for (auto& category : m_categories) {
        std::erase_if(category->Ids, [&](int id) {
            const TGadgetDesc* desc = Find(id);
            return desc == nullptr || (desc->Attributes & kAttrCategory) == 0;
        });
    }
    // 8, 9. No empty lists.
    std::erase_if(m_groups, [](const auto& g) { return g->Ids.empty(); });
    std::erase_if(m_categories, [](const auto& c) { return c->Ids.empty(); });
    // 10, 11. A grouped button takes its group's type; an exclusive one without a group cannot be exclusive.
    for (const auto& desc : m_descriptors) {
        auto* button = FindButton(desc->Id);
        if (button == nullptr || button != desc.get())
            continue;
        if (const TButtonGadgetGroup* group = FindGroup(button->Id)) {
            if (IsFrameworkButtonType(group->Type))
                button->ButtonType = static_cast<TButtonGadget::TType>(group->Type);
            continue;
        }
        if (button->ButtonType == TButtonGadget::Exclusive || button->ButtonType == TButtonGadget::SemiExclusive)
            button->ButtonType =
                    button->State != TButtonGadget::Up ? TButtonGadget::NonExclusive : TButtonGadget::Command;
    }
    // 12. At most one button down in a group; exactly one in an exclusive group.
    for (const auto& group : m_groups) {
        if (group->Type == TButtonGadget::Command || group->Type == TButtonGadget::NonExclusive)
            continue;
        bool down = false;
        for (int id : group->Ids) {
            TButtonGadgetDesc* button = FindButton(id);
            if (down)
                button->State = TButtonGadget::Up;
            else if (button->State == TButtonGadget::Down)
                down = true;
        }
        if (group->Type == TButtonGadget::Exclusive && !down)
            FindButton(group->Ids.front())->State = TButtonGadget::Down;
    }
}

TGadgetDesc* DescriptorOf(const TGadget& gadget)
{
    return TheGadgetDescriptors == nullptr ? nullptr : TheGadgetDescriptors->Find(gadget.GetId());
}

bool IsSeparator(const TGadget* gadget)
{
    if (gadget == nullptr)
        return false;
    const TGadgetDesc* desc = DescriptorOf(*gadget);
    return desc != nullptr && desc->Kind == kKindSeparator;
}

} // namespace qm::consolekit
