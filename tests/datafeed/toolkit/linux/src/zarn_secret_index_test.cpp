#include <zarn/private/secret_forms.h>
#include <zarn/private/secret_index.h>
#include <zarn/private/secret_registry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace WOX;

namespace {

typedef std::vector<std::string> Texts;

const unsigned char* bytes_of(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// What a search for each text alone marks in a line.
std::vector<char> naive_marks(const Texts& texts, const std::string& line)
{
    std::vector<char> marks(line.size(), 0);
    for (const std::string& text : texts) {
        if (text.size() < secret_forms::kMinPiece) continue;
        for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + 1))
            std::fill(marks.begin() + static_cast<std::ptrdiff_t>(at),
                      marks.begin() + static_cast<std::ptrdiff_t>(at + text.size()), 1);
    }
    return marks;
}

std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        }
    }
    return out;
}

::testing::AssertionResult marks_as_naive(const SecretIndex& index, const Texts& texts,
                                          const std::string& line)
{
    std::vector<char> marks;
    const bool found = index.mark(bytes_of(line), line.size(), marks);
    if (marks.empty()) marks.assign(line.size(), 0);
    const std::vector<char> expected = naive_marks(texts, line);
    const bool expected_found = std::find(expected.begin(), expected.end(), 1) != expected.end();
    if (found == expected_found && marks == expected) return ::testing::AssertionSuccess();
    std::string got;
    std::string want;
    for (size_t i = 0; i < line.size(); ++i) {
        got += marks[i] ? '^' : '.';
        want += expected[i] ? '^' : '.';
    }
    return ::testing::AssertionFailure()
           << "line " << escaped(line) << "\n got  " << got << " (found " << found << ")\n want " << want;
}

// Random texts and lines over a few bytes, so that texts share long
// prefixes, hold one another and overlap in lines.
class Maker {
public:
    Maker(unsigned seed, std::string alphabet) : m_random(seed), m_alphabet(std::move(alphabet)) {}

    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_random); }
    std::string some(size_t size)
    {
        std::string text;
        while (text.size() < size) text += m_alphabet[below(m_alphabet.size())];
        return text;
    }
    // A text of the set's pattern: the shared prefix and a short tail, a
    // piece of a text held (nested in it), or a short one of its own.
    std::string text_like(const std::string& shared, const Texts& held)
    {
        const size_t kind = below(4);
        const std::string& of = held.empty() ? shared : held[below(held.size())];
        if (kind == 0 && !of.empty()) {
            const size_t begin = below(of.size());
            return of.substr(begin, 1 + below(of.size() - begin));
        }
        if (kind == 1) return some(below(10));
        return shared + some(below(8));
    }
    // A line of texts held, their heads and tails, the shared prefix and
    // random bytes, back to back.
    std::string line_of(const std::string& shared, const Texts& held)
    {
        std::string line;
        for (size_t pieces = below(6); pieces > 0; --pieces) {
            const std::string& text = held.empty() ? shared : held[below(held.size())];
            switch (below(5)) {
            case 0: line += text; break;
            case 1: line += text.substr(0, below(text.size() + 1)); break;
            case 2: line += text.substr(below(text.size() + 1)); break;
            case 3: line += shared; break;
            default: line += some(below(6)); break;
            }
        }
        return line;
    }

private:
    std::mt19937 m_random;
    std::string m_alphabet;
};

// Many texts that share long prefixes, nested and overlapping ones among
// them, added to an index that starts small and grows as they come: after
// each few, every line is marked where a search for each text alone marks
// it, and a text is added once.
TEST(SecretIndex, MarksWhatANaiveSearchForEachTextMarks)
{
    Maker make(20261216u, std::string("ab\0\xff|%1", 7));
    for (int set = 0; set < 30; ++set) {
        const std::string shared = make.some(4 + make.below(28));
        SecretIndex index(2);
        Texts held;
        std::set<std::string> distinct;
        for (int i = 0; i < 300; ++i) {
            const std::string text = make.text_like(shared, held);
            const bool is_new = text.size() >= secret_forms::kMinPiece && distinct.insert(text).second;
            ASSERT_EQ(is_new, index.add(text)) << escaped(text);
            held.push_back(text);
            if (i % 25 != 24) continue;
            ASSERT_EQ(distinct.size(), index.size());
            for (int l = 0; l < 40; ++l) ASSERT_TRUE(marks_as_naive(index, held, make.line_of(shared, held)));
        }
        index.clear();
        EXPECT_TRUE(index.empty());
        ASSERT_TRUE(marks_as_naive(index, {}, shared));
    }
}

// The registry hides the forms of passwords of one pattern exactly where a
// naive search for every form of every password would.
TEST(SecretRegistry, MasksWhatANaiveSearchForEveryFormOfEveryPasswordMasks)
{
    Maker make(7u, "Sk3|%@4 1+");
    const std::string shared = "tcp://jdoe:Sekr3t";
    Texts forms;
    for (int i = 0; i < 400; ++i) {
        const std::string password = shared + make.some(make.below(8));
        secret_registry::add_password(password);
        for (const std::string& form : secret_forms::forms_of(password)) forms.push_back(form);
    }
    for (int l = 0; l < 2000; ++l) {
        const std::string line = make.line_of(shared, forms);
        const std::vector<char> marks = naive_marks(forms, line);
        const bool any = std::find(marks.begin(), marks.end(), 1) != marks.end();
        ASSERT_EQ(any ? with_marks_masked(line.data(), line.size(), marks) : line,
                  secret_registry::as_logged(line))
            << escaped(line);
    }
}

// The work of a registration and of a line (the table entries they look
// at) holds whatever the texts share: ten thousand passwords of one
// pattern cost no more a byte than ten do.
TEST(SecretIndex, ARegistrationAndALineCostNoMoreAByteForManyTextsThatShareAPrefix)
{
    const size_t kProbesPerByte = 4;
    const Texts lines = {"login tcp://jdoe:Sekr3t-- refused", "login tcp://jdoe:Sekr3t7Zq9x refused",
                         "login tcp://jdoe:Sekr3t tcp://jdoe:Sekr3t9999Zq9x"};
    for (const int count : {10, 10000}) {
        SecretIndex index;
        size_t probes = 0;
        size_t bytes = 0;
        for (int i = 0; i < count; ++i) {
            const std::string text = "tcp://jdoe:Sekr3t" + std::to_string(i) + "Zq9x";
            bytes += text.size();
            index.add(text, &probes);
        }
        EXPECT_LE(probes, kProbesPerByte * bytes) << count << " texts added";
        for (const std::string& line : lines) {
            std::vector<char> marks;
            probes = 0;
            index.mark(bytes_of(line), line.size(), marks, &probes);
            EXPECT_LE(probes, kProbesPerByte * line.size()) << count << " texts, " << line;
        }
    }
}

}  // namespace
