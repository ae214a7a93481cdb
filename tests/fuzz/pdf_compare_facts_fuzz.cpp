// Route facts of an untrusted PDF, made up byte by byte (offsets outside the
// text, unsorted or overlapping entries and runs, owners without roles),
// compared and classified: the comparison fails only with its own faults and
// limits, and what it returns adds up.
#include "app/leafmill/bilingual/pdf_compare.h"
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <string>

namespace {

namespace pc = leafmill::bilingual::pdf_compare;

// Decodes the input as a byte script: a few text lines, two sets of facts about them, then a work
// budget, and runs the comparison on the result. One Reader goes by reference through all of this,
// so the order of the reads is the input format, and moving a read shifts what the later bytes
// mean. The first route becomes the line facts, the second the paragraph facts. Broken
// expectations trap, which no handler can catch, while the comparison's own faults and limits end
// a step quietly.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    // Past the end this yields 0 instead of failing, so a short input still decodes to complete
    // facts.
    std::uint8_t next() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

const char32_t ALPHABET[] = {U'a', U'b', U' ', U',', U'\u4e2d', U'\t', U'!', U'\u3000'};
const char* const KINDS[] = {"header", "dialogue", "stage_direction", "text", "layout"};
const char* const SIDES[] = {"source", "target", "other"};

std::optional<std::string> occurrence(std::uint8_t b) {
    // Remainders 0 to 2 name owners that route() gives roles, 3 names one without, and 4 means no
    // owner.
    if (b % 5 == 4) return std::nullopt;
    return "o" + std::to_string(b % 5);  // "o3" has no role
}

pc::Facts route(Reader& in, const pc::Lines& lines) {
    pc::Facts f;
    for (int i = 0; i < 3; ++i) {
        const std::string id = "o" + std::to_string(i);
        f.roles[id] = (in.next() % 2) ? "A" : "B";
        f.labels[id] = f.roles[id] + ":";
    }
    const int entries = in.next() % 16;
    for (int i = 0; i < entries && !in.done(); ++i) {
        const std::string& line = lines[in.next() % lines.size()].id;
        // The signed byte makes starts from -11 to 11: byte 200 reads as -56, and -56 % 12 is -8.
        const std::int64_t start = static_cast<std::int8_t>(in.next()) % 12;
        const std::int64_t end = start + in.next() % 12;
        const std::uint8_t kind = in.next();
        pc::Entry entry{start, end, KINDS[kind % 5], std::nullopt, std::nullopt};
        if (entry.kind == "header")
            entry.occurrence = occurrence(in.next());
        else if (entry.kind != "layout")
            entry.block = "b" + std::to_string(kind / 5 % 3);
        f.entries[line].push_back(entry);
    }
    const int runs = in.next() % 16;
    for (int i = 0; i < runs && !in.done(); ++i) {
        const std::string& line = lines[in.next() % lines.size()].id;
        const std::int64_t start = static_cast<std::int8_t>(in.next()) % 12;
        const std::int64_t end = start + 1 + in.next() % 12;
        const std::uint8_t side = in.next();
        pc::Run run{start, end, SIDES[side % 3], occurrence(in.next()), std::nullopt, std::nullopt};
        if (side & 0x10) run.hint = "h" + std::to_string(side >> 5);
        // The unit's lowest bit is the hint flag: side 0x38 gives "other", hint "h1" and unit 3,
        // while 0x28 gives "target", no hint and unit 2.
        if (side & 0x08) run.unit = side >> 4;
        f.runs[line].push_back(run);
    }
    // Mostly sorted, as the facts builder delivers them; sometimes not.
    if (in.next() % 4 != 0) {
        for (auto& [line, list] : f.entries) std::sort(list.begin(), list.end());
        for (auto& [line, list] : f.runs) std::sort(list.begin(), list.end());
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 2048) return 0;
    Reader in{data, size};
    pc::Lines lines;
    const int count = 1 + in.next() % 6;
    for (int i = 0; i < count; ++i) {
        std::u32string text;
        const int length = in.next() % 12;
        for (int k = 0; k < length; ++k) text.push_back(ALPHABET[in.next() % 8]);
        // Ids come from eight values, so two lines may share one, and then also share the facts
        // stored under it.
        lines.push_back({"L" + std::to_string(in.next() % 8), text, in.next() % 4});
    }
    const pc::Facts line = route(in, lines);
    const pc::Facts para = route(in, lines);
    pc::Work work{static_cast<std::int64_t>(in.next()) * 64};
    pc::Work* budget = in.next() % 2 ? &work : nullptr;

    try {
        const auto [attributed, total] = pc::attributed_of(lines, line);
        if (attributed < 0 || attributed > total) __builtin_trap();
        (void)pc::classify(nullptr, attributed, total);
    } catch (const pc::ComparatorFault&) {
    }
    try {
        const pc::Comparison c = pc::compare(lines, line, para, pc::PARAMETERS, nullptr, budget);
        std::int64_t grouped = 0;
        for (const pc::Group& g : c.groups) {
            if (g.code_points <= 0 || g.rank < g.start) __builtin_trap();
            grouped += g.code_points;
        }
        const std::int64_t n = c.counts.count("total");
        if (grouped > n || c.attributed.at("line") > n || c.attributed.at("paragraph") > n) __builtin_trap();
        // Both routes are counted or neither: a failure in the second drops the first as well, and
        // classify() then gets a null pointer.
        std::optional<pc::RouteSpeeches> speeches;
        try {
            speeches.emplace();
            (*speeches)["line"] = pc::speech_counts(line, {"source", "target"});
            (*speeches)["paragraph"] = pc::speech_counts(para, {"source", "target"});
        } catch (const std::out_of_range&) {
            // An owner without a role: facts the builder never makes.
            speeches.reset();
        }
        const pc::Verdict v = pc::classify(&c, 0, 0, speeches ? &*speeches : nullptr);
        // A verdict must carry a selection exactly when its state is not "divergent"; a mismatch
        // either way traps.
        if (v.state == "divergent" ? v.selection.has_value() : !v.selection.has_value()) __builtin_trap();
    } catch (const pc::ComparatorFault&) {
    } catch (const pc::WorkLimit&) {
    }
    return 0;
}
