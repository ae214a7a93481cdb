// Where the candidate rows of a prepared PDF point: the place index, the
// routing of blocks cut from paragraph units, and the page locations of the
// reviewed rows.
#include "app/leafmill/bilingual/pdf_session.h"

#include "app/leafmill/errors.h"

#include <charconv>
#include <stdexcept>

namespace leafmill::bilingual::pdf_session {

namespace {

bool native_line(const std::string& place) { return place.rfind("pdl:", 0) == 0; }

// A decimal offset of a unit block's id; the recognition writes nothing else there.
std::int64_t offset_of(const std::string& field, const std::string& id) {
    std::int64_t value = 0;
    const char* end = field.data() + field.size();
    const auto [at, error] = std::from_chars(field.data(), end, value);
    if (field.empty() || error != std::errc() || at != end || value < 0)
        throw std::logic_error("unit block id without a decimal start: " + id);
    return value;
}

std::vector<std::string> fields_of(const std::string& id) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const auto next = id.find(':', at);
        out.push_back(id.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return out;
}

}  // namespace

PdfPlaces::PdfPlaces(const ir_session::PreparedBilingualSource& prepared)
    : SourcePlaces(prepared),
      _source(prepared.source),
      _locations(std::make_unique<v11::Locations>(*prepared.source)) {
    const auto& recognition = prepared.recognition;
    const auto identities = recognition.identity_by_block();
    for (const auto& unit : _source->units) _units.insert_or_assign(unit.id, &unit);
    const auto& blocks = recognition.blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto& block = blocks[i];
        const auto index = static_cast<std::int64_t>(i);
        std::optional<std::string> occurrence;
        if (block.type == "dialogue") {
            const auto* identity = identities.find(block.id);
            if (!identity) throw KeyError(block.id);
            occurrence = identity->occurrence_id;
        }
        for (const auto& place : _locations->block(block)) {
            _order.emplace(place, std::pair<std::int64_t, std::int64_t>{index, 1});
            _parts.emplace(place, block.sources);
            _speech.emplace(place, occurrence);
        }
        if (occurrence) _first.emplace(*occurrence, index);
    }
    _late = static_cast<std::int64_t>(blocks.size());
}

std::vector<std::string> PdfPlaces::block(const v11::RecognizedBlock& block) const {
    return _locations->block(block);
}

std::vector<std::string> PdfPlaces::occurrence(const v11::Occurrence& occurrence) const {
    const std::string place = _locations->occurrence(occurrence);
    if (!_order.count(place)) {
        const auto first = _first.find(occurrence.id);
        _order.emplace(place, std::pair<std::int64_t, std::int64_t>{first == _first.end() ? _late : first->second, 0});
    }
    if (!_parts.count(place)) {
        const auto unit = _units.find(occurrence.unit_id);
        if (unit == _units.end()) throw KeyError(occurrence.unit_id);
        _parts.emplace(place, unit->second->view.slices);
    }
    _speech.emplace(place, occurrence.id);
    return {place};
}

std::pair<std::int64_t, std::int64_t> PdfPlaces::order(const std::string& place) const {
    const auto found = _order.find(place);
    if (found == _order.end()) throw KeyError(place);
    return found->second;
}

std::vector<std::string> PdfPlaces::speeches(const std::vector<std::string>& places) const {
    const auto speech_of = [this](const std::string& place) -> std::optional<std::string> {
        const auto found = _speech.find(place);
        return found == _speech.end() ? std::nullopt : found->second;
    };
    std::vector<std::string> result;
    std::vector<std::string> run;
    const auto close = [&] {
        if (run.size() > 1) {
            std::vector<v11::SourceRange> parts;
            for (const auto& place : run) {
                const auto& own = _parts.at(place);
                parts.insert(parts.end(), own.begin(), own.end());
            }
            const auto merged = _locations->ranges(parts);
            if (merged.empty()) throw std::logic_error("a merged speech without a place");
            _order.emplace(merged.front(), _order.at(run.front()));
            result.push_back(merged.front());
        } else {
            result.insert(result.end(), run.begin(), run.end());
        }
        run.clear();
    };
    for (const auto& place : places) {
        const auto speech = speech_of(place);
        if (!run.empty() && speech && speech == speech_of(run.back()) && !native_line(place) &&
            !native_line(run.back())) {
            run.push_back(place);
            continue;
        }
        close();
        run.push_back(place);
    }
    close();
    std::vector<std::string> out;
    for (const auto& place : result)
        if (out.empty() || out.back() != place) out.push_back(place);
    return out;
}

Json PdfPlaces::rects(const std::set<std::string>& places) const {
    Json out = Json::object();
    // std::set walks its strings in byte order, which for UTF-8 is code-point order.
    for (const auto& place : places) {
        const auto found = _locations->locations.find(place);
        if (found == _locations->locations.end()) throw KeyError(place);
        out[place] = found->second;
    }
    return out;
}

// ---- the session's hooks -------------------------------------------------------------------

std::vector<v11::LanguageRun> PdfBilingualSession::_route_block(const ir_session::PreparedBilingualSource& prepared,
                                                                const v11::RecognizedBlock& block,
                                                                const v11::LanguageRouter& router) {
    if (!prepared.source->structure || block.id.rfind("block:", 0) != 0) return router.route(block.text);
    const auto fields = fields_of(block.id);
    if (fields.size() != 4) throw std::logic_error("unit block id without four fields: " + block.id);
    const std::int64_t start = offset_of(fields[2], block.id);
    const v11::Unit* unit = nullptr;
    for (const auto& candidate : prepared.source->units)
        if (candidate.id == fields[1]) {
            unit = &candidate;
            break;
        }
    if (!unit) throw std::logic_error("unit block names no prepared unit: " + block.id);
    const v11::RouteFunction route = [&router](std::u32string_view text) { return router.route(text); };
    v11::WholeSideFunction whole_side;
    // Every router of a PDF session is a PDF router (`_language_router`); the
    // session owns it, and its whole-line decisions are the router's own cache.
    auto* pdf_router = const_cast<v11::PdfLanguageRouter*>(static_cast<const v11::PdfLanguageRouter*>(&router));
    if (pdf_router->has_baseline())
        whole_side = [pdf_router](std::u32string_view text) { return pdf_router->whole_side(text); };
    return v11::unit_routed_pieces(*unit, start, block.text, route, whole_side);
}

ir_session::CandidateRows PdfBilingualSession::_candidate_rows(const ir_session::PreparedBilingualSource& prepared,
                                                               const v11::LanguageRouter* router,
                                                               const std::optional<v11::Side>& fixed_side,
                                                               const std::string& x, const std::string& y,
                                                               const ir_session::RoleHints& hints) {
    auto out = IrBilingualSession::_candidate_rows(prepared, router, fixed_side, x, y, hints);
    const auto places = _latest_places;
    if (!places) throw std::logic_error("candidate rows without their place index");
    _pending_places[std::string(fixed_side && *fixed_side == "target" ? TRANSLATION : SOURCE)] = places;
    for (auto& [side, rows] : out.first.items())
        for (auto& row : rows) {
            std::vector<std::string> ids;
            for (const auto& id : row.at("occurrenceBlockIds")) ids.push_back(id.get<std::string>());
            row["occurrenceBlockIds"] = places->speeches(ids);
        }
    return out;
}

Json PdfBilingualSession::_review_extra() const {
    const std::string file(review_side != "source" && _pair() ? TRANSLATION : SOURCE);
    std::set<std::string> used;
    if (candidates.contains(review_side))
        for (const auto& row : candidates.at(review_side))
            for (const auto& id : row.at("occurrenceBlockIds")) used.insert(id.get<std::string>());
    const auto committed = _places_by_file.find(file);
    if (committed == _places_by_file.end()) throw std::logic_error("review without the places of " + file);
    const auto* places = dynamic_cast<const PdfPlaces*>(committed->second.get());
    if (!places) throw std::logic_error("review places of another kind");
    Json out = Json::object();
    out["locations"] = places->rects(used);
    if (profile_version == "12") {
        if (_pair())
            out["units"] = Json{{"source", _units_now.at(std::string(SOURCE))},
                                {"translation", _units_now.at(std::string(TRANSLATION))}};
        else
            out["units"] = _units_now.at(std::string(SOURCE));
    }
    return out;
}

}  // namespace leafmill::bilingual::pdf_session
