#pragma once
// Tests that parse a file LibreOffice writes through the real PDF worker: the
// import engine set up for the worker, and a suite fixture that converts its
// scene once.
#include <gtest/gtest.h>

#include <string>

#include "app/glyphyard/certificate_ipc.h"
#include "app/glyphyard/native_loader.h"
#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/pdf/mupdf_process.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"

namespace glyphyard::testing {

// The services the parse retains, the native backend folder and the worker
// program; a fatal failure when the backend folder is missing.
inline void use_real_worker() {
    install_pdf_services();
    const auto backend = native_loader::backend_root();
    ASSERT_FALSE(backend.empty()) << "the adapter tests' backend folder is not set up";
    leafmill::set_backend_root(backend);
    leafmill::pdf::set_pdf_worker_program(PDF_WORKER);
}

// A suite over the PDF that LibreOffice writes from `Scene()`, converted once
// for the suite; each test is skipped when there is none. Suites of one
// scene share the slot, each filling it for its own run only.
template <std::string (*Scene)()>
class ConvertedScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        converted = new leafmill::testing::LibreOfficePdf(leafmill::testing::libreoffice_pdf_of(Scene()));
    }
    static void TearDownTestSuite() {
        delete converted;
        converted = nullptr;
    }
    void SetUp() override {
        if (converted->pdf.empty()) GTEST_SKIP() << converted->error;
        use_real_worker();
    }
    inline static leafmill::testing::LibreOfficePdf* converted = nullptr;
};

// Thirty French speeches of three speakers out of a fixed cycle, each ending
// in its Chinese translation.
inline std::string french_chinese_scene() {
    const char* speakers[] = {"MARIE", "JEAN", "HÉLÈNE"};
    const char* french[] = {"J'attends au bord de la rivière depuis ce matin", "Les bateaux sont encore en retard",
                            "Alors marchons jusqu'au moulin avant la pluie", "Personne ne m'a dit que le pont était tombé",
                            "Apporte la lanterne et le vieux manteau bleu"};
    const char* chinese[] = {"我从早上就在河边等着。", "船又晚了。", "那我们趁下雨前走到磨坊去。",
                             "没有人告诉我桥塌了。", "把灯笼和那件旧蓝外套拿来。"};
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += std::string(speakers[(i % 7 == 3 ? i + 1 : i) % 3]) + ": " + french[i % 5] + ", tour " +
                std::to_string(i) + ". " + chinese[i % 5] + "\n";
    return text;
}

// Thirty-six English speeches of three speakers.
inline std::string english_play() {
    const char* speakers[] = {"MARIA", "JOHN", "ELENA"};
    const char* speeches[] = {"I have waited by the river since the morning",
                              "The boats were late again, the fog was thick",
                              "Then we shall walk to the mill before it rains",
                              "Nobody told me the bridge had fallen down",
                              "Bring the lantern and the old blue coat"};
    std::string text;
    // Speakers out of a fixed cycle, which would read as key/value records.
    for (int i = 0; i < 36; ++i)
        text += std::string(speakers[(i % 7 == 3 ? i + 1 : i) % 3]) + ": " + speeches[i % 5] + ", turn " +
                std::to_string(i) + ".\n";
    return text;
}

}  // namespace glyphyard::testing
