/*
 * Reads a stream line by line and cuts it into flat elements, each a tag with its attributes plus
 * the text up to the next '<'. The open functions all pass a stream to take_stream, which resets
 * the parser and drops the stream if init refuses it. get_next_element then steps through the
 * states over the buffered line, and finish_element splits the collected tag. Nesting is not
 * tracked: a closing tag such as </a> comes out as an element named "/a".
 */
#include <zarn/SimpleXMLParser.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace WOX {

namespace {

bool is_space(char c)
{
    // The cast matters: isspace is undefined for negative values other than EOF, which a plain
    // char above 127 can become.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

const char* skip_space(const char* p)
{
    while (*p && is_space(*p)) ++p;
    return p;
}

}  // namespace

void SimpleXMLElement::clear()
{
    name.clear();
    text.clear();
    attributes.clear();
}

const std::string* SimpleXMLElement::find_attribute(const char* attr_name) const
{
    for (const auto& attr : attributes)
        if (attr.first == attr_name) return &attr.second;
    return nullptr;
}

void SimpleXMLElement::load_attributes(const char* e)
{
    const char* p = e;
    while (*p) {
        p = skip_space(p);
        const char* eq = std::strchr(p, '=');
        // Whatever is left without a '=' is dropped, for example the '/' at the end of <a x="1"/>.
        if (!eq) return;
        const char* name_end = eq;
        while (name_end > p && is_space(name_end[-1])) --name_end;
        std::string attr_name(p, name_end);

        p = skip_space(eq + 1);
        std::string value;
        if (*p == '"' || *p == '\'') {
            const char quote = *p++;
            const char* close = std::strchr(p, quote);
            // Without a closing quote the value takes the rest of the tag, and p lands on the
            // terminator, which ends the loop.
            const char* value_end = close ? close : p + std::strlen(p);
            value.assign(p, value_end);
            p = close ? close + 1 : value_end;
        } else {
            const char* start = p;
            while (*p && !is_space(*p)) ++p;
            value.assign(start, p);
        }
        attributes.emplace_back(std::move(attr_name), std::move(value));
    }
}

std::ostream& operator<<(std::ostream& os, const SimpleXMLElement& elem)
{
    os << '<' << elem.name;
    for (const auto& attr : elem.attributes) os << ' ' << attr.first << "=\"" << attr.second << '"';
    return os << ">\n" << elem.text;
}

SimpleXMLParser::SimpleXMLParser() : parse_state(AT_END), r_pos(0) {}

SimpleXMLParser::~SimpleXMLParser() = default;

int SimpleXMLParser::open(const char* filename)
{
    if (!filename) return take_stream(nullptr);
    return take_stream(std::make_unique<std::ifstream>(filename));
}

int SimpleXMLParser::open_string(const std::string& input)
{
    return take_stream(std::make_unique<std::istringstream>(input));
}

int SimpleXMLParser::open_c_str(const char* input, size_t input_size)
{
    // A null input is accepted with size zero and then reads as an empty document; with any other
    // size it is refused.
    if (!input && input_size != 0) return take_stream(nullptr);
    return take_stream(std::make_unique<std::istringstream>(std::string(input ? input : "", input_size)));
}

int SimpleXMLParser::take_stream(std::unique_ptr<std::istream> stream)
{
    // A stream swallows an allocation failure while it reads a line and
    // merely fails, which would pass for the end of the input: let it out.
    if (stream) stream->exceptions(std::ios_base::badbit);
    infile = std::move(stream);
    element.clear();
    line.clear();
    r_pos = 0;
    parse_state = AT_END;
    if (init() != 0) {
        infile.reset();
        return -1;
    }
    return 0;
}

int SimpleXMLParser::init()
{
    // A file that could not be opened has its fail bit set and is refused here.
    if (!infile || infile->fail()) return -1;
    element.clear();
    line.clear();
    r_pos = 0;
    parse_state = LOOK_FOR_START_TAG;
    return 0;
}

bool SimpleXMLParser::read_line()
{
    try {
        // Blank lines and lines starting with '#' are skipped in every state, so also inside a tag
        // or its text. getline removes the newline, hence text spread over lines is joined without
        // a separator.
        while (std::getline(*infile, line))
            if (!line.empty() && line[0] != '#') {
                r_pos = 0;
                return true;
            }
    } catch (const std::ios_base::failure&) {
        // A read error ends the input like its end does.
    }
    line.clear();
    r_pos = 0;
    return false;
}

void SimpleXMLParser::finish_element(SimpleXMLElement& elem)
{
    size_t begin = 0;
    while (begin < element.size() && is_space(element[begin])) ++begin;
    size_t end = begin;
    while (end < element.size() && !is_space(element[end])) ++end;
    // For the collected tag a x="1" the name is a, and the rest from the space on goes to
    // load_attributes.
    elem.name.assign(element, begin, end - begin);
    elem.load_attributes(element.c_str() + end);
    element.clear();
}

bool SimpleXMLParser::get_next_element(SimpleXMLElement& elem)
{
    elem.clear();
    // Once the input has ended, each further call returns false with elem empty until a new input
    // is opened.
    if (!infile || parse_state != LOOK_FOR_START_TAG) return false;
    for (;;) {
        // A new line is read only when the old one is used up, as one line can hold several
        // elements. In <a>1<b>2 the first call returns a with text 1 and leaves r_pos at 4, on the
        // second '<'; the next call resumes there.
        if (r_pos >= line.size() && !read_line()) {
            // The last element's text may run to the end of the input; a tag
            // still open is dropped.
            const bool pending = parse_state == LOOK_FOR_TEXT;
            parse_state = AT_END;
            if (pending) finish_element(elem);
            return pending;
        }
        switch (parse_state) {
        case LOOK_FOR_START_TAG: {
            const size_t lt = line.find('<', r_pos);
            if (lt == std::string::npos) {
                r_pos = line.size();
            } else {
                parse_state = LOOK_FOR_END_TAG;
                r_pos = lt + 1;
            }
            break;
        }
        case LOOK_FOR_END_TAG: {
            // A tag broken over lines is joined as if the line break were absent.
            const size_t gt = line.find('>', r_pos);
            // The first '>' closes the tag, even one inside a quoted attribute value.
            const size_t stop = gt == std::string::npos ? line.size() : gt;
            element.append(line, r_pos, stop - r_pos);
            if (gt != std::string::npos) parse_state = LOOK_FOR_TEXT;
            r_pos = gt == std::string::npos ? line.size() : gt + 1;
            break;
        }
        case LOOK_FOR_TEXT: {
            const size_t lt = line.find('<', r_pos);
            const size_t stop = lt == std::string::npos ? line.size() : lt;
            elem.text.append(line, r_pos, stop - r_pos);
            r_pos = stop;  // a '<' found starts the next element
            if (lt != std::string::npos) {
                finish_element(elem);
                parse_state = LOOK_FOR_START_TAG;
                return true;
            }
            break;
        }
        case AT_END:
            return false;
        }
    }
}

}  // namespace WOX
