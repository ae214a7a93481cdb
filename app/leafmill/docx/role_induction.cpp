// The induction run: head shapes and their grammar, the driver, and the
// role-names proposal built from its result.
#include "app/leafmill/docx/role_induction.h"

#include "app/leafmill/cancellation.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/source.h"
#include "app/leafmill/v11/validation.h"

#include <algorithm>
#include <unordered_set>

namespace leafmill::docx::role_induction {

// ---- grammar of one run ---------------------------------------------------------------------

Shape InductionRun::shape(const Candidate& c) const {
    // The candidate's line is used as an index into the run's facts, and at() throws
    // std::out_of_range when it does not fit. Bold and italic are taken over the label's span
    // only, not over the whole line.
    const auto [bold, italic] = _format(_facts.at(static_cast<std::size_t>(c.line)), c.start, c.end);
    return Shape{_boundary(c), c.anchor, _script(c.label), _case(c.label), bold, italic};
}

// Collects, for each group, the distinct labels and the distinct formats of its heads. With the
// default minimum of two labels, a group seen only with ANNA is dropped however often she speaks.
// If ANNA and BEN share a group and are both bold, the group records bold; if one head is not
// bold, it records no format.
Grammar InductionRun::grammar_groups(const std::vector<Candidate>& events) const {
    // The map sorts its keys, so this vector is what preserves the order of first appearance in
    // the result.
    std::vector<Group> order;
    std::map<Group, std::pair<std::set<Text>, std::vector<Format>>> seen;
    for (const auto& c : events) {
        const Shape sh = shape(c);
        const Group g = sh.group();
        auto it = seen.find(g);
        if (it == seen.end()) {
            order.push_back(g);
            it = seen.emplace(g, std::pair<std::set<Text>, std::vector<Format>>{}).first;
        }
        it->second.first.insert(c.label);
        const Format f{sh.bold, sh.italic};
        auto& formats = it->second.second;
        if (std::find(formats.begin(), formats.end(), f) == formats.end()) formats.push_back(f);
    }
    Grammar out;
    for (const auto& g : order) {
        const auto& [labels, formats] = seen.at(g);
        if (static_cast<std::int64_t>(labels.size()) < _policy.grammar_min_labels) continue;
        // An absent format is not a failure: in_grammar reads it as a group that accepts any
        // format.
        out.emplace_back(g, formats.size() == 1 ? std::optional<Format>(formats.front()) : std::nullopt);
    }
    return out;
}

// Tries an exact group match first, then a looser one that ignores the case class, the fourth
// element of the group. The looser route is open only to a label whose folded form is that of a
// seed, so a first_upper head can pass under an upper group with the same boundary, anchor and
// script.
bool InductionRun::in_grammar(const Grammar& groups, const Shape& sh, std::u32string_view label) const {
    const Group g = sh.group();
    const Format f{sh.bold, sh.italic};
    const auto fits = [&](const std::optional<Format>& recorded) { return !recorded || *recorded == f; };
    for (const auto& [key, value] : groups) {
        if (key == g && fits(value)) return true;
    }
    // A head ended only by its line end has no mark to support it, so it must match on case as
    // well.
    if (sh.boundary == "eol") return false;
    if (_seed_folds.count(_fold(label)) == 0) return false;
    for (const auto& [key, value] : groups) {
        if (std::get<0>(key) == std::get<0>(g) && std::get<1>(key) == std::get<1>(g) &&
            std::get<2>(key) == std::get<2>(g) && fits(value)) {
            return true;
        }
    }
    return false;
}

// ---- driver ---------------------------------------------------------------------------------

namespace {

using Spans = std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>>;

// Spans are half-open, so touching is not overlapping: [2,6) and [6,9) are separate because 6 < 6
// fails, while [2,6) and [5,9) collide.
bool overlaps(const Spans& occupied, const Candidate& c) {
    const auto it = occupied.find(c.line);
    if (it == occupied.end()) return false;
    for (const auto& [s, e] : it->second) {
        if (s < c.end && c.start < e) return true;
    }
    return false;
}

void occupy(Spans& occupied, const Candidate& c) { occupied[c.line].emplace_back(c.start, c.end); }

std::set<Text> labels_of(const std::vector<Candidate>& cands) {
    std::set<Text> out;
    for (const auto& c : cands) out.insert(c.label);
    return out;
}

}  // namespace

// Works in two tiers. Seeds are found from repetition, pruned and confirmed; their shapes then
// form a grammar that admits rarer labels as the shape tier. The steps depend on their order,
// since each selection reads the seed set left by the step before.
RoleInduction induce_roles(const DocumentIR& document, const std::optional<std::vector<LineFact>>& given_facts,
                           const std::optional<std::vector<HeadOpportunity>>& given_opportunities,
                           const InductionOptions& options) {
    const InductionPolicy& policy = options.policy ? *options.policy : POLICY;
    // When facts are supplied, include_tables has no effect, because it is read only by this call
    // to line_facts. Supplied opportunities should belong to the same facts, as both are indexed
    // together later.
    const std::vector<LineFact> facts = given_facts ? *given_facts : line_facts(document, options.include_tables);
    const std::vector<HeadOpportunity> opportunities =
        given_opportunities ? *given_opportunities : head_opportunities(document, facts);
    Texts texts;
    for (const auto& block : document.blocks) texts[block.ordinal] = text::to_u32(block.text);

    std::vector<Candidate> cands;
    for (auto& [key, c] : _candidates(texts, facts, opportunities)) {
        // Dropped candidates are gone for good: seeding, extension and the "candidates" note all
        // work from the filtered list.
        if (!_foreign_follow(texts, facts, c)) cands.push_back(std::move(c));
    }

    // Empty for now and filled once the seeds are final. The run keeps a reference to it, so it
    // must be declared first and outlive the run; until it is filled, the looser route of
    // in_grammar has no seed to match.
    std::set<Text> seed_folds;
    const InductionRun run(facts, policy, seed_folds);
    const ShapeOf shape = [&run](const Candidate& c) { return run.shape(c); };

    std::set<Text> seeds = _seeds(texts, facts, cands, policy);

    std::map<Text, std::int64_t> lines_of;
    for (const auto& c : cands) lines_of.emplace(c.label, 0);
    for (const auto& [label, lines] : _lines_by_label(cands)) lines_of[label] = static_cast<std::int64_t>(lines.size());
    const auto lines_count = [&](const Text& l) {
        const auto it = lines_of.find(l);
        return it == lines_of.end() ? std::int64_t{0} : it->second;
    };

    // A seed that is another seed plus a further word, on at most half its lines.
    std::set<Text> pruned;
    // With ANNA on 6 lines and ANNA ASIDE on 3, the longer seed goes, since 6 >= 2 * 3; on 4 lines
    // it would stay. The required space keeps ANNABEL from being treated as ANNA plus a word.
    // Victims are gathered first because erasing here would invalidate the iteration.
    for (const auto& s : seeds) {
        for (const auto& o : seeds) {
            if (o == s) continue;
            if (s.size() > o.size() && s.starts_with(o) && s[o.size()] == U' ' &&
                lines_count(o) >= 2 * lines_count(s)) {
                pruned.insert(s);
            }
        }
    }
    for (const auto& s : pruned) seeds.erase(s);

    // Headings leave the seeds but are remembered, so that the extension step cannot bring them
    // back.
    const std::set<Text> headings = _heading_families(seeds, cands);
    for (const auto& h : headings) seeds.erase(h);

    std::vector<Candidate> events = _select(texts, facts, cands, seeds, {});
    Grammar groups = run.grammar_groups(events);

    // Removes seeds that are both rare and unlike the rest. With 40 events and the default share
    // of 0.1, a label with 3 entries is dropped if its dominant shape is outside the grammar,
    // while one with 4 stays. Without any group, every shape would count as outside, so the step
    // is skipped.
    if (!groups.empty()) {
        std::map<Text, std::int64_t> entries;
        std::vector<Text> label_order;
        std::map<Text, std::vector<std::pair<Shape, std::int64_t>>> tally;
        for (const auto& e : events) {
            if (entries[e.label]++ == 0) label_order.push_back(e.label);
            const Shape sh = run.shape(e);
            auto& shapes = tally[e.label];
            auto it = std::find_if(shapes.begin(), shapes.end(), [&](const auto& p) { return p.first == sh; });
            if (it == shapes.end()) shapes.emplace_back(sh, 1);
            else ++it->second;
        }
        const auto total = static_cast<double>(events.size());
        for (const auto& label : label_order) {
            const auto& shapes = tally.at(label);
            const auto* dominant = &shapes.front();
            for (const auto& p : shapes) {
                // The strict comparison leaves a tie with the shape that appeared first.
                if (p.second > dominant->second) dominant = &p;
            }
            if (!run.in_grammar(groups, dominant->first) &&
                static_cast<double>(entries.at(label)) < policy.isolated_seed_share * total) {
                seeds.erase(label);
            }
        }
    }

    events = _select(texts, facts, cands, seeds, seeds);
    {
        // Seeds are judged again on the events actually selected for them. Keeping only the
        // intersection means this pass can remove seeds but cannot introduce new ones.
        const std::set<Text> again = _seeds(texts, facts, events, policy);
        std::set<Text> kept;
        for (const auto& s : seeds) {
            if (again.count(s) > 0) kept.insert(s);
        }
        seeds = std::move(kept);
    }
    // Events and groups are recomputed because the earlier ones may still contain heads of seeds
    // removed since.
    std::vector<Candidate> seed_events = _select(texts, facts, cands, seeds, seeds);
    groups = run.grammar_groups(seed_events);

    // The ordered set removes duplicates and gives the result its sorted grammar.
    std::set<Shape> grammar;
    for (const auto& e : seed_events) {
        const Shape sh = run.shape(e);
        if (run.in_grammar(groups, sh)) grammar.insert(sh);
    }

    // From here on, in_grammar can accept a seed's name written in another case; the run sees the
    // change through its reference.
    for (const auto& s : seeds) seed_folds.insert(_fold(s));

    // The two limits are taken separately and may come from different seeds. If the longest seeds
    // have 2 words and 9 characters, the default extras allow 3 words and 17 characters.
    std::int64_t max_tokens = 0;
    std::int64_t max_chars = 0;
    for (const auto& s : seeds) {
        max_tokens = std::max(max_tokens, _words(s));
        max_chars = std::max(max_chars, static_cast<std::int64_t>(s.size()));
    }
    max_tokens += policy.extension_extra_tokens;
    max_chars += policy.extension_extra_chars;

    // Seed heads claim their spans first, so a shape candidate cannot reuse text that is already
    // part of one.
    Spans occupied;
    for (const auto& e : seed_events) occupy(occupied, e);

    std::set<Text> heading_skeletons;
    for (const auto& h : headings) heading_skeletons.insert(_skeleton(h));

    std::vector<Candidate> extension;
    for (const auto& c : cands) {
        if (seeds.count(c.label) > 0 || headings.count(c.label) > 0) continue;
        if (heading_skeletons.count(_skeleton(c.label)) > 0) continue;
        if (!run.in_grammar(groups, run.shape(c), c.label)) continue;
        if (_words(c.label) > max_tokens || static_cast<std::int64_t>(c.label.size()) > max_chars) continue;
        // Calling back() requires a non-empty label, which every candidate reaching this line must
        // have.
        if (TERMINAL.count(c.label.back()) > 0) continue;
        if (overlaps(occupied, c)) continue;
        extension.push_back(c);
    }

    // All extension labels are accepted here, yet the seeds are still passed separately, so
    // selection can tell the two apart.
    const std::vector<Candidate> shape_events = _select(texts, facts, extension, labels_of(extension), seeds);

    std::set<std::int64_t> seed_starts;
    for (const auto& e : seed_events) {
        if (e.anchor == "start") seed_starts.insert(e.line);
    }
    const std::set<std::int64_t> quoted = _quoted_lines(texts, facts, seed_starts);

    // A shape head has less repetition behind it than a seed, so it must also have a body, lie
    // outside quoted lines, and be neither a record line nor part of a short run. The last test
    // looks at all candidates, not just the extension.
    std::vector<Candidate> extra;
    for (const auto& c : shape_events) {
        if (_body(texts, facts, c).empty()) continue;
        if (quoted.count(c.line) > 0) continue;
        if (_record_line(texts, facts.at(static_cast<std::size_t>(c.line)), c)) continue;
        if (_short_run(cands, c, shape)) continue;
        extra.push_back(c);
    }

    const std::set<Text> extension_headings = _heading_families(labels_of(extra), extension);
    std::set<Text> seed_skeletons;
    for (const auto& s : seeds) seed_skeletons.insert(_skeleton(s));
    // A heading-like label survives when its skeleton equals that of a seed, as it is then taken
    // for a variant of a known name.
    std::erase_if(extra, [&](const Candidate& c) {
        return extension_headings.count(c.label) > 0 && seed_skeletons.count(_skeleton(c.label)) == 0;
    });

    std::set<Text> accepted = seeds;
    for (const auto& c : extra) accepted.insert(c.label);

    // Rebuilt so that it also covers the shape heads that passed the filters, which the earlier
    // spans did not include.
    occupied.clear();
    for (const auto& e : seed_events) occupy(occupied, e);
    for (const auto& e : extra) occupy(occupied, e);

    std::vector<Candidate> extra_events;
    // Recovers heads of accepted labels that selection left out, but only at the start of a line
    // and with a colon, bracket or flip boundary. Each one occupies its span at once, so of two
    // overlapping candidates the earlier in the list wins.
    for (const auto& c : cands) {
        if (accepted.count(c.label) == 0 || c.anchor != "start") continue;
        if (c.boundaries.count("colon") == 0 && c.boundaries.count("bracket") == 0 && c.boundaries.count("flip") == 0) {
            continue;
        }
        if (quoted.count(c.line) > 0 || overlaps(occupied, c)) continue;
        extra_events.push_back(c);
        occupy(occupied, c);
    }
    // The tier follows the label, so a recovered head of a seed name joins the seed events.
    for (const auto& c : extra_events) {
        if (seeds.count(c.label) > 0) seed_events.push_back(c);
        else extra.push_back(c);
    }

    std::vector<HeadEvent> events_out;
    for (const auto& c : seed_events) events_out.push_back({c.line, c.ordinal, c.start, c.end, c.label, run.shape(c), "seed"});
    for (const auto& c : extra) events_out.push_back({c.line, c.ordinal, c.start, c.end, c.label, run.shape(c), "shape"});
    // Roles refer to events by position, so this sort must come before the positions are collected
    // and the order must not change afterwards.
    std::stable_sort(events_out.begin(), events_out.end(), [](const HeadEvent& a, const HeadEvent& b) {
        return std::tie(a.line, a.start) < std::tie(b.line, b.start);
    });

    std::map<Text, std::vector<std::int64_t>> positions;
    for (std::size_t i = 0; i < events_out.size(); ++i) positions[events_out[i].label].push_back(static_cast<std::int64_t>(i));
    // Pointers into the map avoid copying the entries; they stay valid because the map is not
    // modified again.
    std::vector<const std::pair<const Text, std::vector<std::int64_t>>*> order;
    for (const auto& entry : positions) order.push_back(&entry);
    // The map is in label order already, so a stable sort by count keeps equal counts in label order.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return a->second.size() > b->second.size(); });
    std::vector<InducedRole> roles;
    for (const auto* entry : order) {
        std::set<std::int64_t> lines;
        for (const auto p : entry->second) lines.insert(events_out[static_cast<std::size_t>(p)].line);
        roles.push_back(InducedRole{entry->first, _script(entry->first), seeds.count(entry->first) > 0 ? "seed" : "shape",
                                    static_cast<std::int64_t>(lines.size()), entry->second});
    }

    std::set<Text> heading_labels = headings;
    heading_labels.insert(extension_headings.begin(), extension_headings.end());
    // The events are moved out here, so everything that reads them, such as the line counts above,
    // has to run earlier.
    RoleInduction result{std::move(roles), std::move(events_out), std::vector<Shape>(grammar.begin(), grammar.end())};
    result.notes = {{"candidates", static_cast<std::int64_t>(cands.size())},
                    {"seeds", static_cast<std::int64_t>(seeds.size())},
                    {"grammar_groups", static_cast<std::int64_t>(groups.size())},
                    {"heading_labels", static_cast<std::int64_t>(heading_labels.size())}};
    return result;
}

// ---- role-names proposal --------------------------------------------------------------------

namespace {

// Must cover each boundary kind an event can carry: the lookup uses at(), and a missing kind would
// throw and make the proposal fall back to the given detection.
const std::map<std::string, std::string> PROFILE_BOUNDARY = {{"colon", "colon"},
                                                             {"eol", "line_end"},
                                                             {"flip", "format_change"},
                                                             {"bracket", "annotation"},
                                                             {"case", "case_change"}};

}  // namespace

// Runs the induction, writes the labels into a docx profile and has it validated. Each early exit
// returns the given detection unchanged together with whatever induction exists, so the caller can
// still inspect the result.
ProposalAnswer role_names_proposal(const DocumentIR& ir, const Json& detection) {
    std::optional<RoleInduction> induction;
    std::optional<v11::ImportProfile> profile;
    try {
        induction = induce_roles(ir, std::nullopt, std::nullopt, InductionOptions{.include_tables = false});
        const auto seeds = std::count_if(induction->roles.begin(), induction->roles.end(),
                                         [](const InducedRole& r) { return r.tier == "seed"; });
        // A single confirmed seed is not enough for a proposal, however many shape roles it led
        // to.
        if (seeds < 2) return {detection, induction};
        // The set makes the boundary names unique and sorted. Every speaker name then receives
        // this same list, not just the boundaries seen with its own label.
        std::set<std::string> names;
        for (const auto& e : induction->events) names.insert(PROFILE_BOUNDARY.at(e.shape.boundary));
        const std::vector<v11::Boundary> boundaries(names.begin(), names.end());
        v11::RoleNames speaker;
        for (const auto& r : induction->roles) speaker.names.push_back({text::to_utf8(r.label), boundaries});
        Json value = v11::to_dict(v11::ImportProfile{"docx", speaker});
        // A detection is a mapping; anything else cannot be read and answers itself.
        if (!detection.is_object()) return {detection, induction};
        if (detection.contains("proposal") && detection["proposal"].is_object()) {
            const Json& proposal = detection["proposal"];
            // These three parts are carried over from the detection's proposal, so only the
            // speaker part is new. A missing key makes at() throw, which ends in the fallback
            // below.
            for (const char* key : {"stageDirection", "sceneHeading", "cue"}) value[key] = proposal.at(key);
        }
        profile = v11::validate_profile(value, v11::validation_context(ir)).profile;
        if (!profile) return {detection, induction};
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        // The induction is empty here only if induce_roles itself threw; after a later failure it
        // is still returned.
        return {detection, induction};
    }
    // The answer is a fresh object with just these two keys; other fields of the given detection
    // are not copied into it.
    Json answer = Json::object();
    answer["status"] = "matched";
    answer["proposal"] = v11::to_dict(*profile);
    return {answer, induction};
}

}  // namespace leafmill::docx::role_induction
