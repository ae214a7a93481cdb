#pragma once
// An in-process stand-in for the native observation library's four
// functions: it hands the callback a scripted list of records per page call
// and answers a scripted status and error text. Not a copy of the library:
// it observes nothing.
#include "app/leafmill/pdf/mupdf_native.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace leafmill::pdf {
namespace {

// ---- the stand-in library: a script of records, a status and an error text ----

struct Script {
    std::vector<Observation> records;
    // Records of the page calls after the first, one list per call; when
    // given, call k (from 0) reports pages[k] instead of `records`.
    std::vector<std::vector<Observation>> pages;
    int calls = 0;
    std::vector<bool> null_record;  // per record: hand a null pointer instead
    int status = 0;
    std::string error;
    std::vector<int> answers;  // what the callback answered, per record
    void* document = nullptr;
    void* page = nullptr;
    std::array<float, 6> matrix{};
    int abi = 4;
    const char* version = "1.28.2";
    int size = static_cast<int>(sizeof(Observation));
};
Script* script = nullptr;

const char* fake_version() { return script->version; }
int fake_abi() { return script->abi; }
int fake_size() { return script->size; }
int fake_extract(void* document, void* page, const float* matrix, ObservationCallback callback, void* user,
                            char* error, int error_size) {
    script->document = document;
    script->page = page;
    std::memcpy(script->matrix.data(), matrix, sizeof(float) * 6);
    auto& records = script->pages.empty() ? script->records : script->pages.at(static_cast<std::size_t>(script->calls));
    ++script->calls;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const bool null = i < script->null_record.size() && script->null_record[i];
        script->answers.push_back(callback(null ? nullptr : &records[i], user));
    }
    std::strncpy(error, script->error.c_str(), static_cast<std::size_t>(error_size));
    return script->status;
}

NativeLibrary fake_library() { return {fake_version, fake_abi, fake_size, fake_extract}; }
std::pair<std::string, std::string> right_versions() { return {"1.28.2", "1.28.2"}; }

const char FONT_RESOURCE[] = "F1";
const char FONT_NAME[] = "Helvetica";
const char CODES[] = "AB";

Observation glyph_record(int ordinal) {
    Observation r{};
    r.kind = 0;
    r.ordinal = ordinal;
    r.show = 2;
    r.operand = 1;
    r.start = 0;
    r.end = 1;
    r.encoded = CODES;
    r.code = 65;
    r.count = 1;
    r.unicode[0] = 'A';
    r.depth = 1;
    r.invocation[0] = 7;
    r.font_depth = 0;
    r.font_path[0] = 3;
    r.font_resource = FONT_RESOURCE;
    r.font_name = FONT_NAME;
    r.size = 12.5f;
    const float m[6] = {12, 0, 0, 12, 72.25f, 700};
    std::memcpy(r.matrix, m, sizeof m);
    const float box[4] = {72.25f, 697, 80, 709};
    std::memcpy(r.bbox, box, sizeof box);
    r.style_bold = -1;
    r.style_italic = -1;
    r.style_basis = 0;
    return r;
}

Observation image_record() {
    Observation r{};
    r.kind = 1;
    r.width = 640;
    r.height = 480;
    r.image_object = 12;
    r.depth = 2;
    r.invocation[0] = 1;
    r.invocation[1] = 4;
    const float box[4] = {0, 0, 100, 50};
    std::memcpy(r.bbox, box, sizeof box);
    return r;
}

}  // namespace
}  // namespace leafmill::pdf
