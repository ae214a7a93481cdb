#pragma once
// The page side of our PDF object parser: a resource manager that loads and
// caches fonts, fonts that map character codes to text and widths, a page
// aggregator that turns interpreted content into layout items (characters,
// paths, images, figures), and the page interpreter that runs content
// operators through one handler per operator. Each overridable step is
// virtual so that the guarded layer can charge and check it.
//
// Not thread-safe: one interpreter, device and resource manager per parse.
#include "app/leafmill/pdf/document_ir.h"
#include "app/leafmill/pdf/pdf_document.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace leafmill::pdf {

inline constexpr Matrix IDENTITY_MATRIX = {1, 0, 0, 1, 0, 0};
Matrix mult_matrix(const Matrix& m1, const Matrix& m0);

// One page of a document: its object number and its attribute dictionary
// with the inheritable attributes of its ancestors merged in.
struct PdfPageObject {
    Document* document = nullptr;
    std::int64_t pageid = 0;
    DictPtr attrs;
    std::vector<Object> contents;  // content-stream entries, unresolved
    Object resources;              // resolved resource dictionary, or null
    std::optional<std::string> label;
};

// ---- fonts ----

class PdfFont {
public:
    std::string subtype;
    std::string basefont;
    bool two_byte = false;       // Type0: two-byte codes
    double width_scale = 0.001;  // glyph-space width to text space
    double default_width = 0;
    double descent = 0;  // text space, negative below the baseline
    DictPtr descriptor;  // the font descriptor (a Type0 font's is its descendant's), or none
    std::map<int, double> widths;
    // Composite fonts that write top to bottom (an Identity-V or other "-V"
    // map, or an embedded map with WMode 1): W2 and DW2, kept apart from the
    // horizontal widths above.
    bool vertical = false;
    std::map<int, double> vertical_widths;  // W2's w1y of each CID
    double default_vertical_width = -1000;  // DW2's w1y
    struct Displacement {
        std::optional<double> vx;  // none: half the horizontal width
        double vy = 880;
    };
    std::map<int, Displacement> displacements;  // W2's position vector of each CID
    double default_vy = 880;                     // DW2's vy
    std::map<int, std::string> to_unicode;  // single codes, UTF-8
    struct Range {
        int low, high;
        std::u16string first;  // destination of `low`; later codes step the last unit
    };
    std::vector<Range> ranges;
    // Simple fonts: the text of each code by the Encoding entry (a base
    // encoding with its Differences); `encoding_known` when the base is one of
    // the standard encodings and every Differences name gives text.
    std::map<int, std::string> encoding;
    bool encoding_known = false;

    std::vector<int> decode(const std::string& bytes) const;
    // The text of a code, or none when the font has no mapping for it.
    std::optional<std::string> to_unichr(int cid) const;
    double char_width(int cid) const;
};

class ResourceManager {
public:
    virtual ~ResourceManager() = default;
    // The font of that dictionary; cached by object number when it has one.
    virtual std::shared_ptr<PdfFont> get_font(std::optional<std::int64_t> objid, const Dict& spec);
    bool has_cached_font(std::int64_t objid) const { return _cached_fonts.count(objid) != 0; }
    std::shared_ptr<PdfFont> cached_font(std::int64_t objid) const;
    // Resolves the references of font dictionaries; set by the interpreter.
    Document* document = nullptr;

protected:
    std::map<std::int64_t, std::shared_ptr<PdfFont>> _cached_fonts;
};

// ---- layout items ----

struct LayoutItem {
    virtual ~LayoutItem() = default;
    std::array<double, 4> bbox{0, 0, 0, 0};
};
struct LayoutChar final : LayoutItem {
    std::string text;  // UTF-8
    std::string fontname;
    double fontsize = 0;
    double size = 0;
    double adv = 0;
    Matrix matrix = IDENTITY_MATRIX;
};
struct PathSegment {
    char op;  // 'm', 'l', 'c', 'v', 'y', 'h'
    std::vector<double> points;
};
struct LayoutCurve final : LayoutItem {
    bool stroke = false, fill = false, evenodd = false;
    std::vector<PathSegment> path;
};
struct LayoutImage final : LayoutItem {
    std::string name;
    StreamPtr stream;
};
struct LayoutContainer : LayoutItem {
    std::vector<std::shared_ptr<LayoutItem>> children;
};
struct LayoutFigure final : LayoutContainer {
    std::string name;
    Matrix matrix = IDENTITY_MATRIX;
};
// The root of one interpreted page (not the flow certification's LayoutPage).
struct LayoutPageRoot final : LayoutContainer {
    std::int64_t pageid = 0;
};

struct LayoutParams {
    double line_overlap = 0.5;
    double char_margin = 2.0;
    double line_margin = 0.5;
    double word_margin = 0.1;
    std::optional<double> boxes_flow = 0.5;
    bool detect_vertical = false;
    bool all_texts = false;
};

struct GraphicState {
    double linewidth = 1;
    std::optional<Object> scolor, ncolor;
};

// ---- page aggregator ----

class PageAggregator {
public:
    PageAggregator(ResourceManager& resources, LayoutParams params = {});
    virtual ~PageAggregator() = default;

    void begin_page(std::int64_t pageid, const std::array<double, 4>& mediabox);
    std::shared_ptr<LayoutPageRoot> end_page();
    virtual void begin_figure(const std::string& name, const std::array<double, 4>& bbox, const Matrix& matrix);
    void end_figure();
    virtual void paint_path(const GraphicState& gstate, bool stroke, bool fill, bool evenodd,
                            const std::vector<PathSegment>& path);
    // Appends one layout character to the current container; returns the
    // advance in text space.
    virtual double render_char(const Matrix& matrix, const PdfFont& font, double fontsize, double scaling, double rise,
                               int cid, const Object& ncs, const GraphicState& graphicstate);
    // The text of a code the font cannot map.
    virtual std::string handle_undefined_char(const PdfFont& font, int cid);
    void render_image(const std::string& name, const StreamPtr& stream);

    LayoutContainer& current() { return *_cur; }
    std::size_t stack_size() const { return _stack.size(); }
    ResourceManager& resources;
    const LayoutParams params;

private:
    std::vector<std::shared_ptr<LayoutContainer>> _stack;
    std::shared_ptr<LayoutContainer> _cur;
    std::shared_ptr<LayoutPageRoot> _page;
    Matrix _ctm = IDENTITY_MATRIX;
};

// ---- page interpreter ----

struct TextState {
    Matrix matrix = IDENTITY_MATRIX;
    std::array<double, 2> linematrix{0, 0};
    std::shared_ptr<PdfFont> font;
    double fontsize = 0, charspace = 0, wordspace = 0, scaling = 100, leading = 0, rise = 0;
    int render = 0;
};

// Forms nested deeper than this are not run by the plain interpreter.
inline constexpr std::size_t MAX_FORM_NESTING = 64;

class PageInterpreter {
public:
    PageInterpreter(ResourceManager& resources, PageAggregator& device);
    virtual ~PageInterpreter() = default;

    // Sets up the page's resources and state and runs its content.
    void process_page(const PdfPageObject& page);
    // Runs content streams (streams or references to them) as one content.
    virtual void execute(const std::vector<Object>& streams);

    ResourceManager& rsrcmgr;
    PageAggregator& device;

protected:
    struct Handler {
        std::function<void(std::vector<Object>&)> call;
        std::size_t nargs;
    };
    // The handler of that name ("do_" and the operator name, "*" spelt
    // "_a", '"' "_w" and "'" "_q"), or null.
    const Handler* find_handler(const std::string& name) const;
    // A nested interpreter of the same kind, for forms.
    virtual std::unique_ptr<PageInterpreter> dup() const;

    virtual void do_Tf(const Object& fontid, const Object& fontsize);
    virtual void do_Do(const Object& xobjid);

    void init_resources(const Object& resources);
    void render_contents(const Object& resources, const std::vector<Object>& streams, const Matrix& ctm);
    Object resolve(const Object& o) const { return document ? document->resolve(o) : o; }

    Document* document = nullptr;
    std::map<std::string, std::shared_ptr<PdfFont>> fontmap;
    std::map<std::string, Object> xobjmap;
    std::vector<Object> argstack;
    std::vector<PathSegment> curpath;
    struct SavedState {
        Matrix ctm;
        TextState textstate;
        GraphicState graphicstate;
    };
    std::vector<SavedState> gstack;
    std::set<std::int64_t> stream_ids;
    std::set<std::int64_t> parent_stream_ids;
    Matrix ctm = IDENTITY_MATRIX;
    TextState textstate;
    GraphicState graphicstate;
    Object ncs;

private:
    void build_handlers();
    void render_string(const std::vector<Object>& seq);
    void paint(bool stroke, bool fill, bool evenodd);
    std::map<std::string, Handler> _handlers;
};

}  // namespace leafmill::pdf
