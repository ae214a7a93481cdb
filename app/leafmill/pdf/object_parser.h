#pragma once
// Our small PDF object parser: an in-memory byte reader with an overridable
// `read`, a tokeniser, a stack parser that hands every batch of completed
// objects to an overridable `push`, the file-level object parser (references,
// streams) and the content-stream parser. The document (cross-reference
// sections, object lookup) lives in pdf_document.
//
// Nothing here is thread-safe: one parser belongs to one parse.
#include "app/leafmill/pdf/pdf_objects.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::pdf {

// ---- parser logs ----
// The parser logs through named loggers under PARSER_LOG_PACKAGE and a dot.
// Each logger runs its filters in order; a filter answering false drops the
// record. Filters are attached at start-up, before parses run in threads.
inline constexpr const char* PARSER_LOG_PACKAGE = "pdfobjects";
enum LogLevel : int { LOG_DEBUG = 10, LOG_INFO = 20, LOG_WARNING = 30, LOG_ERROR = 40, LOG_CRITICAL = 50 };

struct LogRecord {
    int level;
    std::string_view logger;
    std::string_view message;
};

class LogFilter {
public:
    virtual ~LogFilter() = default;
    virtual bool filter(const LogRecord& record) = 0;
};

class ParserLogger {
public:
    explicit ParserLogger(std::string name) : _name(std::move(name)) {}
    const std::string& name() const { return _name; }
    void add_filter(std::shared_ptr<LogFilter> filter) { _filters.push_back(std::move(filter)); }
    const std::vector<std::shared_ptr<LogFilter>>& filters() const { return _filters; }
    // Runs the filters, then writes the record to the engine's log.
    void log(int level, std::string_view message);
    void warning(std::string_view message) { log(LOG_WARNING, message); }
    void debug(std::string_view message) { log(LOG_DEBUG, message); }

private:
    std::string _name;
    std::vector<std::shared_ptr<LogFilter>> _filters;
};

// The logger of that name, registered on first use; never freed.
ParserLogger& parser_logger(const std::string& name);
// The registered loggers, in the order of registration.
std::vector<std::pair<std::string, ParserLogger*>> parser_logger_snapshot();
// Registers the loggers of the parser's own modules.
void register_parser_loggers();

// ---- byte reader ----
// Reads from a byte string the caller keeps alive for the reader's life.
class ByteReader {
public:
    explicit ByteReader(std::string_view data) : _data(data) {}
    virtual ~ByteReader() = default;
    // Up to `size` bytes from the position (all when negative), advancing it.
    virtual std::string read(std::int64_t size = -1);
    void seek(std::int64_t pos) { _pos = pos < 0 ? 0 : pos; }
    std::int64_t tell() const { return _pos; }
    std::int64_t size() const { return static_cast<std::int64_t>(_data.size()); }
    void close() { _closed = true; }
    bool closed() const { return _closed; }

private:
    std::string_view _data;
    std::int64_t _pos = 0;
    bool _closed = false;
};

using Positioned = std::pair<std::int64_t, Object>;

// Deepest nesting of arrays and dictionaries the stack parser builds; deeper
// input raises PdfNestingError (it would also exhaust the stack on release).
inline constexpr std::size_t MAX_CONTAINER_DEPTH = 256;

// ---- tokeniser and stack parser ----
class StackParser {
public:
    virtual ~StackParser() = default;
    // Next (position, token); raises PdfEndOfInput at the end.
    virtual Positioned nexttoken();
    // Next complete top-level (position, object); raises PdfEndOfInput.
    Positioned nextobject();
    // Receives each batch of completed objects, in order.
    virtual void push(std::vector<Positioned> batch);
    // Drops pending tokens, open containers and results.
    void reset();

protected:
    // Refills the buffer when it is used up; false at the end of input.
    virtual bool fillbuf() = 0;
    // Handles a keyword that is not structural.
    virtual void do_keyword(std::int64_t pos, const Keyword& token);
    // Moves what the top level holds to the results.
    virtual void flush();

    int peekc();
    int getc();
    std::int64_t position() const { return _bufpos + static_cast<std::int64_t>(_charpos); }
    std::vector<Positioned> pop(std::size_t n);

    std::string _buf;
    std::size_t _charpos = 0;
    std::int64_t _bufpos = 0;

    struct Frame {
        std::int64_t pos;
        char kind;  // 'a' array, 'd' dictionary, 'p' procedure
        std::vector<Positioned> stack;
    };
    std::vector<Positioned> _curstack;
    std::vector<Frame> _context;
    std::vector<Positioned> _results;
    std::size_t _next_result = 0;

private:
    Positioned next_object_or_end();
    Object read_literal_string();
    Object read_hex_string();
    Object read_name();
    Object read_regular(int first);
};

// A PostScript token reader over one byte buffer (CMap programs and the
// like): nexttoken() gives each token in turn and raises PdfEndOfInput at
// the end; tokenising errors are the stack parser's own.
class PsTokenReader final : public StackParser {
public:
    explicit PsTokenReader(std::string data) : _data(std::move(data)) {}

protected:
    bool fillbuf() override;

private:
    std::string _data;
    bool _loaded = false;
};

class Document;

// The file-level parser: reads through a ByteReader it owns, builds
// references and streams.
class ObjectParser : public StackParser {
public:
    explicit ObjectParser(std::unique_ptr<ByteReader> reader);
    ByteReader& reader() { return *_reader; }
    // Positions the parser at a file offset and drops pending tokens.
    void seek(std::int64_t pos);
    // The document resolves indirect stream lengths.
    void set_document(Document* document) { _document = document; }

protected:
    bool fillbuf() override;
    void do_keyword(std::int64_t pos, const Keyword& token) override;
    void flush() override;

private:
    void read_stream(std::int64_t pos);
    std::int64_t find_forward(std::string_view pattern, std::int64_t from);

    std::unique_ptr<ByteReader> _reader;
    Document* _document = nullptr;
    int _length_depth = 0;
};

// A content-stream parser over a list of streams, read one after the other.
// Building it loads the first stream and raises PdfEndOfInput when the list
// is empty.
class ContentParser : public StackParser {
public:
    explicit ContentParser(std::vector<StreamPtr> streams);

    // The next operand or operator; nothing once every stream is read.
    std::optional<Object> next_or_end();

protected:
    bool fillbuf() override;
    void do_keyword(std::int64_t pos, const Keyword& token) override;
    void flush() override;

private:
    bool load_next();
    std::vector<StreamPtr> _streams;
    std::size_t _next = 0;
    std::int64_t _inline_start = -1;
};

}  // namespace leafmill::pdf
