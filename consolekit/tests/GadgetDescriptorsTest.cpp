#include "consolekit/GadgetDescriptors.h"

#include "consolekit/InvisibleGadgetEx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::consolekit {
namespace {

using B = TButtonGadget;

// One registration of a case: B a button, C a button with a caption, S a separator, X a text gadget (not a button).
struct Reg {
    char Kind;
    int Id;
    B::TType Type = B::Command;
    B::TState State = B::Up;
    int Attributes = 0x30;
    int Glyph = 0; // tells two descriptors of one id apart
};

struct Group {
    int Type;
    TIdList Ids;
};

struct Category {
    const char* Name;
    TIdList Ids;
};

std::unique_ptr<TGadgetDesc> Make(const Reg& r)
{
    switch (r.Kind) {
    case 'B':
        return std::make_unique<TButtonGadgetDesc>(r.Glyph, r.Id, r.Type, true, r.State, false, r.Attributes);
    case 'C':
        return std::make_unique<TButtonTextGadgetDesc>("Cap", kAppearanceImageText, r.Glyph, r.Id, r.Type, true,
                                                       r.State, false, r.Attributes);
    case 'S':
        return std::make_unique<TSeparatorGadgetDesc>(r.Glyph, r.Id);
    default:
        return std::make_unique<TTextGadgetDesc>(r.Id, TGadget::Recessed, TTextGadget::Left, 4, "t", r.Attributes);
    }
}

std::string Ids(const TIdList& ids)
{
    std::string s = "[";
    for (std::size_t i = 0; i < ids.size(); ++i)
        s += (i == 0 ? "" : ",") + std::to_string(ids[i]);
    return s + "]";
}

// The registry as one line: descriptor ids (with the glyph of a button that was registered twice), groups,
// categories and each button's type/state.
std::string Describe(const TGadgetDescriptors& reg)
{
    std::string s = "descs";
    std::string buttons = " buttons";
    for (const auto& d : reg.Descriptors()) {
        s += " " + std::to_string(d->Id);
        if (const auto* b = dynamic_cast<const TButtonGadgetDesc*>(d.get())) {
            if (b->Glyph != 0)
                s += "g" + std::to_string(b->Glyph);
            buttons +=
                    " " + std::to_string(b->Id) + ":" + std::to_string(b->ButtonType) + "/" + std::to_string(b->State);
        }
        if (const auto* sep = dynamic_cast<const TSeparatorGadgetDesc*>(d.get()); sep != nullptr && sep->Size != 0)
            s += "s" + std::to_string(sep->Size);
    }
    s += " groups";
    for (const auto& g : reg.Groups())
        s += " " + std::to_string(g->Type) + Ids(g->Ids);
    s += " cats";
    for (const auto& c : reg.Categories())
        s += " " + c->Name + Ids(c->Ids);
    return s + buttons;
}

TEST(GadgetDescriptorsTest, NormaliseAppliesEveryRuleInOrder)
{
    struct Case {
        const char* What;
        std::vector<Reg> Regs;
        std::vector<Group> Groups;
        std::vector<Category> Categories;
        const char* Want;
    };

    const std::vector<Case> cases = {
            {"a second descriptor of an id is dropped, also a separator with id 0",
             {{'B', 101, B::Command, B::Up, 0x30, 1},
              {'B', 101, B::Command, B::Up, 0x30, 2},
              {'S', 0, B::Command, B::Up, 0, 8}},
             {},
             {},
             "descs 0 20110 101g1 groups cats buttons 101:0/0"},
            {"an id twice in one group and in two groups stands once, in the first group",
             {{'B', 101}, {'B', 102}, {'B', 103}},
             {{1, {101, 102, 101}}, {1, {103, 101}}},
             {},
             "descs 0 20110 101 102 103 groups 1[101,102] 1[103] cats buttons 101:1/1 102:1/0 103:1/1"},
            {"a group of ids without descriptors, or of non-buttons, is emptied and dropped",
             {{'B', 101}, {'X', 300}},
             {{1, {900, 901}}, {1, {300, 0, 20110}}, {1, {101}}},
             {},
             "descs 0 20110 101 300 groups 1[101] cats buttons 101:1/1"},
            {"a category loses the separator and the placeholder, whose attributes lack 0x08",
             {{'B', 101, B::Command, B::Up, 0x38}},
             {},
             {{"File", {0, 101, 20110}}, {"Only", {0, 20110}}},
             "descs 0 20110 101 groups cats File[101] buttons 101:0/0"},
            {"a command in two categories stays in the first; a category of commands without 0x08 goes",
             {{'B', 101, B::Command, B::Up, 0x38}, {'X', 300, B::Command, B::Up, 0x08}, {'B', 102}},
             {},
             {{"A", {101, 101}}, {"B", {300, 101, 102}}, {"C", {102}}},
             "descs 0 20110 101 300 102 groups cats A[101] B[300] buttons 101:0/0 102:0/0"},
            {"an exclusive group with no button down gets its first button down",
             {{'B', 101}, {'B', 102}},
             {{1, {101, 102}}},
             {},
             "descs 0 20110 101 102 groups 1[101,102] cats buttons 101:1/1 102:1/0"},
            {"a group with two buttons down keeps only the first down",
             {{'B', 101}, {'C', 102, B::Command, B::Down}, {'B', 103, B::Command, B::Down}},
             {{1, {101, 102, 103}}},
             {},
             "descs 0 20110 101 102 103 groups 1[101,102,103] cats buttons 101:1/0 102:1/1 103:1/0"},
            {"a semi-exclusive group may keep no button down, and gives its type to its buttons",
             {{'B', 101, B::Exclusive}, {'B', 102}},
             {{3, {101, 102}}},
             {},
             "descs 0 20110 101 102 groups 3[101,102] cats buttons 101:3/0 102:3/0"},
            {"an exclusive button in no group: non-exclusive when down or indeterminate, else command",
             {{'B', 101, B::Exclusive, B::Down},
              {'B', 102, B::SemiExclusive, B::Indeterminate},
              {'B', 103, B::Exclusive, B::Up},
              {'B', 104, B::NonExclusive, B::Up}},
             {},
             {},
             "descs 0 20110 101 102 103 104 groups cats buttons 101:2/1 102:2/2 103:0/0 104:2/0"},
            {"groups made with type 0 or 2 are exclusive",
             {{'B', 101}, {'B', 102}},
             {{0, {101}}, {2, {102}}},
             {},
             "descs 0 20110 101 102 groups 1[101] 1[102] cats buttons 101:1/1 102:1/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TGadgetDescriptors reg;
        for (const Reg& r : c.Regs)
            reg.Add(Make(r));
        for (const Group& g : c.Groups)
            reg.AddGroup(std::make_unique<TButtonGadgetGroup>(g.Type, g.Ids));
        for (const Category& cat : c.Categories)
            reg.AddCategory(std::make_unique<TCommandCategory>(cat.Name, cat.Ids));
        reg.Normalise();
        EXPECT_EQ(Describe(reg), c.Want);
    }
}

TEST(GadgetDescriptorsTest, LooksUpTheFirstOfEachId)
{
    TGadgetDescriptors reg;
    reg.Add(std::make_unique<TButtonGadgetDesc>(1, 101, B::Command, true, B::Up, false, 0x38));
    reg.Add(std::make_unique<TButtonGadgetDesc>(2, 101, B::Command, true, B::Up, false, 0x38));
    reg.Add(std::make_unique<TTextGadgetDesc>(300, TGadget::Recessed, TTextGadget::Left, 4, "t", 0x08));
    reg.AddGroup(std::make_unique<TButtonGadgetGroup>(1, TIdList{300, 101}));
    reg.AddCategory(std::make_unique<TCommandCategory>("File", TIdList{300, 101}));

    ASSERT_NE(reg.Find(101), nullptr);
    EXPECT_EQ(dynamic_cast<TButtonGadgetDesc&>(*reg.Find(101)).Glyph, 1);
    EXPECT_EQ(reg.Find(0)->Kind, kKindSeparator);
    EXPECT_EQ(reg.Find(kPlaceholderId)->Kind, kKindPlaceholder);
    EXPECT_EQ(reg.Find(999), nullptr);
    EXPECT_EQ(reg.CreateGadget(999), nullptr) << "an id without descriptor gives no gadget";
    // Group and category look-ups answer only for buttons.
    EXPECT_EQ(reg.FindGroup(300), nullptr);
    EXPECT_EQ(reg.FindCategory(300), nullptr);
    EXPECT_EQ(reg.FindGroup(101), reg.Groups().front().get());
    EXPECT_EQ(reg.FindCategory(101), reg.Categories().front().get());
    EXPECT_EQ(reg.FindCategoryByName("File"), reg.Categories().front().get());
    EXPECT_EQ(reg.FindCategoryByName("file"), nullptr) << "names match exactly";
}

TEST(GadgetDescriptorsTest, BuildsEachKindsGadgetWithTheDescriptorsValues)
{
    TGadgetDescriptors reg;
    reg.Add(std::make_unique<TButtonGadgetDesc>(7, 101, B::NonExclusive, true, B::Down, false, 0x30));
    reg.Add(std::make_unique<TSeparatorGadgetDesc>(12, 5));
    reg.Add(std::make_unique<TTextGadgetDesc>(300, TGadget::Recessed, TTextGadget::Right, 4, "txt", 0));
    reg.Add(std::make_unique<TBitmapGadgetDesc>(40, 301, TGadget::Plain, 3, 1, false, 0));

    auto button = reg.CreateGadget(101);
    auto* b = dynamic_cast<TButtonGadget*>(button.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetId(), 101);
    EXPECT_EQ(b->GetGlyph(), 7);
    EXPECT_EQ(b->GetButtonType(), B::NonExclusive);
    EXPECT_EQ(b->GetButtonState(), B::Down);

    auto sep = reg.CreateGadget(5);
    ASSERT_NE(dynamic_cast<TSeparatorGadget*>(sep.get()), nullptr);
    EXPECT_EQ(dynamic_cast<TSeparatorGadget&>(*sep).GetSeparatorSize(), 12);
    EXPECT_FALSE(IsSeparator(sep.get())) << "no registry is installed";

    auto text = reg.CreateGadget(300);
    ASSERT_NE(dynamic_cast<TTextGadget*>(text.get()), nullptr);
    EXPECT_EQ(dynamic_cast<TTextGadget&>(*text).GetText(), "txt");

    auto bitmap = reg.CreateGadget(301);
    ASSERT_NE(dynamic_cast<TBitmapGadget*>(bitmap.get()), nullptr);
    EXPECT_EQ(dynamic_cast<TBitmapGadget&>(*bitmap).GetCurrentImage(), 1);

    auto placeholder = reg.CreateGadget(kPlaceholderId);
    ASSERT_NE(dynamic_cast<TInvisibleGadgetEx*>(placeholder.get()), nullptr);
    EXPECT_FALSE(placeholder->GetEnabled());
    EXPECT_TRUE(placeholder->IsVisible());
    EXPECT_EQ(placeholder->GetBorderStyle(), TGadget::None);
    qm::gui::TSize size;
    placeholder->GetDesiredSize(size);
    EXPECT_EQ(size, qm::gui::TSize(22, 22));
}

TEST(GadgetDescriptorsTest, GroupsAndCategoriesCompareByContentsAndOrder)
{
    TButtonGadgetGroup g(1, {1, 2, 1, 3, 2});
    g.RemoveDuplicates();
    EXPECT_EQ(g.Ids, (TIdList{1, 2, 3}));
    EXPECT_EQ(g, TButtonGadgetGroup(0, {1, 2, 3})) << "type 0 is stored as 1";
    EXPECT_NE(g, TButtonGadgetGroup(1, {1, 3, 2}));
    EXPECT_NE(g, TButtonGadgetGroup(3, {1, 2, 3}));

    TCommandCategory c("Edit", {5, 5, 6});
    c.RemoveDuplicates();
    EXPECT_EQ(c, TCommandCategory("Edit", {5, 6}));
    EXPECT_NE(c, TCommandCategory("edit", {5, 6}));
    EXPECT_NE(c, TCommandCategory("Edit", {6, 5}));
}

} // namespace
} // namespace qm::consolekit
