// The PDF extraction worker program, started by the isolated parse with the
// worker directory as its one argument and the start signal on standard
// input.
#include "app/glyphyard/adapter.h"
#include "app/glyphyard/certificate_ipc.h"
#include "app/leafmill/pdf/mupdf_worker.h"

int main(int argc, char** argv) {
    glyphyard::install_pdf_services();
    glyphyard::adapter::register_extraction_engine();
    return leafmill::pdf::pdf_worker_main(argc, argv);
}
