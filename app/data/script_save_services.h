#pragma once
// Wires the script file format and the data layer into the save pipeline.
// GUI thread only: the coordinator is created there if it does not exist.

namespace tarvo::data {

// The reader's load-time identity writes go to the process-wide coordinator.
void install_load_migration_writer();
// That writer, plus the save worker's serialiser, content signature, last
// history signature and signature shadow log. Call once at start-up.
void install_script_save_services();

}  // namespace tarvo::data
