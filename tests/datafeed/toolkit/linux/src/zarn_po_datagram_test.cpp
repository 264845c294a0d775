/*
 * Holds the datagram format to bytes written out by hand, in both directions. A message is six
 * fields in a fixed order, each a two-byte big-endian length followed by its bytes, and the whole
 * may not exceed 5000 bytes. Encoding is compared with literals and decoding with the original
 * record, so an error made the same way in both directions cannot cancel out. The later tests
 * cover what a receiver does with a decoded message: sender check, addressing, case folding and
 * the reply.
 */
#include <zarn/private/po_datagram.h>

#include <log_capture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace WOX;
using po::Message;
using zarn_test::StderrCapture;

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes bytes(std::initializer_list<int> parts)
{
    Bytes out;
    for (int b : parts) out.push_back(static_cast<unsigned char>(b));
    return out;
}

void append(Bytes& out, const std::string& s)
{
    out.insert(out.end(), s.begin(), s.end());
}

// The parameters follow the order of the fields in the datagram.
Message make(const std::string& dest_app, const std::string& dest_pid, const std::string& src_app,
             const std::string& src_pid, const std::string& subject, const std::string& body)
{
    Message m;
    m.dest_app = dest_app;
    m.dest_pid = dest_pid;
    m.src_app = src_app;
    m.src_pid = src_pid;
    m.subject = subject;
    m.body = body;
    return m;
}

void expect_same(const Message& a, const Message& b)
{
    EXPECT_EQ(a.dest_app, b.dest_app);
    EXPECT_EQ(a.dest_pid, b.dest_pid);
    EXPECT_EQ(a.src_app, b.src_app);
    EXPECT_EQ(a.src_pid, b.src_pid);
    EXPECT_EQ(a.subject, b.subject);
    EXPECT_EQ(a.body, b.body);
}

Bytes encode(const Message& m)
{
    // The 0xEE fill makes a byte that encode skipped visible; a zero could pass for part of a
    // length. If the count is never set, n stays -1 and the result is empty, which fails the
    // comparison.
    Bytes buf(Message::MAX_SIZE, 0xEE);
    int n = -1;
    EXPECT_EQ(m.encode(buf.data(), static_cast<int>(buf.size()), &n), 0);
    buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return buf;
}

// Tool 1234 asking every process for a heartbeat: 32 bytes.
Bytes heartbeat_request()
{
    Bytes b = bytes({0x00, 0x01, '*', 0x00, 0x01, '*', 0x00, 0x04});
    append(b, "tool");
    // The lengths are counted strings because they contain zero bytes. They stand apart from the
    // text because a hex escape would take in following digits such as "1234".
    append(b, std::string("\x00\x04", 2));
    append(b, "1234");
    append(b, std::string("\x00\x0A", 2));
    append(b, "_HEARTBEAT");
    append(b, std::string("\x00\x00", 2));
    return b;
}

TEST(PoDatagram, HeartbeatRequestMatchesItsHandWrittenBytes)
{
    const Message m = make("*", "*", "tool", "1234", "_HEARTBEAT", "");
    const Bytes expected = heartbeat_request();
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(encode(m), expected);

    Message back;
    ASSERT_EQ(back.decode(expected.data(), static_cast<int>(expected.size())), 0);
    expect_same(back, m);
}

TEST(PoDatagram, LengthsAreBigEndianAndBodiesCarryAnyByte)
{
    // 300 is 0x012C, so the body length needs both bytes and shows their order. The zero and 0xFF
    // bytes show that the body is not treated as text, and the empty fields still take two length
    // bytes each.
    std::string body(300, 'b');
    body[0] = '\0';
    body[1] = '\xFF';
    const Message m = make("a", "", "", "7", "S.T", body);
    Bytes expected = bytes({0x00, 0x01, 'a', 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, '7', 0x00, 0x03, 'S', '.', 'T',
                            0x01, 0x2C});
    append(expected, body);
    EXPECT_EQ(encode(m), expected);

    Message back;
    ASSERT_EQ(back.decode(expected.data(), static_cast<int>(expected.size())), 0);
    expect_same(back, m);
}

// A datagram that is not exactly six whole fields is refused and never
// leaves fields of an earlier datagram mixed with its own.
TEST(PoDatagram, MalformedDatagramsFailAndKeepTheRecord)
{
    const Bytes good = heartbeat_request();
    Bytes trailing = good;
    trailing.push_back(0x00);
    // Without its last two bytes the request has no body length left, and so only five fields.
    Bytes five_fields(good.begin(), good.end() - 2);
    Bytes odd_byte = five_fields;
    odd_byte.push_back(0x00);
    Bytes past_end = good;
    past_end[31] = 0x01;  // the body claims one byte that is not there
    Bytes long_subject = good;
    // Byte 19 is the low byte of the subject length. It claims 32 bytes where only 12 remain.
    long_subject[19] = 0x20;
    // 0x137D is 4989; with the 12 length bytes that makes 5001, so only the size limit can refuse
    // it.
    Bytes oversize = bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x7D});
    oversize.resize(12 + 4989, 'x');  // six whole fields, but 5001 bytes

    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {
        {"empty", Bytes()},
        {"one byte", bytes({0x00})},
        {"trailing byte", trailing},
        {"five fields", five_fields},
        {"five fields and a byte", odd_byte},
        {"length past the end", past_end},
        {"subject past the end", long_subject},
        {"over 5000 bytes", oversize},
    };
    for (const Case& c : cases) {
        // Every field holds a value of its own beforehand, so a decode that stored fields before
        // the whole datagram was checked would be noticed.
        const Message before = make("x", "1", "y", "2", "OLD", "body");
        Message m = before;
        EXPECT_EQ(m.decode(c.data.data(), static_cast<int>(c.data.size())), -1) << c.name;
        expect_same(m, before);
    }
}

TEST(PoDatagram, FiveThousandBytesEncodeAndOneMoreFailsWithItsLine)
{
    // 12 bytes go to the six lengths and 11 to the five short fields, leaving 4977 for the body to
    // reach exactly 5000.
    Message m = make("*", "*", "tool", "1234", "S", std::string(5000 - 12 - 11, 'z'));
    ASSERT_EQ(m.encoded_size(), 5000u);
    const Bytes full = encode(m);
    EXPECT_EQ(full.size(), 5000u);
    Message back;
    EXPECT_EQ(back.decode(full.data(), static_cast<int>(full.size())), 0);

    m.body += 'z';
    // The buffer has room for 5001 bytes, so the failure comes from the message limit and not from
    // lack of space. The count must keep its old value of 77.
    Bytes buf(6000, 0);
    int written = 77;
    StderrCapture cap;
    EXPECT_EQ(m.encode(buf.data(), static_cast<int>(buf.size()), &written), -1);
    EXPECT_EQ(written, 77);
    EXPECT_NE(cap.text().find("Unable to write message of size:5001m: *:*|tool:1234[S] zzz"), std::string::npos)
        << cap.text();
}

TEST(PoDatagram, EncodeRefusesABufferTooSmall)
{
    const Message m = make("*", "*", "tool", "1234", "_HEARTBEAT", "");
    // One byte less than the 32 this message needs.
    unsigned char buf[31];
    int written = 0;
    StderrCapture cap;
    EXPECT_EQ(m.encode(buf, sizeof(buf), &written), -1);
}

// The text form puts the name before the process id, while from() puts the id first.
TEST(PoDatagram, TextFormAndSenderAddress)
{
    const Message m = make("app", "*", "tool", "1234", "A.B", "hi");
    EXPECT_EQ(m.text_form(), "m: app:*|tool:1234[A.B] hi");
    EXPECT_EQ(m.from(), "1234:tool");
}

TEST(PoDatagram, AcceptanceByProcessIdOrName)
{
    struct Case {
        const char* dest_app;
        const char* dest_pid;
        bool accepted;
    } cases[] = {
        {"other", "1234", true},      // a number addresses the process whatever the name
        {"", "0x4d2", true},          // hexadecimal
        {"", "02322", true},          // octal
        {"", "1234abc", true},        // reading stops at the first non-digit
        {"*", "4321", false},
        {"*", "", false},             // an empty id reads 0
        {"myapp", "*", true},
        {"other", "*", false},
        {"*", "*", true},
        {"*x", "*y", true},           // only the first characters count
        {"", "*", false},
    };
    for (const Case& c : cases) {
        Message m = make(c.dest_app, c.dest_pid, "s", "1", "X", "");
        EXPECT_EQ(po::is_addressed_to(m, 1234, "myapp"), c.accepted) << c.dest_app << ":" << c.dest_pid;
    }
}

TEST(PoDatagram, OnlyLoopbackSendersAreHeard)
{
    // Only the top byte matters, and it must be 0x7F, so the whole loopback block passes and not
    // just its first host. The value is a number with that byte highest.
    EXPECT_TRUE(po::is_local_sender(0x7F000001));
    EXPECT_TRUE(po::is_local_sender(0x7FFFFFFE));
    EXPECT_FALSE(po::is_local_sender(0x0A000001));
    EXPECT_FALSE(po::is_local_sender(0x80000001));
    EXPECT_FALSE(po::is_local_sender(0));
}

// Subscription patterns are stored in upper case, so folding the subject puts both sides in one
// case. The sender's name and the body are left as they came.
TEST(PoDatagram, ReceiverUpperCasesSubjectAndLowerCasesDestination)
{
    Message m = make("MyApp", "*", "Tool", "1", "logger.Debug", "Body");
    po::normalize_received(m);
    EXPECT_EQ(m.subject, "LOGGER.DEBUG");
    EXPECT_EQ(m.dest_app, "myapp");
    EXPECT_EQ(m.src_app, "Tool");
    EXPECT_EQ(m.body, "Body");
}

// The answer to the heartbeat request goes back to tool 1234 from "*" "*".
TEST(PoDatagram, HeartbeatAnswerMatchesItsHandWrittenBytes)
{
    Message received;
    const Bytes request = heartbeat_request();
    ASSERT_EQ(received.decode(request.data(), static_cast<int>(request.size())), 0);
    const Message ack = po::make_reply(received, true, "I am alive\n");

    // The request's source fields become the destination. 0x15 is 21, the length of the prefixed
    // subject, and 0x0B is 11, the answer with its newline.
    Bytes expected = bytes({0x00, 0x04});
    append(expected, "tool");
    append(expected, std::string("\x00\x04", 2));
    append(expected, "1234");
    append(expected, std::string("\x00\x01*\x00\x01*\x00\x15", 8));
    append(expected, "%REPLY.ACK._HEARTBEAT");
    append(expected, std::string("\x00\x0B", 2));
    append(expected, "I am alive\n");
    EXPECT_EQ(encode(ack), expected);

    // The flag changes only ACK to NAK in the subject, and an empty body is kept.
    const Message nak = po::make_reply(received, false, "");
    EXPECT_EQ(nak.subject, "%REPLY.NAK._HEARTBEAT");
    EXPECT_EQ(nak.body, "");
}

}  // namespace
