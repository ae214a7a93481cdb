/*
 * Decides whether record graphs are deeply immutable and whether a projection conserves its
 * source, and keeps the verdicts for the life of the process. The registries and shape tables are
 * function-local statics, so each is built at its first use and every caller then gets the same
 * object. Validating a projection asks the ledger registry first and checks the ledger only when
 * that gives no usable verdict. Remembering a projection writes to the same registry with no
 * check, so it must be called just for a projection built from that very source.
 */
#include "app/leafmill/v11/verification.h"

#include <stdexcept>

namespace leafmill::v11 {

namespace {

ValidatedObjects& ledger_verdicts() {
    static ValidatedObjects registry;
    return registry;
}

ValidatedObjects& source_frozen() {
    static ValidatedObjects registry;
    return registry;
}

Shapes united(const Shapes& first, const Shapes& second) {
    Shapes out = second;
    for (const auto& [type, reader] : first) out[type] = reader;  // `first` wins where both read a type
    return out;
}

// Identity of a part that lives inside the source object itself: compared by
// address only, never followed, and it does not keep the source alive.
ObjectRef member_of(const void* member) { return ObjectRef(ObjectRef(), member); }

// Lookup and recording both take their partners from here, so that a verdict is tied to the same
// inventory and context each time.
std::vector<ObjectRef> projection_partners(const PreparedSource& source) {
    return {source.inventory, source.context};
}

}  // namespace

const Shapes& LEDGER_SHAPES() {
    static const Shapes shapes = frozen_shapes({
        shape_of<SourceSpan>(),
        shape_of<SourceText>(),
        shape_of<SourceInventory>(),
        shape_of<SourceRange>(),
        shape_of<LedgerEntry>(),
        shape_of<RecognizedBlock>(),
        shape_of<ViewPart>(),
        shape_of<UnitView>(),
        shape_of<Withdrawal>(),
        shape_of<Projection>(),
        shape_of<Violation>(),
    });
    return shapes;
}

const Shapes& FACT_SHAPES() {
    static const Shapes shapes = united(pdf_ir_shapes(), frozen_shapes({shape_of<PdfSourceSegment>()}));
    return shapes;
}

bool immutable_facts(const GraphValue& value, const std::vector<const Shapes*>& extra) {
    // Works on a copy because the entries of `extra` go in per call and must not leak into the
    // shared fact table. A reader from `extra` replaces the fact reader of the same type, and a
    // later table replaces an earlier one.
    Shapes table = FACT_SHAPES();
    for (const Shapes* shapes : extra)
        for (const auto& [type, reader] : *shapes) table[type] = reader;
    return deeply_frozen(value, table, PDF_IR_LEAVES);
}

ValidatedObjects& candidate_verdicts() {
    static ValidatedObjects registry;
    return registry;
}

ValidatedObjects& roster_verdicts() {
    static ValidatedObjects registry;
    return registry;
}

bool immutable_source(const std::shared_ptr<const PreparedSource>& source) {
    ObjectRef document = std::visit([](const auto& d) -> ObjectRef { return d; }, source->document);
    std::vector<ObjectRef> parts{document,
                                 member_of(&source->units),
                                 member_of(&source->profile),
                                 source->inventory,
                                 source->context,
                                 member_of(&source->nomination),
                                 source->mixed};
    // Recording comes before the query; the immutability check itself sits in the callback passed
    // to holds.
    source_frozen().record(source, parts);
    return source_frozen().holds(
        source,
        [&] {
            // The units, profile, context and evidence are value records of
            // this const source. The document model and the inventory are
            // shared graphs: their exact record types must all be readable.
            std::vector<GraphValue> graphs;
            // A null PDF pointer, another kind of document and an absent inventory add nothing, so
            // the checked tuple can be empty.
            if (const auto* pdf = std::get_if<PdfDocumentPtr>(&source->document); pdf && *pdf)
                graphs.emplace_back(*pdf);
            if (source->inventory) graphs.emplace_back(source->inventory);
            return immutable_facts(make_tuple(std::move(graphs)), {&LEDGER_SHAPES()});
        },
        parts);
}

void validate_projection(const PreparedSource& source, const std::shared_ptr<const Projection>& projection) {
    auto partners = projection_partners(source);
    bool known = ledger_verdicts().holds(
        projection,
        [&] {
            Shapes table = united(FACT_SHAPES(), LEDGER_SHAPES());
            std::vector<GraphValue> triple{GraphValue(projection)};
            if (source.inventory) triple.emplace_back(source.inventory);
            return deeply_frozen(make_tuple(std::move(triple)), table);
        },
        partners);
    if (known) return;
    if (!validate_ledger(*source.inventory, projection->blocks, projection->ledger).empty())
        throw std::invalid_argument("recognition violates source conservation");
    // Reached only when the ledger check found no violation: a failing projection throws first,
    // stays off the record and is checked again on the next call.
    ledger_verdicts().record(projection, std::move(partners));
}

void remember_projection(const PreparedSource& source, const std::shared_ptr<const Projection>& projection) {
    ledger_verdicts().record(projection, projection_partners(source));
}

}  // namespace leafmill::v11
