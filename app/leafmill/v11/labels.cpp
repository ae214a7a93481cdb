/*
 * Derives comparison keys and facts from observed speaker labels. label_facts works out the key,
 * the key without annotations and two flags when a thread first meets a label, and answers repeats
 * from that thread's table; speaker_hint reads one of the flags through it. guidance_key is a
 * separate folding applied to a key.
 */
#include "app/leafmill/v11/labels.h"

#include "app/leafmill/grammar.h"
#include "app/leafmill/v11/unicode.h"

#include <unordered_map>

namespace leafmill::v11 {

std::u32string label_key(std::u32string_view label) {
    std::u32string out;
    out.reserve(label.size());
    std::size_t i = 0;
    while (i < label.size()) {
        if (!WHITE_SPACE.count(label[i])) {
            out.push_back(label[i++]);
            continue;
        }
        // A white space run is judged as a whole: one line terminator anywhere in it turns the run
        // into one space, so "A \n B" gives "A B", while the two spaces in "A  B" are copied as
        // they stand.
        std::size_t end = i;
        bool breaks = false;
        for (; end < label.size() && WHITE_SPACE.count(label[end]); ++end) {
            if (LINE_TERMINATORS.count(label[end])) breaks = true;
        }
        if (breaks) out.push_back(U' ');
        else out.append(label.substr(i, end - i));
        i = end;
    }
    std::size_t start = 0;
    std::size_t stop = out.size();
    while (start < stop && EDGE_SPACE.count(out[start])) ++start;
    while (stop > start && EDGE_SPACE.count(out[stop - 1])) --stop;
    return canonical_text(std::u32string_view(out).substr(start, stop - start));
}

namespace {

LabelFacts computed_label_facts(const std::u32string& observed) {
    std::u32string key = label_key(observed);
    // Annotations are detected in the observed text, but the base key is cut from the folded key.
    const auto raw_view = bracket_aware_speaker_view(observed);
    const auto key_view = bracket_aware_speaker_view(key);
    const bool annotated = raw_view && !raw_view->annotation_spans.empty();
    const std::u32string base = key_view ? trim_hws(key_view->text) : key;
    bool records_hint = annotated;
    if (!records_hint) {
        for (char32_t c : observed) {
            if (LINE_TERMINATORS.count(c)) {
                records_hint = true;
                break;
            }
        }
    }
    // base owns its text, so moving key out first does not disturb it.
    return LabelFacts{std::move(key), label_key(base), annotated, records_hint};
}

// Bounds the remembered facts of one thread; past it they are forgotten.
constexpr std::size_t LABEL_FACTS_MEMO_LIMIT = 512;

}  // namespace

// A play repeats a few dozen labels thousands of times, and every preview,
// extraction and validation asks for their facts again: the facts are a pure
// function of the text, so each thread remembers the ones it has computed.
LabelFacts label_facts(std::u32string_view observed_label) {
    thread_local std::unordered_map<std::u32string, LabelFacts> memo;
    std::u32string observed(observed_label);
    const auto found = memo.find(observed);
    if (found != memo.end()) return found->second;
    LabelFacts facts = computed_label_facts(observed);
    // Emptying the table before the insert keeps it at 512 entries or fewer; callers hold copies,
    // so they lose nothing.
    if (memo.size() >= LABEL_FACTS_MEMO_LIMIT) memo.clear();
    memo.emplace(std::move(observed), facts);
    return facts;
}

std::optional<std::u32string> speaker_hint(std::u32string_view observed_label, bool unresolved) {
    // The hint is the observed text itself, not its key, and an unresolved label gets one without
    // its facts being looked up.
    if (unresolved || label_facts(observed_label).records_hint) return std::u32string(observed_label);
    return std::nullopt;
}

std::u32string guidance_key(std::u32string_view key) {
    std::u32string out;
    out.reserve(key.size());
    bool in_run = false;
    for (char32_t c : key) {
        if (is_hws(c)) {
            // A run at either end also leaves one space, since nothing is trimmed here.
            if (!in_run) out.push_back(U' ');
            in_run = true;
        } else {
            out.push_back(c);
            in_run = false;
        }
    }
    return out;
}

std::size_t hash_value(const LabelFacts& v) {
    return hash_fields(0x54105, v.key, v.base_key, v.annotated, v.records_hint);
}

}  // namespace leafmill::v11
