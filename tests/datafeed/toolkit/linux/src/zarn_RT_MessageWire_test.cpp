/*
 * Checks how a message is turned into bytes and back. A body holds tag, flags and key, then the
 * error, stale and permission texts whose flags are set, then a block of FIDs and values.
 * deserialize decodes into an existing message, decode_new_message builds a fresh one, and
 * check_body gives the same verdict and log without returning a message; the tests hold them
 * against each other and against bodies written out byte by byte. A body refused while parsing
 * must leave the old content alone, whereas deserialize refuses trailing bytes after it has
 * decoded the rest.
 */
#include <zarn/Logger.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/private/message_frames.h>

#include "bytes.h"
#include "counting_new.h"
#include "log_file.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace WOX;

namespace {

using zarn_test::Bytes;
using zarn_test::encode;
using zarn_test::operator+;
using zarn_test::text;

// tag 7, flags 0x02 (response), key "AB", no fields.
const Bytes kSmall = {0x00, 0x00, 0x00, 0x07, 0x02, 0x66, 0x00, 0x02, 'A', 'B', 0x00, 0x01, 0x00};

// tag 0x01020304; error -58 "bad", stale "st", permissions "PE" (flags
// ERROR | CLOSED | STALE | PERMISSIONS_SET); key "IBM"; FID 0x0102 = "12.5".
const Bytes kFull = Bytes{0x01, 0x02, 0x03, 0x04, 0xD8, 0x66, 0x00, 0x03} + text("IBM") +
                    Bytes{0xFF, 0xC6, 0x00, 0x03} + text("bad") + Bytes{0x00, 0x02} + text("st") +
                    Bytes{0x00, 0x02} + text("PE") + Bytes{0x00, 0x08, 0x01, 0x02, 0x01, 0x04} + text("12.5");

// The same message as kFull. set_error also sets the closed flag, which is why the flags byte
// there is 0xD8: 0x80 error, 0x40 closed, 0x10 stale and 0x08 permissions.
RT_Message full_message()
{
    RT_Message m;
    m.set_key("IBM").set_error(RT_E_PROTOCOL, "bad").set_stale(true, "st").set_permissions("PE");
    m.tag = 0x01020304;
    m.append(0x0102, "12.5");
    return m;
}

std::vector<std::pair<int, std::string>> fields_of(const RT_Message& m)
{
    std::vector<std::pair<int, std::string>> out;
    // Built from pointer and size, since values may hold zero bytes and need no terminator.
    for (const RT_FidField& f : m) out.emplace_back(f.fid, std::string(f.data.ptr, static_cast<size_t>(f.data.size)));
    return out;
}

// A message's whole visible state, for "unchanged" checks.
std::string state_of(const RT_Message& m)
{
    std::ostringstream os;
    // Flags are cast to int so that they print as a number, not as a character. The receipt time
    // is part of the state, so a refused decode that touched it would fail the comparison.
    os << m.tag << '/' << m.error << '/' << int(m.flags) << '/' << m.mb_rep->key << '/' << m.mb_rep->rare().err_desc << '/'
       << m.mb_rep->rare().stale_reason << '/' << m.mb_rep->rare().perms << '/' << m.get_msg_time();
    for (const auto& f : fields_of(m)) os << '|' << f.first << '=' << f.second;
    return os.str();
}

class MessageWire : public ::testing::Test {
protected:
    std::string log_text() const { return m_log.text(); }
    rt_errno decode(RT_Message* m, const Bytes& b) const
    {
        return m->deserialize(b.data(), static_cast<unsigned int>(b.size()));
    }

    zarn_test::LogFile m_log;
};

TEST_F(MessageWire, SmallBodyEncodesAndDecodesByteForByte)
{
    RT_Message m;
    m.tag = 7;
    m.set_response_flag(true).set_key("AB");
    EXPECT_EQ(13u, m.size());
    EXPECT_EQ(kSmall, encode(m));

    RT_Message back;
    // The target is filled with a field, texts, an error and an originator id first: a decode has
    // to replace or clear them all, including the id, which this body does not carry.
    back.append(1, "stale field", 11);
    back.mb_rep->rare_texts().originator_id = "feature";
    back.set_error(RT_E_PROTOCOL, "old").set_stale(true, "old").set_permissions("old");
    EXPECT_EQ(RT_NO_ERROR, decode(&back, kSmall));
    EXPECT_EQ(7, back.get_tag());
    EXPECT_EQ(0x02, back.flags);
    EXPECT_STREQ("AB", back.get_key());
    EXPECT_EQ(0, back.count());
    EXPECT_FALSE(back.exists(1));
    EXPECT_EQ("", back.mb_rep->rare().originator_id);
    EXPECT_EQ("", back.mb_rep->rare().err_desc);
    EXPECT_EQ("", back.mb_rep->rare().stale_reason);
    EXPECT_EQ("", back.mb_rep->rare().perms);
    EXPECT_EQ("", log_text());
}

TEST_F(MessageWire, FieldBlockCarriesMachineOrderFidsAndLengthPrefixedValues)
{
    RT_Message m;
    m.append(2, "x", 1);
    m.append(300, "", 0);
    // 300 is 0x012C and comes low byte first, as a little-endian machine holds it, while the block
    // length is high byte first. That length, 8, covers the count, two FIDs of 2 bytes, and values
    // of 2 bytes and 1.
    const Bytes expected = Bytes{0, 0, 0, 0, 0, 0x66, 0, 0} + Bytes{0x00, 0x08, 0x02, 0x02, 0x00, 0x2C, 0x01} +
                           Bytes{0x01, 'x', 0x00};
    EXPECT_EQ(18u, m.size());
    EXPECT_EQ(expected, encode(m));

    RT_Message back;
    EXPECT_EQ(RT_NO_ERROR, decode(&back, expected));
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{2, "x"}, {300, ""}}), fields_of(back));
    EXPECT_TRUE(back.exists(300));
}

TEST_F(MessageWire, OptionalBlocksComeInTheirOrderByFlag)
{
    const RT_Message m = full_message();
    EXPECT_EQ(kFull.size(), m.size());
    EXPECT_EQ(kFull, encode(m));

    RT_Message back;
    EXPECT_EQ(RT_NO_ERROR, decode(&back, kFull));
    EXPECT_EQ(0x01020304, back.get_tag());
    EXPECT_EQ(RT_E_PROTOCOL, back.get_error());
    EXPECT_TRUE(back.is_closed());
    EXPECT_STREQ("bad", back.get_error_description());
    EXPECT_STREQ("st", back.get_stale_reason());
    EXPECT_STREQ("PE", back.get_permissions());
    EXPECT_EQ("12.5", std::string(back.get(0x0102).ptr, 4));
    EXPECT_EQ(kFull, encode(back));
}

TEST_F(MessageWire, ErrorCodeTravelsAsItsLow16BitsAndIsSignExtended)
{
    RT_Message m;
    m.set_error(RT_E_NOT_FOUND, "gone", 4);
    m.tag = 1;
    m.set_key("K");
    // -53 is 0xFFCB in 16 bits; read back without sign extension it would be 65483.
    const Bytes expected = Bytes{0x00, 0x00, 0x00, 0x01, 0xC0, 0x66, 0x00, 0x01, 'K', 0xFF, 0xCB, 0x00, 0x04} +
                           text("gone") + Bytes{0x00, 0x01, 0x00};
    EXPECT_EQ(expected, encode(m));
    RT_Message back;
    EXPECT_EQ(RT_NO_ERROR, decode(&back, expected));
    EXPECT_EQ(RT_E_NOT_FOUND, back.get_error());
    EXPECT_TRUE(back.is_closed());
    EXPECT_STREQ("gone", back.get_error_description());

    // Without MSG_ERROR there is no error block and the code reads 0.
    const Bytes no_error = {0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x66, 0x00, 0x00, 0x00, 0x01, 0x00};
    // back still holds the error of the decode above, so this one has to reset the code rather
    // than leave it. The tag is signed: four 0xFF bytes read as -1.
    EXPECT_EQ(RT_NO_ERROR, decode(&back, no_error));
    EXPECT_EQ(-1, back.get_tag());
    EXPECT_EQ(RT_NO_ERROR, back.get_error());
}

TEST_F(MessageWire, ErrorFlagWithCodeZeroKeepsItsBlock)
{
    // The flag decides about the block, not the code: with code 0 the block is still read and
    // written back, so the body survives a round trip unchanged.
    const Bytes body = Bytes{0, 0, 0, 9, 0x80, 0x66, 0, 0, 0x00, 0x00, 0x00, 0x01, 'e', 0x00, 0x01, 0x00};
    RT_Message m;
    EXPECT_EQ(RT_NO_ERROR, decode(&m, body));
    EXPECT_TRUE(m.is_error());
    EXPECT_EQ(RT_NO_ERROR, m.get_error());
    EXPECT_EQ(body.size(), m.size());
    EXPECT_EQ(body, encode(m));
}

TEST_F(MessageWire, SlackIsLeftOutAndSizeMatchesWhatIsWritten)
{
    RT_Message m, plain;
    m.append(1, "one", 3);
    m.set(7, "abcd", 4);
    m.append(8, "eight", 5);
    // A shorter value stays in its slot: 2 of 4 bytes are used, and the 2 left over must count
    // neither in size() nor in the encoded bytes.
    m.set(7, "ab", 2);  // slack in the middle slot
    m.set(8, "8", 1);   // and in the last
    plain.append(1, "one", 3);
    plain.append(7, "ab", 2);
    plain.append(8, "8", 1);
    EXPECT_EQ(encode(plain), encode(m));
    EXPECT_EQ(encode(m).size(), m.size());
    m.erase(1);
    plain.erase(1);
    EXPECT_EQ(encode(plain), encode(m));
    EXPECT_EQ(encode(m).size(), m.size());
}

TEST_F(MessageWire, FullMessageTravelsWithItsFieldsInOrder)
{
    RT_Message m;
    // FIDs fall from 65535 in steps of 97, to 40994 for the last of 254, so they fit 16 bits, are
    // distinct and are not in ascending order; lengths run from 0 to 16.
    for (int i = 0; i < MAX_FIDS_PER_MSG; ++i) {
        const std::string v(static_cast<size_t>(i % 17), static_cast<char>('a' + i % 26));
        ASSERT_EQ(RT_NO_ERROR, m.append(65535 - i * 97, v.data(), static_cast<int>(v.size())));
    }
    const Bytes body = encode(m);
    EXPECT_EQ(m.size(), body.size());
    RT_Message back;
    EXPECT_EQ(RT_NO_ERROR, decode(&back, body));
    EXPECT_EQ(fields_of(m), fields_of(back));
    for (int i = 0; i < MAX_FIDS_PER_MSG; i += 31) EXPECT_TRUE(back.exists(65535 - i * 97));
}

TEST_F(MessageWire, OverlongTextsTravelModulo65536WithoutFailing)
{
    RT_Message m;
    // The length field has 16 bits, so 65539 is written as 3 and 3 key bytes follow. size() still
    // counts the whole key: 65550 against 14 bytes written, so a buffer sized by it is large
    // enough.
    const std::string key(65536 + 3, 'k');
    m.set_key(key.data(), static_cast<int>(key.size()));
    Bytes out(m.size());
    unsigned int written = 0;
    EXPECT_EQ(RT_NO_ERROR, m.serialize(out.data(), &written));
    EXPECT_EQ(m.size() - 65536, written);
    out.resize(written);
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0x66, 0x00, 0x03, 'k', 'k', 'k', 0x00, 0x01, 0x00}), out);
}

TEST_F(MessageWire, ReceiptTimeIsSetOnlyForAnExactBody)
{
    RT_Message m;
    const time_t before = time(nullptr);
    EXPECT_EQ(RT_NO_ERROR, decode(&m, kSmall));
    // The upper 32 bits are seconds and the lower 32 microseconds, hence the bound of 1000000; the
    // clock is read before and after the decode to bracket the seconds.
    const uint64_t when = m.get_msg_time();
    EXPECT_GE(static_cast<time_t>(when >> 32), before);
    EXPECT_LE(static_cast<time_t>(when >> 32), time(nullptr));
    EXPECT_LT(when & 0xFFFFFFFFu, 1000000u);

    Bytes longer = kSmall;
    longer.push_back(0x00);
    // The body parses fully in 13 bytes and leaves one over. This is noticed at the end, so the
    // new content is already in place, but the receipt time reads 0.
    EXPECT_EQ(RT_E_PROTOCOL, decode(&m, longer));
    EXPECT_EQ(0u, m.get_msg_time());
    EXPECT_STREQ("AB", m.get_key());  // decoded, then refused
    EXPECT_EQ(7, m.get_tag());
    const std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("WARN")) << log;
    EXPECT_NE(std::string::npos, log.find("Parse underflow! 13 < 14 Buf: ")) << log;
}

TEST_F(MessageWire, NullInputIsInvalidAndLeavesNoTrace)
{
    RT_Message m = full_message();
    const std::string before = state_of(m);
    EXPECT_EQ(RT_E_INVAL, m.deserialize(nullptr, 10));
    EXPECT_EQ(before, state_of(m));
    EXPECT_EQ("", log_text());
}

struct Refusal {
    const char* name;
    Bytes body;
    const char* line;  // expected in the log
};

// Every refused body leaves the message exactly as it was.
TEST_F(MessageWire, RefusedBodiesLeaveTheMessageAsItWas)
{
    // A valid start of 9 bytes: tag 5, response flag and key Z. The cases append a broken rest to
    // it, end with it or bring a start of their own.
    const Bytes head = {0, 0, 0, 5, 0x02, 0x66, 0, 1, 'Z'};
    const char* const kMismatch = "msg deserialzation values do not fill data_len for msg: ";
    // Parse overflow lines name the offset needed and the bytes present. A field block of 9 after
    // head needs 9 + 2 + 9 = 20 of 12; a description of 9 needs 8 + 2 + 2 + 9 = 21 of 13. Inside
    // the block, two FIDs need 1 + 4 bytes, more than the 4 given. The mismatch cases have a byte
    // left after the last value, a value that runs out of the block, or a value byte with a count
    // of 0.
    const Refusal cases[] = {
        {"empty field block", head + Bytes{0x00, 0x00}, "msg deserialzation data_len == 0 for msg: "},
        {"fids past the block", head + Bytes{0x00, 0x04, 0x02, 0x01, 0x00, 0x02}, "data_len == 0 for msg: "},
        {"255 fids past the block", head + Bytes{0x00, 0x02, 0xFF, 0x00}, "msg deserialzation data_len == 0 for msg: "},
        {"255 fids", head + Bytes{0x01, 0xFF, 0xFF} + Bytes(510, 0x00), "msg deserialzation num_fids 255 > 254 for msg: "},
        {"values short of the block", head + Bytes{0x00, 0x08, 0x02, 1, 0, 2, 0, 0x00, 0x00, 0x00}, kMismatch},
        {"values past the block", head + Bytes{0x00, 0x07, 0x02, 1, 0, 2, 0, 0x00, 0x01}, kMismatch},
        {"no fids but values", head + Bytes{0x00, 0x02, 0x00, 0x00}, kMismatch},
        {"header cut", Bytes{0, 0, 0, 5, 0x02}, "Parse overflow! 8 > 5 Buf: "},
        {"key past the end", Bytes{0, 0, 0, 5, 0x02, 0x66, 0xFF, 0xFF, 'Z'}, "Parse overflow! 65543 > 9 Buf: "},
        {"field block past the end", head + Bytes{0x00, 0x09, 0x00}, "Parse overflow! 20 > 12 Buf: "},
        {"error block cut", Bytes{0, 0, 0, 5, 0x80, 0x66, 0, 0, 0xFF}, "Parse overflow! 10 > 9 Buf: "},
        {"description past the end", Bytes{0, 0, 0, 5, 0x80, 0x66, 0, 0, 0xFF, 0xC6, 0x00, 0x09, 'x'},
         "Parse overflow! 21 > 13 Buf: "},
        {"stale reason past the end", Bytes{0, 0, 0, 5, 0x10, 0x66, 0, 0, 0x01, 0x00}, "Parse overflow! 266 > 10 Buf: "},
        {"permissions past the end", Bytes{0, 0, 0, 5, 0x08, 0x66, 0, 0, 0x00, 0x05, 'P'}, "Parse overflow! 15 > 11 Buf: "},
        {"no field block", head, "Parse overflow! 11 > 9 Buf: "},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        RT_Message m = full_message();
        // kFull is decoded first so that the message has a receipt time that a refusal could
        // disturb.
        ASSERT_EQ(RT_NO_ERROR, decode(&m, kFull));
        // A slot with slack: its offsets are not what a walk of the values gives.
        ASSERT_EQ(RT_NO_ERROR, m.append(0x0203, "longer", 6));
        ASSERT_EQ(RT_NO_ERROR, m.set(0x0203, "ab", 2));
        const std::string before = state_of(m);
        const size_t log_before = log_text().size();
        // An exact-size copy so AddressSanitizer sees any read past the end.
        std::vector<unsigned char>* exact = new std::vector<unsigned char>(c.body);
        exact->shrink_to_fit();
        EXPECT_EQ(RT_E_PROTOCOL, decode(&m, *exact));
        // Freed before the state is compared, so a message that kept a pointer into the input
        // would show under the address sanitizer.
        delete exact;
        EXPECT_EQ(before, state_of(m));
        const std::string logged = log_text().substr(log_before);
        EXPECT_NE(std::string::npos, logged.find(c.line)) << logged;
        EXPECT_NE(std::string::npos, logged.find("ERROR")) << logged;
        EXPECT_NE(std::string::npos, logged.find("00 00 00 05")) << logged;  // the dump of the input
    }
}

Bytes serialized(const RT_Message& m)
{
    Bytes out(m.size());
    unsigned int n = 0;
    m.serialize(out.data(), &n);
    // n can be smaller than size() when a text is longer than 65535, so the buffer is cut to what
    // was written.
    out.resize(n);
    return out;
}

// The receive path's decode gives what deserialize gives, message and body
// in one pool block that holds the fields and room for one more, and the
// message stays editable.
TEST_F(MessageWire, NewMessageDecodeMatchesDeserializeInOneBlock)
{
    RT_Message wide;
    wide.set_key("W");
    // FIDs 3 to 60 in steps of 3, with values of 1 to 20 bytes; 20 fields are enough to pass the
    // 16 beyond which the index comes from the heap.
    for (int fid = 1; fid <= 20; ++fid) wide.append(fid * 3, std::string(static_cast<size_t>(fid), 'v').c_str());
    const struct {
        const char* name;
        Bytes body;
        // From the heap: only the index past 16 fields, and the texts of a
        // message that is an error, stale or permissioned.
        size_t allocations;
    } cases[] = {{"small", kSmall, 0}, {"full", kFull, 1}, {"20 fields", serialized(wide), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RT_Message expected;
        ASSERT_EQ(RT_NO_ERROR, expected.deserialize(c.body.data(), static_cast<unsigned int>(c.body.size()), 42));
        rt_errno rc = RT_E_LIMIT;
        const size_t before = counting_new::g_count;
        RT_Message* m = decode_new_message(c.body.data(), static_cast<unsigned int>(c.body.size()), 42, &rc);
        EXPECT_EQ(c.allocations, counting_new::g_count - before);
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(RT_NO_ERROR, rc);
        EXPECT_EQ(state_of(expected), state_of(*m));
        // The body starts right behind the message object, which shows that both share one block.
        EXPECT_EQ(static_cast<void*>(m + 1), static_cast<void*>(m->mb_rep));
        // One field more of up to 10 bytes, as a filter adds, fits in place.
        const size_t before_added = counting_new::g_count;
        EXPECT_EQ(RT_NO_ERROR, m->append(150, "1234567890"));
        EXPECT_EQ(0u, counting_new::g_count - before_added);
        // Past its room the body moves to a block of its own.
        EXPECT_EQ(RT_NO_ERROR, m->set(3, std::string(200, 'x').c_str()));
        EXPECT_EQ(RT_NO_ERROR, m->append(9999, "new"));
        EXPECT_EQ(std::string(200, 'x'), std::string(m->get(3).ptr, static_cast<size_t>(m->get(3).size)));
        EXPECT_STREQ("new", std::string(m->get(9999).ptr, 3).c_str());
        // The copy is destroyed after m, so it must not need memory that m gives back.
        RT_Message copy(*m);
        EXPECT_EQ(state_of(*m), state_of(copy));
        delete m;
    }
}

// The FID filter both decoders build on the way: a FID of each filter bit
// but the last is found, and FIDs of the last bit are not.
TEST_F(MessageWire, DecodedFieldsAreFoundWhateverTheirFilterBit)
{
    RT_Message sent;
    // 65 is 64 + 1, so bit * 65 leaves the remainder bit modulo 64: the FIDs run from 0 to 4030
    // and no two share a remainder.
    for (int bit = 0; bit < 63; ++bit) sent.append(bit * 65, "v");  // FID bit * 65 sets bit `bit`
    const Bytes body = serialized(sent);
    RT_Message reused;
    ASSERT_EQ(RT_NO_ERROR, reused.deserialize(body.data(), static_cast<unsigned int>(body.size()), 1));
    rt_errno rc = RT_E_LIMIT;
    std::unique_ptr<RT_Message> fresh(decode_new_message(body.data(), static_cast<unsigned int>(body.size()), 1, &rc));
    ASSERT_NE(nullptr, fresh);
    for (const RT_Message* m : {&reused, fresh.get()}) {
        for (int bit = 0; bit < 63; ++bit) EXPECT_TRUE(m->exists(bit * 65)) << bit;
        // All four leave 63 modulo 64, the one remainder no field in the body has.
        for (int absent : {63, 127, 4095, 65535}) EXPECT_FALSE(m->exists(absent)) << absent;
    }
}

TEST_F(MessageWire, NewMessageDecodeRefusesWhatDeserializeRefuses)
{
    Bytes longer = kFull;
    longer.push_back(0);
    const Bytes cut(kFull.begin(), kFull.end() - 1);
    for (const Bytes* body : std::vector<const Bytes*>{&longer, &cut}) {
        rt_errno rc = RT_NO_ERROR;
        // deserialize keeps the decoded content when bytes are left over; here no message comes
        // back, whether the body is too long or too short.
        EXPECT_EQ(nullptr, decode_new_message(body->data(), static_cast<unsigned int>(body->size()), 1, &rc));
        EXPECT_EQ(RT_E_PROTOCOL, rc);
    }
    EXPECT_NE(std::string::npos, log_text().find("Parse underflow! ")) << log_text();
    EXPECT_NE(std::string::npos, log_text().find("Parse overflow! ")) << log_text();
    rt_errno rc = RT_NO_ERROR;
    EXPECT_EQ(nullptr, decode_new_message(nullptr, 10, 1, &rc));
    EXPECT_EQ(RT_E_INVAL, rc);
}

// The check the engine's thread makes of a body before it queues it gives
// the decoder's answer and log for every kind of body: what it accepts
// decodes without a refusal.
TEST_F(MessageWire, BodyCheckAnswersAndLogsAsTheDecoder)
{
    Bytes longer = kFull;
    longer.push_back(0);
    // One field whose value's length byte says 5, with 4 bytes in the block.
    const Bytes values_short = {0, 0, 0, 7, 0, 0x66, 0, 0, 0x00, 0x08, 0x01, 0x01, 0x00, 0x05, 'a', 'b', 'c', 'd'};
    const std::vector<std::pair<const char*, Bytes>> bodies = {
        {"small", kSmall},
        {"full", kFull},
        {"trailing byte", longer},
        {"cut", Bytes(kFull.begin(), kFull.end() - 1)},
        {"no field list", Bytes{0, 0, 0, 1, 0, 0x66, 0, 0, 0, 0}},
        {"values short", values_short},
    };
    for (const auto& c : bodies) {
        SCOPED_TRACE(c.first);
        const unsigned int n = static_cast<unsigned int>(c.second.size());
        const size_t before = log_text().size();
        rt_errno decoded = RT_NO_ERROR;
        // The decoder logs first, then the check, so the two stretches of the log can be cut apart
        // at between. Deleting the null pointer of a refusal does nothing.
        delete decode_new_message(c.second.data(), n, 1, &decoded);
        const size_t between = log_text().size();
        EXPECT_EQ(decoded, check_body(c.second.data(), n));
        const std::string decoder_log = log_text().substr(before, between - before);
        EXPECT_EQ(decoder_log, log_text().substr(between));
    }
    EXPECT_EQ(RT_E_INVAL, check_body(nullptr, 10));
}

// The walk of the values, for each count of values and lengths 0 and 255:
// exact values give their offsets and run
// `each` once per value in order; a byte short or over, or one value fewer
// or more than the count, is refused.
TEST(WireOffsets, ExactValuesOnlyForEveryCountAndEnd)
{
    // With n = 3 the values take 4, 1 and 256 bytes, length bytes included, so the offsets are 0,
    // 4, 5 and the end, 261.
    const std::vector<int> lengths = {3, 0, 255, 1, 0, 7};
    for (int n = 0; n <= static_cast<int>(lengths.size()); ++n) {
        SCOPED_TRACE(n);
        std::vector<unsigned char> values;
        std::vector<uint16_t> expected;
        for (int i = 0; i < n; ++i) {
            expected.push_back(static_cast<uint16_t>(values.size()));
            values.push_back(static_cast<unsigned char>(lengths[static_cast<size_t>(i)]));
            values.insert(values.end(), static_cast<size_t>(lengths[static_cast<size_t>(i)]), 'v');
        }
        // One entry more than there are values: the end of the last one.
        expected.push_back(static_cast<uint16_t>(values.size()));
        const uint32_t size = static_cast<uint32_t>(values.size());
        values.push_back(0);  // a byte past the values: readable, never to be used
        uint16_t offsets[MAX_FIDS_PER_MSG + 1];
        std::vector<int> seen;
        ASSERT_TRUE(RT_MessageRep::wire_offsets(values.data(), size, n, offsets, [&](int i) { seen.push_back(i); }));
        EXPECT_EQ(expected, std::vector<uint16_t>(offsets, offsets + n + 1));
        EXPECT_EQ(n, static_cast<int>(seen.size()));
        for (int i = 0; i < static_cast<int>(seen.size()); ++i) EXPECT_EQ(i, seen[static_cast<size_t>(i)]);
        const auto none = [](int) {};
        // Without values the size is 0, and size - 1 would wrap to a huge unsigned number.
        if (size > 0) {
            EXPECT_FALSE(RT_MessageRep::wire_offsets(values.data(), size - 1, n, offsets, none));
        }
        EXPECT_FALSE(RT_MessageRep::wire_offsets(values.data(), size + 1, n, offsets, none));
        if (n > 0) {
            EXPECT_FALSE(RT_MessageRep::wire_offsets(values.data(), size, n - 1, offsets, none));
        }
        // An extra value would start at size, where a readable 0 looks like an empty one; the walk
        // has to stop at the size instead of reading it.
        EXPECT_FALSE(RT_MessageRep::wire_offsets(values.data(), size, n + 1, offsets, none));
    }
}

TEST_F(MessageWire, EveryCutOfAValidBodyIsRefused)
{
    for (size_t len = 0; len < kFull.size(); ++len) {
        SCOPED_TRACE(len);
        RT_Message m;
        m.append(1, "keep", 4);
        const Bytes cut(kFull.begin(), kFull.begin() + static_cast<long>(len));
        // An empty vector may give a null pointer, which would be answered with RT_E_INVAL, so an
        // empty cut passes a string literal instead.
        EXPECT_EQ(RT_E_PROTOCOL, m.deserialize(cut.empty() ? "" : static_cast<const void*>(cut.data()),
                                               static_cast<unsigned int>(len)));
        EXPECT_EQ("|1=keep", state_of(m).substr(state_of(m).find('|')));
        EXPECT_EQ(0, m.tag);
    }
}

}  // namespace

namespace {

TEST_F(MessageWire, AllocationFailureWhileDecodingKeepsTheFieldsConsistent)
{
    RT_Message big;
    // Texts of 40 bytes are too long for the usual small-string storage, so copying them allocates
    // and gives the loop below allocations to fail.
    big.set_key(std::string(40, 'k').c_str()).set_permissions(std::string(40, 'p').c_str());
    const std::string value(200, 'v');
    for (int fid = 1; fid <= 4; ++fid) big.append(fid, value.data(), 200);  // needs more than 512 bytes
    const Bytes body = encode(big);

    // Decoding this body has to make at least three allocations, or a round would not throw.
    for (size_t nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        RT_Message m;
        m.append(9, "nine", 4);
        counting_new::g_fail_at = counting_new::g_count + nth;
        EXPECT_THROW(decode(&m, body), std::bad_alloc);
        // Disarmed before the comparisons, which build vectors and strings.
        counting_new::disarm();
        EXPECT_EQ((std::vector<std::pair<int, std::string>>{{9, "nine"}}), fields_of(m));
        // The closing offset has to equal the size of the stored values; a failure that changed
        // one without the other would leave the fields inconsistent.
        EXPECT_EQ(m.mb_rep->data.size(), m.mb_rep->offsets[m.count()]);
        EXPECT_EQ(RT_NO_ERROR, decode(&m, body));
        EXPECT_EQ(fields_of(big), fields_of(m));
    }
}

}  // namespace
