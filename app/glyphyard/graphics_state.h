#pragma once
// The graphics state under which a page's glyphs are painted: resource facts
// of extended graphics states, the page's rotation matrix and first clip, the
// replay of the position trace into one snapshot per glyph with the page's
// blocker names, attaching and re-validating those facts, and the opaque-fill
// tests. Everything is a pure function of its arguments; nothing keeps state.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/glyphyard/evidence.h"
#include "app/glyphyard/graphics_state_records.h"

namespace glyphyard::graphics_state {

// Inconsistent evidence: carries one fixed lower-case text such as
// "graphics stack limit". Nothing here catches it.
class GraphicsStateError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The caller's work budget and cancellation; its failure passes through.
using Check = std::function<void()>;

// What resource_fact reads of the host's PDF object parser. The interpreter
// adapter wraps its parser's objects in this; nothing else is relied on.
class HostObject {
public:
    struct Name {  // a name object; `text` is its literal name
        std::string text;
    };
    struct Dictionary {};
    struct Other {};
    // A direct object as this unit tells kinds apart.
    using Direct = std::variant<Other, Dictionary, Name, bool, std::int64_t, double>;
    using Entries = std::vector<std::pair<std::string, std::shared_ptr<const HostObject>>>;

    virtual ~HostObject() = default;
    // The object number when this is an indirect reference, else absent.
    virtual std::optional<std::int64_t> objid() const = 0;
    // The direct object this designates, following indirect references.
    virtual Direct resolve1() const = 0;
    // The entries (key, raw value) of the dictionary this resolves to; empty
    // when it resolves to anything else.
    virtual Entries dict_value() const = 0;
};

// Largest ExtGState dictionary that is examined entry by entry.
inline constexpr std::size_t RESOURCE_ENTRY_LIMIT = 64;
// Saved graphics states the replay admits.
inline constexpr std::size_t STACK_LIMIT = 64;

Resource resource_fact(std::int64_t rid, std::int64_t scope, const std::string& name, const HostObject& ref,
                       const Check& check);

using Box = std::vector<double>;
using Matrix = std::vector<double>;

// Bounding box of `box` mapped by `m`; std::invalid_argument unless four and
// six numbers are given.
Box box_transform(const Box& box, const Matrix& m);
// The common box, or empty when the two do not overlap with positive area.
Box intersection(const Box& a, const Box& b);
// The matrix of the page's rotation; GraphicsStateError for a rotation that
// is not a multiple of 90.
Matrix page_matrix(const evidence::Page& page);
// The visible area of the page in displayed-page space, or empty.
Box initial_clip(const evidence::Page& page);

struct Replay {
    std::vector<std::optional<Graphics>> snapshots;  // one per glyph
    std::vector<std::string> blockers;               // sorted, distinct
};

// Rebuilds each glyph's graphics state from the page's position trace.
Replay replay(const evidence::Page& page, const Check& check = {});

// A copy of `page` whose glyphs carry their snapshots and whose blockers are
// the replay's.
evidence::Page attach(const evidence::Page& page, const Check& check);
// Fails with "unbound graphics evidence", "graphics page barriers" or
// "graphics replay mismatch" when the attached facts disagree with a replay.
void validate(const evidence::Page& page, const Check& check = {});

// Painted by an opaque, non-white device fill under fully known state and a
// rectangular clip.
bool opaque_fill(const std::optional<Graphics>& g);
// The same, also admitting a fill set through the general colour operator.
bool opaque_solid_fill(const std::optional<Graphics>& g);

}  // namespace glyphyard::graphics_state
