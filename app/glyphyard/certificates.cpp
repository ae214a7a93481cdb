#include "app/glyphyard/certificates.h"

namespace glyphyard {

namespace {

GraphValue ints(const std::vector<std::int64_t>& values) {
    std::vector<GraphValue> out(values.begin(), values.end());
    return leafmill::make_tuple(std::move(out));
}
GraphValue texts(const Strings& values) {
    std::vector<GraphValue> out(values.begin(), values.end());
    return leafmill::make_tuple(std::move(out));
}
GraphValue opt(const std::optional<double>& v) { return v ? GraphValue(*v) : GraphValue(); }
template <class T>
GraphValue records(const std::vector<std::shared_ptr<const T>>& values) {
    std::vector<GraphValue> out;
    for (const auto& v : values) out.emplace_back(std::shared_ptr<const Record>(v));
    return leafmill::make_tuple(std::move(out));
}

}  // namespace

const RecordType LineProof::TYPE{"LineProof", true, {"page", "line_id", "text", "ordinals", "bases"}};
const RecordType Fragment::TYPE{"Fragment", true, {"page", "line_id", "ordinals", "text", "certified", "reasons"}};
const RecordType Link::TYPE{"Link",
                            true,
                            {"page", "left", "right", "ordinals", "gap", "hull_gap", "events", "width_bound",
                             "height_bound", "word_spacing"}};
const RecordType CertificatePage::TYPE{
    "CertificatePage", true, {"page", "digest", "evidence_digest", "proofs", "fragments", "links"}};

std::vector<GraphValue> LineProof::fields() const { return {page, line_id, text, ints(ordinals), texts(bases)}; }
std::vector<GraphValue> Fragment::fields() const {
    return {page, line_id, ints(ordinals), text, certified, texts(reasons)};
}
std::vector<GraphValue> Link::fields() const {
    return {page,
            left,
            right,
            leafmill::make_tuple({ordinals[0], ordinals[1]}),
            gap,
            opt(hull_gap),
            ints(events),
            width_bound,
            height_bound,
            opt(word_spacing)};
}
std::vector<GraphValue> CertificatePage::fields() const {
    return {page, digest, evidence_digest, records(proofs), records(fragments), records(links)};
}

}  // namespace glyphyard
