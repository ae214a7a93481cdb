#pragma once
// The model of one presentation after reading: pages in slide-list order,
// their text frames, paragraphs and runs with their locations in the slide
// XML, the slide size and the reader's diagnostics. Records are values: their
// fields are const once built, they compare and hash by value, and they
// check nothing themselves (the reader guarantees what they hold).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace leafmill::ppt {

struct Diagnostic {
    const std::string code;
    const std::string message;
    const std::optional<std::int64_t> page = std::nullopt;  // absent: about the whole presentation

    bool operator==(const Diagnostic&) const = default;
};

struct PptRun {
    const std::string text;  // a line break is a run of "\n"
    const std::string path;  // location of the run, field or break element in its slide part

    bool operator==(const PptRun&) const = default;
};

struct PptParagraph {
    const std::string text;  // the run texts joined without separator
    const std::vector<PptRun> runs;

    bool operator==(const PptParagraph&) const = default;
};

struct PptTextFrame {
    const std::string path;  // location of the text body element
    const std::vector<PptParagraph> paragraphs;

    bool operator==(const PptTextFrame&) const = default;
};

struct PptPage {
    const std::int64_t number;  // 1-based position in the slide list
    const std::string native_id;
    const std::string part;  // slide part name, no leading "/"
    const bool hidden;
    const std::vector<PptTextFrame> frames;

    bool operator==(const PptPage&) const = default;
};

struct PptDocumentIR {
    const std::string basename;
    const std::int64_t byte_length;
    const std::int64_t width_emu;
    const std::int64_t height_emu;
    const std::vector<PptPage> pages;
    const std::vector<Diagnostic> diagnostics;
    const std::string ir_version = "0";
    const std::string parser = "zyl-presentationml/0.1.0";
    const std::string fidelity_profile = "ppt-neutral-v0";

    bool operator==(const PptDocumentIR&) const = default;
};

std::size_t hash_value(const Diagnostic& d);
std::size_t hash_value(const PptRun& r);
std::size_t hash_value(const PptParagraph& p);
std::size_t hash_value(const PptTextFrame& f);
std::size_t hash_value(const PptPage& p);
std::size_t hash_value(const PptDocumentIR& d);

}  // namespace leafmill::ppt

template <>
struct std::hash<leafmill::ppt::Diagnostic> {
    std::size_t operator()(const leafmill::ppt::Diagnostic& v) const { return leafmill::ppt::hash_value(v); }
};
template <>
struct std::hash<leafmill::ppt::PptRun> {
    std::size_t operator()(const leafmill::ppt::PptRun& v) const { return leafmill::ppt::hash_value(v); }
};
template <>
struct std::hash<leafmill::ppt::PptParagraph> {
    std::size_t operator()(const leafmill::ppt::PptParagraph& v) const { return leafmill::ppt::hash_value(v); }
};
template <>
struct std::hash<leafmill::ppt::PptTextFrame> {
    std::size_t operator()(const leafmill::ppt::PptTextFrame& v) const { return leafmill::ppt::hash_value(v); }
};
template <>
struct std::hash<leafmill::ppt::PptPage> {
    std::size_t operator()(const leafmill::ppt::PptPage& v) const { return leafmill::ppt::hash_value(v); }
};
template <>
struct std::hash<leafmill::ppt::PptDocumentIR> {
    std::size_t operator()(const leafmill::ppt::PptDocumentIR& v) const { return leafmill::ppt::hash_value(v); }
};
