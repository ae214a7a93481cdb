/*
 * Pulls a part through libxml2's streaming reader and builds the owned element tree from its
 * events. read_xml keeps a stack of raw pointers to the open elements: a start pushes, an end
 * pops, and text and similar nodes are appended to the top one. read_piece feeds the parser from
 * the caller's hook and parks a thrown exception in ReadContext, which sits on read_xml's stack
 * and so outlives the reader. After the loop the reader is freed, then a parked failure is
 * rethrown, and only then is the parse result judged.
 */
#include "app/leafmill/docx/xml_reader.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

namespace leafmill::docx {

namespace {

void no_xml_errors(void*, xmlErrorPtr) {}

struct ReadContext {
    const XmlReadHooks* hooks;
    std::size_t piece_bytes;
    std::exception_ptr failure;
};

// Exceptions must not cross libxml2's C frames: keep the first one and
// report an I/O error, which ends the parse.
int read_piece(void* ctx, char* buffer, int len) {
    auto* c = static_cast<ReadContext*>(ctx);
    try {
        if (c->hooks->before_piece) c->hooks->before_piece();
        // The request is bounded by both libxml2's buffer and the caller's piece size. The hook
        // must not return more than it was asked for, since the whole piece is copied into the
        // buffer.
        const std::string piece = c->hooks->read(std::min<std::size_t>(static_cast<std::size_t>(len), c->piece_bytes));
        std::copy(piece.begin(), piece.end(), buffer);
        return static_cast<int>(piece.size());
    } catch (...) {
        c->failure = std::current_exception();
    }
    return -1;
}

int close_piece(void*) { return 0; }

struct ReaderDeleter {
    void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
};

std::string to_str(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

}  // namespace

XmlDocument read_xml(const XmlReadHooks& hooks, std::size_t piece_bytes) {
    ReadContext ctx{&hooks, std::max<std::size_t>(piece_bytes, 1), nullptr};
    const int options = XML_PARSE_NONET;  // no entity substitution, no DTD load, no recovery, no huge mode
    std::unique_ptr<xmlTextReader, ReaderDeleter> reader(
        xmlReaderForIO(read_piece, close_piece, &ctx, nullptr, nullptr, options));
    if (!reader) throw XmlSyntaxError("XML parser unavailable");
    xmlTextReaderSetStructuredErrorHandler(reader.get(), no_xml_errors, nullptr);

    XmlDocument doc;
    std::vector<XmlElement*> stack;
    std::int64_t count = 0;
    int rc = 0;
    while ((rc = xmlTextReaderRead(reader.get())) == 1) {
        const int type = xmlTextReaderNodeType(reader.get());
        XmlElement* current = stack.empty() ? nullptr : stack.back();
        switch (type) {
        case XML_READER_TYPE_ELEMENT: {
            auto element = std::make_unique<XmlElement>();
            element->ns = to_str(xmlTextReaderConstNamespaceUri(reader.get()));
            element->local = to_str(xmlTextReaderConstLocalName(reader.get()));
            element->prefix = to_str(xmlTextReaderConstPrefix(reader.get()));
            element->tag = element->ns.empty() ? element->local : "{" + element->ns + "}" + element->local;
            element->parent = current;
            // Must be asked before the attribute walk: once the reader stands on an attribute, it
            // no longer answers for the element.
            const bool empty = xmlTextReaderIsEmptyElement(reader.get()) == 1;
            while (xmlTextReaderMoveToNextAttribute(reader.get()) == 1) {
                // The reader lists xmlns declarations among the attributes; they are left out
                // because names here already carry their resolved namespace.
                if (xmlTextReaderIsNamespaceDecl(reader.get()) == 1) continue;
                element->attributes.push_back({to_str(xmlTextReaderConstNamespaceUri(reader.get())),
                                               to_str(xmlTextReaderConstLocalName(reader.get())),
                                               to_str(xmlTextReaderConstValue(reader.get()))});
            }
            xmlTextReaderMoveToElement(reader.get());
            ++count;
            // Taken before ownership moves into the tree. The element itself stays put on the heap
            // when a children vector grows, so the pointer remains valid.
            XmlElement* raw = element.get();
            if (current) {
                current->children.push_back({XmlNodeKind::Element, std::move(element), {}});
            } else {
                doc.root = std::move(element);
            }
            // An empty element is pushed too, so that the hook sees its true depth, and popped at
            // once because no end event follows it. For <a><b/></a> the hook gets (1, 1) and then
            // (2, 2).
            stack.push_back(raw);
            if (hooks.on_element) hooks.on_element(count, static_cast<std::int64_t>(stack.size()));
            if (empty) stack.pop_back();
            break;
        }
        case XML_READER_TYPE_END_ELEMENT:
            if (!stack.empty()) stack.pop_back();
            break;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
            // Outside the root there is no current element, so such nodes are dropped.
            if (current) current->children.push_back({XmlNodeKind::Text, nullptr, to_str(xmlTextReaderConstValue(reader.get()))});
            break;
        case XML_READER_TYPE_COMMENT:
            if (current) current->children.push_back({XmlNodeKind::Comment, nullptr, to_str(xmlTextReaderConstValue(reader.get()))});
            break;
        case XML_READER_TYPE_PROCESSING_INSTRUCTION:
            if (current) current->children.push_back({XmlNodeKind::ProcessingInstruction, nullptr, {}});
            break;
        case XML_READER_TYPE_ENTITY_REFERENCE:
            if (current) current->children.push_back({XmlNodeKind::EntityReference, nullptr, to_str(xmlTextReaderConstName(reader.get()))});
            break;
        case XML_READER_TYPE_DOCUMENT_TYPE:
            doc.has_doctype = true;
            if (hooks.on_doctype) hooks.on_doctype();
            break;
        default:
            break;
        }
    }
    reader.reset();
    // Comes before the rc test: a failed read also ends the loop with an error code and would
    // otherwise be reported as malformed XML.
    if (ctx.failure) std::rethrow_exception(ctx.failure);
    if (rc != 0 || !doc.root) throw XmlSyntaxError("XML is malformed or exceeds the XML parser's safeguards");
    return doc;
}

}  // namespace leafmill::docx
