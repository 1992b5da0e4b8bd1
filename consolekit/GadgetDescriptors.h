// The gadget registry of the console kit: what each toolbar command is (its descriptor: the kind of gadget that
// shows it, how to build that gadget, which customise operations it allows), the button groups (of which at most
// one button is down) and the command categories. Bars keep only lists of command ids and build their gadgets
// from here; gadgets and customise mode look up a gadget's descriptor by its id. Plain C++ over the window
// layer's model: no window is needed to build, normalise or query it.
#pragma once

#include "gui/model/Gadget.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm::consolekit {

using qm::gui::TBitmapGadget;
using qm::gui::TButtonGadget;
using qm::gui::TGadget;
using qm::gui::TSeparatorGadget;
using qm::gui::TTextGadget;

/// Descriptor kinds.
inline constexpr int kKindPlaceholder = 0;
inline constexpr int kKindButton = 1;
inline constexpr int kKindButtonText = 2;
inline constexpr int kKindMenuButton = 3;
inline constexpr int kKindSeparator = 7;
inline constexpr int kKindControl = 8;
inline constexpr int kKindText = 9;
inline constexpr int kKindBitmap = 10;

/// Customise attribute bits of a descriptor; no other bit is examined.
inline constexpr int kAttrNoDelete = 0x01;   // the delete command is disabled for the gadget
inline constexpr int kAttrAlwaysMove = 0x02; // a drag always moves it; the id stands on one bar only
inline constexpr int kAttrNoDrop = 0x04;     // a drag of it drops nothing; exempt from the one-bar rule
inline constexpr int kAttrCategory = 0x08;   // the command may be listed in command categories
inline constexpr int kAttrAppearance = 0x20; // image and appearance may be changed in customise mode

/// The id of the placeholder gadget that keeps an empty bar usable; id 0 is the separator.
inline constexpr int kPlaceholderId = 20110;
/// The placeholder's fixed size in pixels, both ways.
inline constexpr int kPlaceholderSize = 22;

/// One command's descriptor. Abstract: each kind builds its own gadget.
class TGadgetDesc {
public:
    TGadgetDesc(int kind, int id, int attributes)
        : Kind(kind)
        , Id(id)
        , Attributes(attributes)
    {}

    virtual ~TGadgetDesc() = default;
    TGadgetDesc(const TGadgetDesc&) = delete;
    TGadgetDesc& operator=(const TGadgetDesc&) = delete;

    /// A new gadget with the descriptor's id, owned by the caller.
    virtual std::unique_ptr<TGadget> CreateGadget() const = 0;

    int Kind;
    int Id;
    int Attributes;
};

/// The placeholder: id 20110, attributes 0x07, a TInvisibleGadgetEx.
class TInvisibleGadgetDesc : public TGadgetDesc {
public:
    TInvisibleGadgetDesc();
    std::unique_ptr<TGadget> CreateGadget() const override;
};

/// A button with a glyph. Its state follows the buttons' state changes when its type is not command, so that
/// gadgets built later start in the same state.
class TButtonGadgetDesc : public TGadgetDesc {
public:
    TButtonGadgetDesc(int glyph, int id, TButtonGadget::TType type, bool enabled, TButtonGadget::TState state,
                      bool sharedGlyph, int attributes);
    /// The framework's button gadget with the descriptor's values. (The kit's own button, which shares its
    /// group and state through this descriptor, replaces it when the kit's gadgets are built.)
    std::unique_ptr<TGadget> CreateGadget() const override;

    int Glyph;
    TButtonGadget::TType ButtonType;
    bool Enabled;
    TButtonGadget::TState State;
    bool SharedGlyph;

protected:
    TButtonGadgetDesc(int kind, int glyph, int id, TButtonGadget::TType type, bool enabled, TButtonGadget::TState state,
                      bool sharedGlyph, int attributes);
};

/// Caption appearances of a button with a caption.
inline constexpr int kAppearanceImage = 0;
inline constexpr int kAppearanceText = 1;
inline constexpr int kAppearanceImageText = 2;

/// A button with a caption ("" when none is given) shown as image, text, or both.
class TButtonTextGadgetDesc : public TButtonGadgetDesc {
public:
    TButtonTextGadgetDesc(std::string_view caption, int appearance, int glyph, int id, TButtonGadget::TType type,
                          bool enabled, TButtonGadget::TState state, bool sharedGlyph, int attributes);

    std::string Caption;
    int Appearance;
};

/// A separator of a size in pixels; attributes always 0x07.
class TSeparatorGadgetDesc : public TGadgetDesc {
public:
    TSeparatorGadgetDesc(int size, int id);
    std::unique_ptr<TGadget> CreateGadget() const override;

    int Size;
};

/// A text gadget.
class TTextGadgetDesc : public TGadgetDesc {
public:
    TTextGadgetDesc(int id, TGadget::TBorderStyle borderStyle, TTextGadget::TAlign align, int numChars,
                    std::string_view text, int attributes);
    std::unique_ptr<TGadget> CreateGadget() const override;

    TGadget::TBorderStyle BorderStyle;
    TTextGadget::TAlign Align;
    int NumChars;
    std::string Text;
};

/// A bitmap gadget: one cell of a bitmap resource of several cells.
class TBitmapGadgetDesc : public TGadgetDesc {
public:
    TBitmapGadgetDesc(int imageResId, int id, TGadget::TBorderStyle borderStyle, int numImages, int startImage,
                      bool sharedResource, int attributes);
    std::unique_ptr<TGadget> CreateGadget() const override;

    int ImageResId;
    TGadget::TBorderStyle BorderStyle;
    int NumImages;
    int StartImage;
    bool SharedResource;
};

/// An ordered list of command ids without the growth policy of a fixed array.
using TIdList = std::vector<int>;

/// A set of buttons of which at most one is down. Type 0 (command) and 2 (non-exclusive) are stored as 1
/// (exclusive); 3 (semi-exclusive) may end with no button down.
class TButtonGadgetGroup {
public:
    explicit TButtonGadgetGroup(int type, TIdList ids = {});

    /// Drops every repeated id, keeping its first occurrence.
    void RemoveDuplicates();
    bool Contains(int id) const;

    /// Equal types and the same ids in the same order.
    friend bool operator==(const TButtonGadgetGroup&, const TButtonGadgetGroup&) = default;

    TIdList Ids;
    int Type;
};

/// A named list of commands.
class TCommandCategory {
public:
    explicit TCommandCategory(std::string_view name, TIdList ids = {});

    void RemoveDuplicates();
    bool Contains(int id) const;

    /// Equal names and the same ids in the same order.
    friend bool operator==(const TCommandCategory&, const TCommandCategory&) = default;

    TIdList Ids;
    std::string Name;
};

/// The registry: descriptors in registration order, groups and categories, each owned. Built once at start
/// (constructor, registrations, Normalise), then read; only the button descriptors' state changes later.
/// Single-threaded, like the windows that use it.
class TGadgetDescriptors {
public:
    /// Registers the separator of size 0 with id 0 and then the placeholder (20110): since Normalise keeps the
    /// first descriptor of an id, these two always stand for their ids.
    TGadgetDescriptors();
    TGadgetDescriptors(const TGadgetDescriptors&) = delete;
    TGadgetDescriptors& operator=(const TGadgetDescriptors&) = delete;
    /// Deletes the categories, then the groups, then the descriptors.
    ~TGadgetDescriptors();

    /// Appends; no check for duplicates (Normalise drops them). A null entry is ignored.
    void Add(std::unique_ptr<TGadgetDesc> desc);
    void AddGroup(std::unique_ptr<TButtonGadgetGroup> group);
    void AddCategory(std::unique_ptr<TCommandCategory> category);

    /// The first descriptor with the id, or null.
    TGadgetDesc* Find(int id) const;
    /// The id's descriptor when it is a button descriptor (of any button kind), else null.
    TButtonGadgetDesc* FindButton(int id) const;
    /// A new gadget for the id, owned by the caller; null when no descriptor has the id.
    std::unique_ptr<TGadget> CreateGadget(int id) const;
    /// The first group holding the id, when the id's descriptor is a button's; else null.
    TButtonGadgetGroup* FindGroup(int id) const;
    /// The first category holding the id, when the id's descriptor is a button's; else null.
    TCommandCategory* FindCategory(int id) const;
    /// The first category with exactly this name, or null.
    TCommandCategory* FindCategoryByName(std::string_view name) const;

    /// Puts the registrations in order: one descriptor per id, an id in one group and one category only,
    /// groups of buttons only, categories of listable commands only, no empty group or category, button types
    /// from their groups, and at most one button down in a group (exactly one in an exclusive group).
    void Normalise();

    const std::vector<std::unique_ptr<TGadgetDesc>>& Descriptors() const { return m_descriptors; }

    const std::vector<std::unique_ptr<TButtonGadgetGroup>>& Groups() const { return m_groups; }

    const std::vector<std::unique_ptr<TCommandCategory>>& Categories() const { return m_categories; }

private:
    std::vector<std::unique_ptr<TGadgetDesc>> m_descriptors;
    std::vector<std::unique_ptr<TButtonGadgetGroup>> m_groups;
    std::vector<std::unique_ptr<TCommandCategory>> m_categories;
};

/// The process's one registry, not owned: the application owns the registry it creates, points this at it
/// before it builds any bar and sets it back to null after every bar is gone. Null: no registry (bars build no
/// gadgets).
inline TGadgetDescriptors* TheGadgetDescriptors = nullptr;

/// The descriptor of a gadget's id in TheGadgetDescriptors, or null.
TGadgetDesc* DescriptorOf(const TGadget& gadget);
/// A separator is a gadget whose descriptor has kind 7.
bool IsSeparator(const TGadget* gadget);

} // namespace qm::consolekit
