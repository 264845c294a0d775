#ifndef ZARN_SIMPLEXMLPARSER_H
#define ZARN_SIMPLEXMLPARSER_H

#include <zarn/detail/export.h>

#include <cstddef>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// A flat reader for the library's small XML files (field dictionary, level 2
// sort rules).  It builds no tree and pairs no tags: every tag, closing tags
// included, comes back as one element with its attributes and the text that
// follows it up to the next '<'; the caller gives the sequence its meaning.
// Nothing is decoded (entities stay as written); a declaration or comment
// comes back as an element whose name starts with '?' or '!'.  Lines that are
// empty or start with '#' are skipped, also inside a tag or a text.  Malformed
// input never fails: a tag left open at the end is dropped.
//
// Neither class takes a lock; one parser is used by one thread at a time.
namespace WOX {

struct ZARN_API SimpleXMLElement {
    std::string name;  // first word inside the brackets; "/x" for a closing tag
    std::string text;  // characters after '>' up to the next '<', lines joined without separator
    std::vector<std::pair<std::string, std::string>> attributes;  // in document order

    void clear();
    // Value of the first attribute named exactly attr_name, or null.  Valid
    // until the element is cleared or refilled.
    const std::string* find_attribute(const char* attr_name) const;
    // Appends the name=value pairs found in the NUL-terminated text e.  Values
    // may be double-quoted, single-quoted or bare (ending at white space).
    void load_attributes(const char* e);
};

// "<name a="v" ...>\n" followed by the text; no closing tag.
ZARN_API std::ostream& operator<<(std::ostream& os, const SimpleXMLElement& elem);

// Owns its input stream; reopening or destroying the parser frees it.
class ZARN_API SimpleXMLParser {
public:
    SimpleXMLParser();
    ~SimpleXMLParser();
    SimpleXMLParser(const SimpleXMLParser&) = delete;
    SimpleXMLParser& operator=(const SimpleXMLParser&) = delete;

    // Each open drops the previous input and starts over; 0 on success, -1
    // when the source could not be opened.  A failed open leaves the parser
    // with no input at all, so nothing of an earlier source comes back.
    int open(const char* filename);
    int open_string(const std::string& input);
    // Exactly input_size bytes of input (no terminator needed).
    int open_c_str(const char* input, size_t input_size);

    // Rewinds the scanning state over the current stream; -1 when there is no
    // stream or it has failed.
    int init();

    // Fills elem with the next tag; false at the end of the input (elem is
    // then empty).  An element is returned once the '<' of the following tag,
    // or the end of the input, has been seen.  A read error ends the input;
    // an allocation failure throws std::bad_alloc.
    bool get_next_element(SimpleXMLElement& elem);

private:
    enum ParseState { LOOK_FOR_START_TAG = 1, LOOK_FOR_END_TAG, LOOK_FOR_TEXT, AT_END };

    int take_stream(std::unique_ptr<std::istream> stream);
    bool read_line();
    void finish_element(SimpleXMLElement& elem);

    std::unique_ptr<std::istream> infile;
    std::string line;     // the current input line, of any length
    std::string element;  // tag text collected so far, between '<' and '>'
    ParseState parse_state;
    size_t r_pos;  // reading position in line; line.size() when the next line is due
};

}  // namespace WOX

#endif
