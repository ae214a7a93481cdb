#pragma once
// Verdicts between stages: which record graphs are deeply immutable, and
// whether a projection conserves the source it was recognised from. Checked
// objects are remembered by identity, with the partner objects they were
// checked against, so that a verdict once reached is not computed again.
#include "app/leafmill/source_provenance.h"
#include "app/leafmill/v11/ledger.h"
#include "app/leafmill/v11/source.h"

#include <memory>
#include <vector>

namespace leafmill::v11 {

// Readers of the conservation-ledger records.
const Shapes& LEDGER_SHAPES();
// Readers of the fact records that expose their fields as a record graph:
// the PDF document model with its locators and the addressed source segments.
const Shapes& FACT_SHAPES();

// True when every object reachable from `value` is a fact leaf (the plain
// scalars and diagnostic codes), an immutable sequence, or a record whose
// exact type has a reader in the fact shapes or in one of `extra`.
bool immutable_facts(const GraphValue& value, const std::vector<const Shapes*>& extra = {});

// Registries that candidate and roster validation record their verdicts in;
// the same object on every call.
ValidatedObjects& candidate_verdicts();
ValidatedObjects& roster_verdicts();

// Whether the parts of the source are deeply immutable; computed once per
// source object and parts, then remembered.
bool immutable_source(const std::shared_ptr<const PreparedSource>& source);

// Accepts a projection already on record for this source's inventory and
// context whose graph is deeply immutable; otherwise checks conservation
// ("recognition violates source conservation") and records it when it holds.
void validate_projection(const PreparedSource& source, const std::shared_ptr<const Projection>& projection);

// Puts a projection just built from this source on record, unchecked.
void remember_projection(const PreparedSource& source, const std::shared_ptr<const Projection>& projection);

}  // namespace leafmill::v11
