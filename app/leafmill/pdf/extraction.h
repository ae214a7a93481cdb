#pragma once
// The guarded layer over our PDF object parser. Every guarded object is
// given the budget of its parse when it is made and charges it; none looks
// the budget up elsewhere. ACTIVE_BUDGET names the budget of the parse that
// runs in the current thread, for code the parser runs without a path to it
// (the parser's log records).
//
// One parse builds one chain: a GuardedParser over the bytes, a
// GuardedDocument over it, both with the same budget.
#include "app/leafmill/pdf/page_interpreter.h"
#include "app/leafmill/pdf/pdf_document.h"
#include "app/leafmill/pdf/security.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace leafmill::pdf {

// The thread's active-budget slot. It refers to a budget and never owns it.
class ActiveBudgetSlot {
public:
    using Token = Budget*;  // the value current before the set
    static constexpr const char* NAME = "pdf_ingestion_budget";
    Budget* get() const;
    Token set(Budget* budget);
    void reset(Token token);
};
inline ActiveBudgetSlot ACTIVE_BUDGET;

// Makes a budget the thread's active budget for its own lifetime and
// restores the previous value on every way out.
class ActiveBudgetScope {
public:
    explicit ActiveBudgetScope(Budget& budget) : _token(ACTIVE_BUDGET.set(&budget)) {}
    ~ActiveBudgetScope() { ACTIVE_BUDGET.reset(_token); }
    ActiveBudgetScope(const ActiveBudgetScope&) = delete;
    ActiveBudgetScope& operator=(const ActiveBudgetScope&) = delete;

private:
    ActiveBudgetSlot::Token _token;
};

// Keeps the parser's log records private while a budget is active in the
// logging thread, counting warnings and worse into that budget.
class PrivateParserLogs final : public LogFilter {
public:
    bool filter(const LogRecord& record) override;
};

// Attaches a PrivateParserLogs to every parser logger registered so far
// (names beginning with the package name and a dot). Runs once at start-up;
// later calls do nothing.
void install_private_parser_logs();

// The byte reader of a guarded parse: every read checks the budget first.
class CheckedBytesIO final : public ByteReader {
public:
    CheckedBytesIO(std::string_view data, Budget& budget) : ByteReader(data), budget(budget) {}
    std::string read(std::int64_t size = -1) override;
    Budget& budget;
};

// A stream whose data is decoded only through the admitted filters (Flate,
// ASCII base-85, ASCII hexadecimal) and predictors (TIFF 2, PNG), each
// stage bounded by max_stream_bytes and all of them together, across the
// parse, by max_decoded_bytes.
class BoundedStream final : public Stream {
public:
    // UNSUPPORTED_PDF when the stream has no raw bytes or needs decryption.
    BoundedStream(const Stream& stream, Budget& budget);
    void decode() override;
    Budget& budget;
};

// Decoders of the bounded stream's stages, exposed for their tests. Each
// charges `budget` as the bounded stream does.
std::string bounded_inflate(std::string_view data, std::int64_t maximum, Budget& budget);
// Framed ASCII base-85 decoding; std::invalid_argument on bad input.
std::string decode_ascii85(std::string_view data);
// ASCII hexadecimal decoding; MALFORMED_PDF on bad input.
std::string decode_ascii_hex(std::string_view data, const Budget& budget);

class GuardedParser final : public ObjectParser {
public:
    // `data` must outlive the parser.
    GuardedParser(std::string_view data, Budget& budget);
    // Checks the budget, then turns every stream of the batch into a
    // BoundedStream before the objects go on.
    void push(std::vector<Positioned> batch) override;
    Budget& budget;
};

class GuardedDocument final : public Document {
public:
    // Opens the document: caching on, no repair, empty password. Refuses a
    // looping or over-long chain of cross-reference sections and every
    // encrypted document.
    GuardedDocument(GuardedParser& parser, Budget& budget);
    // One object visit per lookup, cached or not.
    Object getobj(std::int64_t objid) override;
    const std::set<std::int64_t>& xref_offsets() const { return _xref_offsets; }
    Budget& budget;

protected:
    void read_xref_from(ObjectParser& parser, std::int64_t start, std::vector<XrefSection>& xrefs) override;
    Object _getobj_parse(std::int64_t pos, std::int64_t objid) override;
    [[noreturn]] void _initialize_password(const std::string& password) override;

private:
    std::set<std::int64_t> _xref_offsets;
};

// Fonts admitted by subtype; every request of one font object adds the
// parser warnings of its load to the budget, cached or not.
class GuardedResources : public ResourceManager {
public:
    explicit GuardedResources(Budget& budget) : budget(budget) {}
    std::shared_ptr<PdfFont> get_font(std::optional<std::int64_t> objid, const Dict& spec) override;
    Budget& budget;

private:
    std::map<std::int64_t, std::int64_t> _font_warnings;
};

// The font subtypes a guarded parse loads.
inline constexpr const char* ADMITTED_FONT_SUBTYPES[] = {"Type1",  "MMType1",      "TrueType",    "Type3",
                                                         "Type0", "CIDFontType0", "CIDFontType2"};

// The page device of a guarded parse: charges every glyph, figure and
// painted path, refuses non-finite glyph geometry and records, per layout
// character, its ordinal on the page, its font size and whether its text is
// unknown.
class GuardedAggregator final : public PageAggregator {
public:
    struct GlyphFacts {
        std::int64_t ordinal;
        double fontsize;
        bool unknown;
        bool operator==(const GlyphFacts&) const = default;
    };
    static LayoutParams layout_params();

    GuardedAggregator(Budget& budget, GuardedResources& resources);
    std::string handle_undefined_char(const PdfFont& font, int cid) override;
    double render_char(const Matrix& matrix, const PdfFont& font, double fontsize, double scaling, double rise, int cid,
                       const Object& ncs, const GraphicState& graphicstate) override;
    void begin_figure(const std::string& name, const std::array<double, 4>& bbox, const Matrix& matrix) override;
    void paint_path(const GraphicState& gstate, bool stroke, bool fill, bool evenodd,
                    const std::vector<PathSegment>& path) override;

    Budget& budget;
    std::map<const LayoutChar*, GlyphFacts> glyph_facts;
    std::int64_t unmapped = 0;

private:
    bool _unknown = false;
};

// The content interpreter of a guarded parse; its device must be a
// GuardedAggregator, whose budget it charges. Runs an operator only through
// a handler of its own with exactly the operands that handler takes, caps
// the operand stack, path, graphics-state stack and current container at
// max_layout_nodes, and refuses content that contains itself.
class GuardedInterpreter final : public PageInterpreter {
public:
    GuardedInterpreter(ResourceManager& resources, PageAggregator& device) : PageInterpreter(resources, device) {}
    Budget& budget() const;
    void execute(const std::vector<Object>& streams) override;

protected:
    std::unique_ptr<PageInterpreter> dup() const override;
    void do_Tf(const Object& fontid, const Object& fontsize) override;
    void do_Do(const Object& xobjid) override;
};

}  // namespace leafmill::pdf
