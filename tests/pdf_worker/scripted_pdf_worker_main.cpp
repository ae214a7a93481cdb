// The worker program of the isolated-parse tests: the real worker main over
// the scripted extraction engine in place of the interpreter adapter.
#include "app/glyphyard/certificate_ipc.h"
#include "app/leafmill/pdf/mupdf_worker.h"
#include "tests/app/glyphyard/scripted_engine.h"

int main(int argc, char** argv) {
    glyphyard::install_pdf_services();
    leafmill::pdf::register_pdf_extraction_engine(glyphyard::testing::scripted_engine());
    if (argc > 1) glyphyard::testing::worker_directory() = argv[1];
    return leafmill::pdf::pdf_worker_main(argc, argv);
}
