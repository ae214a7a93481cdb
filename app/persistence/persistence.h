#pragma once
// The storage layer's public names in one include: the storage layout
// (storage names and path operations) and the per-script manifest. Users of
// the catalogue database path, the legacy scripts folders and the legacy
// draft path include storage_paths.h directly.
#include "app/persistence/script_store_manifest.h"
#include "app/persistence/storage_paths.h"
