/*
 * Builds one JSON record per structure-route event and appends it to a file. report_line starts
 * from the envelope, then adds either the caller's error or what _outcome reads from the recorded
 * route decision. For route "structure", _outcome also walks the view's units and calls
 * review_candidates, which flips each boundary in a copy of its unit and keeps those where the
 * flip matters. The route decision must have been recorded in the analysis beforehand; nothing
 * here computes one.
 */
#include "app/leafmill/pdf/structure_report.h"
#include "app/leafmill/record_graph.h"
#include "app/leafmill/canonical_json.h"

#include "app/leafmill/digest.h"
#include "app/leafmill/pdf/diagnostic_capture.h"
#include "app/leafmill/v11/joins.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace leafmill::pdf::structure_report {

namespace {

Line address(const Address& a) { return Line(std::vector<std::int64_t>(a.begin(), a.end())); }

// True when the unit is in `fixed` or when competing_units names it in a view holding that unit
// alone. review_candidates only compares the answer before and after a flip, so a change matters
// and not which value is which.
bool resolved_test(const ViewUnit& unit, const std::set<std::int64_t>& fixed, const v11::ImportProfile& profile) {
    if (fixed.count(unit.position)) return true;
    const StructureView one{{unit}, {}};
    return structure_view::competing_units(one, profile).count(unit.position) > 0;
}

// One recognised block, with the offset range taken from its id. The range is compared with
// boundary offsets of the unit that the id names.
struct BlockEntry {
    std::string id;
    std::int64_t low, high;
    std::u32string text;
};

// The digit test comes first because std::stoll alone would accept a sign, leading spaces or
// trailing text. A number too large for 64 bits still throws std::out_of_range, which report_line
// catches like the invalid_argument.
std::int64_t decimal(const std::string& field, const std::string& id) {
    if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw std::invalid_argument("recognised block id with a malformed range: " + id);
    return std::stoll(field);
}

// Groups blocks by the unit field of their id, kept as text: "block:7:0:42" is filed under "7"
// with low 0 and high 42. Ids with another prefix are skipped, while a malformed "block:" id
// throws. A null recognition gives an empty index.
std::map<std::string, std::vector<BlockEntry>> block_index(const v11::Recognition* recognition) {
    std::map<std::string, std::vector<BlockEntry>> out;
    if (!recognition) return out;
    for (const auto& block : recognition->blocks()) {
        if (block.id.rfind("block:", 0) != 0) continue;
        std::vector<std::string> fields;
        std::size_t at = 0;
        // Splits on every colon and keeps empty fields, so "block:7:0:" has four fields and is
        // refused later by decimal. On the last field `next` is npos, and substr clamps the
        // oversized length to the end of the id.
        for (;;) {
            const auto next = block.id.find(':', at);
            fields.push_back(block.id.substr(at, next - at));
            if (next == std::string::npos) break;
            at = next + 1;
        }
        if (fields.size() != 4) throw std::invalid_argument("recognised block id without four fields: " + block.id);
        out[fields[1]].push_back(BlockEntry{block.id, decimal(fields[2], block.id), decimal(fields[3], block.id),
                                            block.text});
    }
    return out;
}

}  // namespace

// Both append and profile_digest use this text, so a change of its form also changes every profile
// digest.
std::string json_text(const Line& value) {
    return spaced_json(value, {false, SpacedJsonForm::Floats::shortest_named});
}

std::string profile_digest(const v11::ImportProfile& profile) {
    // Through plain JSON so the keys sort.
    return sha256_hex(json_text(Line::parse(v11::to_dict(profile).dump())));
}

const Line& generations() {
    static const Line value = {{"acceptance", "pdf-structure-acceptance-v1"},
                               {"view", std::string(structure_view::POLICY)},
                               {"strokeFacts", 1},
                               {"certificateStream", "PDFCERT24"}};
    return value;
}

// Absent optionals are written as null rather than left out, so each line has the same starting
// keys.
Line envelope(const ReportArgs& args, const Line& generations) {
    Line line = Line::object();
    line["session"] = args.session;
    line["sessionId"] = args.session_id;
    line["seq"] = args.seq;
    line["operationId"] = args.operation_id ? Line(*args.operation_id) : Line(nullptr);
    line["side"] = args.side;
    line["sha256"] = sha256_hex(args.data);
    line["operation"] = args.operation;
    line["profile"] = args.profile ? Line(profile_digest(*args.profile)) : Line(nullptr);
    line["generations"] = generations;
    return line;
}

Line report_line(const ReportArgs& args, StructureReportAnalysis& analysis) {
    Line line = envelope(args, generations());
    // A caller's error ends the line before the analysis is touched. An exception name is recorded
    // only together with an error.
    if (args.error) {
        line["outcome"] = "failed";
        line["error"] = *args.error;
        if (args.exception) line["exception"] = *args.exception;
        return line;
    }
    try {
        // _outcome takes its line by value, so this passes a copy. If it throws halfway, the
        // handler still holds the bare envelope without half-filled fields; moving the line in
        // would lose that.
        return _outcome(line, analysis, args);
    } catch (const std::exception& error) {
        line["reportError"] = diagnostic_capture::error_type(error);
        return line;
    }
}

Line _outcome(Line line, StructureReportAnalysis& analysis, const ReportArgs& args) {
    // Without a profile there is no lookup at all. A non-null decision therefore implies that
    // args.profile holds a value, which the dereferences further down rely on.
    const structure_route::RouteDecision* decision = args.profile ? analysis.route_decision(*args.profile) : nullptr;
    if (!decision) {
        line["outcome"] = "failed";
        line["error"] = "NO_ROUTE_DECISION";
        return line;
    }
    line["outcome"] = decision->route;
    line["reason"] = decision->reason ? Line(*decision->reason) : Line(nullptr);
    line["acceptance"] = Line(decision->acceptance);
    line["viewRejection"] = decision->view ? Line(*decision->view) : Line(nullptr);
    // A line-route decision ends here, so the structure view is requested only for route
    // "structure".
    if (decision->route != "structure") return line;

    const StructureView& view = analysis.structure_view();
    Line joined = Line::array();
    for (const auto& unit : view.units)
        for (std::size_t i = 0; i < unit.boundaries.size(); ++i) {
            const Boundary& b = unit.boundaries[i];
            if (b.kind != "hard") continue;
            // "boundary" is the index among all boundaries of the unit, not among the hard ones:
            // for kinds soft, hard, soft the entry says 1. review_candidates numbers its records
            // the same way, so the two lists can be matched.
            joined.push_back({{"unit", unit.position},
                              {"boundary", static_cast<std::int64_t>(i)},
                              {"seam", b.seam},
                              {"left", address(b.left)},
                              {"right", address(b.right)}});
        }
    const std::set<std::int64_t> unresolved(decision->unresolved.begin(), decision->unresolved.end());
    Line open = Line::array();
    for (const auto& unit : view.units) {
        // An unresolved unit without hard boundaries is still listed, with an empty array.
        if (!unresolved.count(unit.position)) continue;
        Line rights = Line::array();
        for (const auto& b : unit.boundaries)
            if (b.kind == "hard") rights.push_back(address(b.right));
        open.push_back({{"unit", unit.position}, {"page", unit.page_index}, {"boundaries", std::move(rights)}});
    }
    // Keyed by the source unit's id, which review_candidates looks up as base index plus position
    // in decimal. Without a source the map stays empty and every unit is tested with no whole
    // lines.
    WholeLines whole;
    if (args.source)
        for (const auto& unit : args.source->units)
            if (unit.structure) whole[unit.id] = unit.structure->whole_lines;
    const auto candidates =
        review_candidates(view, *args.profile, args.recognition, analysis.structure_base_index(), args.route,
                          analysis.line_uncertified(*args.profile, false), args.whole_side, &whole);
    line["counts"] = {{"units", decision->units},
                      {"blankUnits", decision->blank_units},
                      {"rows", decision->rows},
                      {"soft", decision->soft},
                      {"hard", decision->hard}};
    line["unresolvedUnits"] = std::move(open);
    line["joinedHardBoundaries"] = std::move(joined);
    line["reviewCandidates"] = Line(candidates);
    line["unreviewed"] = true;
    return line;
}

void append(const std::optional<std::string>& path, const Line& line) {
    if (!path || path->empty()) return;
    // Several sessions may share one file: one write of the whole line on an
    // O_APPEND descriptor, and one writer at a time in this process.
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text;
    // The descriptor is already open, so a failure while building the text must close it before
    // the exception goes on to the caller.
    try {
        text = json_text(line) + "\n";
    } catch (...) {
        ::close(fd);
        throw;
    }
    const char* at = text.data();
    std::size_t left = text.size();
    // A short write continues from where it stopped, and an interrupted one is retried. Another
    // error gives up silently with the rest of the text unwritten.
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// Takes the first row start strictly beyond the offset, so row_starts must ascend. With starts 0,
// 12, 30, offset 12 belongs to the second row and gives 30, while offset 35 gives the text length.
std::int64_t _row_end(const ViewUnit& unit, std::int64_t offset) {
    for (const auto start : unit.row_starts)
        if (start > offset) return start;
    return static_cast<std::int64_t>(unit.text.size());
}

// For each boundary it asks two questions: does flipping its kind change resolved_test for the
// unit, and does it change the language runs of a block that spans it. Either one yields a record.
// Blocks are consulted only when a route function is given.
std::vector<Line> review_candidates(const StructureView& view, const v11::ImportProfile& profile,
                                    const v11::Recognition* recognition, std::int64_t base_index,
                                    const v11::RouteFunction& route, const std::set<std::string>& uncertified,
                                    const v11::WholeSideFunction& whole_side, const WholeLines* whole) {
    // Units in this set answer true before and after a flip, so they can only become candidates
    // through their blocks.
    const std::set<std::int64_t> fixed = structure_view::unanchored_units(view, uncertified);
    const auto blocks = block_index(recognition);
    std::vector<Line> out;
    for (const auto& unit : view.units) {
        if (unit.boundaries.empty()) continue;
        const bool before = resolved_test(unit, fixed, profile);
        std::vector<std::int64_t> hard;
        for (const auto& b : unit.boundaries)
            if (b.kind == "hard") hard.push_back(b.offset);
        // Must equal the unit field inside the block ids: base index 10 and position 3 look up
        // "13", which finds "block:13:0:42".
        const std::string uid = std::to_string(base_index + unit.position);
        const auto found = blocks.find(uid);
        static const std::vector<BlockEntry> none;
        const auto& unit_blocks = found == blocks.end() ? none : found->second;
        for (std::size_t i = 0; i < unit.boundaries.size(); ++i) {
            const Boundary& b = unit.boundaries[i];
            // The flip is made on a copy, so the view stays as it was and each boundary is tested
            // alone against the original kinds. Any kind other than "hard" flips to "hard".
            ViewUnit changed = unit;
            changed.boundaries[i].kind = b.kind == "hard" ? "soft" : "hard";
            const bool after = resolved_test(changed, fixed, profile);
            std::vector<std::string> routed;
            if (route) {
                // The hard offsets as they would be after the flip. With hard offsets 5 and 20,
                // flipping the one at 20 leaves 5, and flipping a soft one at 12 gives 5, 12, 20;
                // the sort puts the added offset in its place.
                std::vector<std::int64_t> flipped;
                if (b.kind == "hard") {
                    for (const auto h : hard)
                        if (h != b.offset) flipped.push_back(h);
                } else {
                    flipped = hard;
                    flipped.push_back(b.offset);
                    std::sort(flipped.begin(), flipped.end());
                }
                static const std::vector<v11::WholeLine> no_lines;
                const std::vector<v11::WholeLine>* lines = &no_lines;
                if (whole) {
                    const auto at = whole->find(uid);
                    if (at != whole->end()) lines = &at->second;
                }
                for (const auto& block : unit_blocks) {
                    // Strict on both sides: a boundary at 10 lies inside a block 0 to 20, but not
                    // inside one that starts or ends at 10.
                    if (!(block.low < b.offset && b.offset < block.high)) continue;
                    const auto as_is = v11::structure_routed_pieces(hard, *lines, block.low, block.text, route, whole_side);
                    const auto flip = v11::structure_routed_pieces(flipped, *lines, block.low, block.text, route, whole_side);
                    // Compares the resulting runs and not the pieces, so a different cut that
                    // yields the same runs does not make a candidate.
                    if (v11::bilingual_runs(block.text, as_is) != v11::bilingual_runs(block.text, flip))
                        routed.push_back(block.id);
                }
            }
            if (before == after && routed.empty()) continue;
            Line record = Line::object();
            record["unit"] = unit.position;
            record["boundary"] = static_cast<std::int64_t>(i);
            record["kind"] = b.kind;
            record["left"] = address(b.left);
            record["right"] = address(b.right);
            record["resolution"] = before != after;
            // Null means that no recognition was there to test against, as distinct from false.
            if (recognition) {
                std::vector<std::string> dependency;
                // A change of resolution affects the whole unit, so all its blocks are listed;
                // otherwise only those whose runs changed.
                if (before != after)
                    for (const auto& block : unit_blocks) dependency.push_back(block.id);
                else
                    dependency = routed;
                record["segmentation"] = !routed.empty();
                record["pairingDependency"] = dependency;
            } else {
                record["segmentation"] = nullptr;
                record["pairingDependency"] = nullptr;
            }
            out.push_back(std::move(record));
        }
    }
    return out;
}

}  // namespace leafmill::pdf::structure_report
