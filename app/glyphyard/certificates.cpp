/*
 * Describes the certificate records to the generic record layer. A static TYPE names the fields of
 * each record, and fields() lists the values without their names. The two lists must keep the same
 * order, so a change to one needs the same change in the other.
 */
#include "app/glyphyard/certificates.h"

#include "app/leafmill/pdf/record_fields.h"

namespace glyphyard {

using leafmill::pdf::record_fields::ints;
using leafmill::pdf::record_fields::opt_real;
using leafmill::pdf::record_fields::records;
using leafmill::pdf::record_fields::texts;

const RecordType LineProof::TYPE{"LineProof", true, {"page", "line_id", "text", "ordinals", "bases"}};
const RecordType Fragment::TYPE{"Fragment", true, {"page", "line_id", "ordinals", "text", "certified", "reasons"}};
const RecordType Link::TYPE{"Link",
                            true,
                            {"page", "left", "right", "ordinals", "gap", "hull_gap", "events", "width_bound",
                             "height_bound", "word_spacing"}};
const RecordType CertificatePage::TYPE{
    "CertificatePage", true, {"page", "digest", "evidence_digest", "proofs", "fragments", "links"}};

std::vector<GraphValue> LineProof::fields() const { return {page, line_id, text, ints(ordinals), texts(bases)}; }
// The ordinals come before the text here, the other way round from LineProof.
std::vector<GraphValue> Fragment::fields() const {
    return {page, line_id, ints(ordinals), text, certified, texts(reasons)};
}
// The fixed pair of ordinals becomes a two-element tuple, while events, of any length, goes
// through ints().
std::vector<GraphValue> Link::fields() const {
    return {page,
            left,
            right,
            leafmill::make_tuple({ordinals[0], ordinals[1]}),
            gap,
            opt_real(hull_gap),
            ints(events),
            width_bound,
            height_bound,
            opt_real(word_spacing)};
}
std::vector<GraphValue> CertificatePage::fields() const {
    return {page, digest, evidence_digest, records(proofs), records(fragments), records(links)};
}

}  // namespace glyphyard
