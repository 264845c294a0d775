/*
 * Checks how messages are framed for the wire and how keys are read back from it. A frame is a
 * type byte, a three-byte length with the high byte first, and the body. Requests and control
 * messages are appended to a buffer that may already hold data, and framing a request can also
 * report where its secrets landed. Received bytes go the other way: a whole frame is found, its
 * body checked, and a control key read out of it and matched.
 */
#include <zarn/private/control_keys.h>
#include <zarn/private/message_frames.h>

#include "bytes.h"
#include "feed_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

// A plain copy, so that a buffer can be compared with the expected bytes.
Bytes contents(const DynBuffer& b) { return Bytes(b.begin(), b.end()); }

}  // namespace

TEST(MessageFrames, PeekFindsWholeFramesOnly)
{
    // Four header bytes and a body of three make a frame of 7; "next" belongs to whatever follows
    // and must not be counted.
    const Bytes f = Bytes{'R', 0x00, 0x00, 0x03} + text("abc") + text("next");
    Frame fr;
    // Every shorter length is tried, which includes a cut inside the header as well as inside the
    // body.
    for (size_t n = 0; n < 7; ++n) EXPECT_FALSE(peek_frame(f.data(), n, &fr)) << n;
    ASSERT_TRUE(peek_frame(f.data(), f.size(), &fr));
    EXPECT_EQ('R', fr.type);
    EXPECT_EQ(3u, fr.body_len);
    EXPECT_EQ(7u, fr.size);
    // The body points into the caller's buffer, so it is valid only as long as those bytes stay in
    // place.
    EXPECT_EQ(f.data() + 4, fr.body);

    const Bytes big = Bytes{'C', 0x01, 0x02, 0x03};  // 66051-byte body announced
    EXPECT_FALSE(peek_frame(big.data(), big.size(), &fr));
}

// The login request's key and token are found where the server will read
// them, whatever sits before the frame in the buffer.
TEST(MessageFrames, ALoginRequestTellsWhereItsSecretsWent)
{
    RT_RequestRep login;
    login.tag = 3;
    login.type = RT_Request::REQUEST_TYPE_LOGIN;
    login.service = "LOGIN";
    login.options = "label";
    login.key = "9F86D0";
    // The NUL inside shows that the token is carried by its length and not cut as a C string.
    login.auth_token = std::string("TOK\0EN", 6);
    DynBuffer out(16);
    // Data already waiting in the buffer. The recorded positions count from the start of the
    // buffer and not of the frame, so these five bytes must be included in them.
    out.append("ahead", 5);
    std::vector<ByteSpan> secrets;
    ASSERT_EQ(0, frame_request(login, out, &secrets));
    const std::string framed(reinterpret_cast<const char*>(out.data()), out.size());
    ASSERT_EQ(2u, secrets.size());
    EXPECT_EQ(framed.substr(secrets[0].at, secrets[0].n), "9F86D0");
    EXPECT_EQ(framed.substr(secrets[1].at, secrets[1].n), login.auth_token);
    // Byte by byte: 5 ahead, 4 frame header, tag 4, types 2, service 2+5,
    // key length 2.
    EXPECT_EQ(secrets[0].at, 5u + 4 + 4 + 2 + 7 + 2);

    // A request without either text records nothing.
    login.key.clear();
    login.auth_token.clear();
    secrets.clear();
    ASSERT_EQ(0, frame_request(login, out, &secrets));
    EXPECT_TRUE(secrets.empty());
}

// Any request's authentication text is a credential, in either layout; a
// key is one only in a login.
TEST(MessageFrames, EveryRequestTellsWhereItsAuthenticationTextWent)
{
    // The rows with tags go out in the other request layout, where the text sits at a different
    // place. "IBM" is a key too, but outside a login it names no secret, so it must not be listed.
    const struct {
        RT_Request::ReqType type;
        const char* key;
        std::vector<int> tags;
        std::string auth;
        std::vector<std::string> secrets;
    } rows[] = {
        {RT_Request::REQUEST_TYPE_WATCH, "IBM", {}, "Au7hQz", {"Au7hQz"}},
        {RT_Request::REQUEST_TYPE_SNAP, "IBM", {}, std::string("A\0z", 3), {std::string("A\0z", 3)}},
        {RT_Request::REQUEST_TYPE_WATCH, "IBM,MSFT", {7, 8}, "Au7hQz", {"Au7hQz"}},
        {RT_Request::REQUEST_TYPE_WATCH, "IBM", {}, "", {}},
        {RT_Request::REQUEST_TYPE_LOGIN, "9F86D0", {}, "", {"9F86D0"}},
    };
    for (const auto& row : rows) {
        RT_RequestRep req;
        req.tag = 7;
        req.type = row.type;
        req.service = "EQ";
        req.key = row.key;
        req.tags = row.tags;
        req.auth_token = row.auth;
        DynBuffer out(16);
        out.append("ahead", 5);
        std::vector<ByteSpan> secrets;
        ASSERT_EQ(0, frame_request(req, out, &secrets));
        const std::string framed(reinterpret_cast<const char*>(out.data()), out.size());
        std::vector<std::string> found;
        for (const ByteSpan& span : secrets) found.push_back(framed.substr(span.at, span.n));
        EXPECT_EQ(row.secrets, found) << row.key;
    }
}

TEST(MessageFrames, RequestsGoOutAsQOrV)
{
    RT_RequestRep plain;
    plain.tag = 7;
    plain.service = "EQ";
    plain.key = "IBM";
    DynBuffer out(16);
    ASSERT_EQ(0, frame_request(plain, out));
    EXPECT_EQ(frame('Q', encode(plain)), contents(out));

    // Filling tags is what switches the request from type Q to type V.
    RT_RequestRep multi = plain;
    multi.key = "IBM,MSFT";
    multi.tags = {7, 8};
    DynBuffer out2(16);
    ASSERT_EQ(0, frame_request(multi, out2));
    const Bytes ext = encode(multi);
    const Bytes v = frame('V', ext);
    // The header is taken from a frame around the encoded request alone, and the four bytes 00 00
    // 00 01 go between that header and the request.
    const Bytes expected = Bytes(v.begin(), v.begin() + 4) + Bytes{0x00, 0x00, 0x00, 0x01} + ext;
    EXPECT_EQ(expected, contents(out2));
}

TEST(MessageFrames, ControlMessagesGoOutAsC)
{
    const RT_Message ka = control("KA_REQ");
    DynBuffer out(16);
    out.append("x", 1);  // framing appends
    ASSERT_EQ(0, frame_message(FRAME_CONTROL, ka, out));
    EXPECT_EQ(text("x") + frame('C', encode(ka)), contents(out));
}

TEST(MessageFrames, BodiesOf2To24BytesOrMoreAreRefused)
{
    RT_RequestRep huge;
    huge.service = "EQ";
    // The length field has three bytes and can hold at most 16777215. The key alone has 16777216,
    // so the body cannot be announced.
    huge.key.assign(1u << 24, 'k');
    DynBuffer out(16);
    out.append("keep", 4);
    EXPECT_EQ(RT_E_PROTOCOL, frame_request(huge, out));
    // A refusal must leave the buffer as it was, or the data waiting in it would be followed by
    // part of a frame.
    EXPECT_EQ(text("keep"), contents(out));
}

// The whole key must match: a leading part, an extra character, small letters or a trailing NUL
// all give UNKNOWN.
TEST(MessageFrames, LineCommandsMatchExactly)
{
    struct Case {
        std::string key;
        LineCommand cmd;
    } cases[] = {
        {"KA_REQ", LineCommand::KA_REQ},     {"KA_RESP", LineCommand::KA_RESP},
        {"RECONNECT", LineCommand::RECONNECT}, {"KILL", LineCommand::KILL},
        {"KI", LineCommand::UNKNOWN},        {"RE", LineCommand::UNKNOWN},
        {"", LineCommand::UNKNOWN},          {"KA_RE", LineCommand::UNKNOWN},
        {"KA_REQX", LineCommand::UNKNOWN},   {"kill", LineCommand::UNKNOWN},
        {std::string("KILL\0", 5), LineCommand::UNKNOWN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cmd, line_command(c.key.data(), static_cast<int>(c.key.size()))) << c.key;
    // A null key must give UNKNOWN even with a length of 4, without being read.
    EXPECT_EQ(LineCommand::UNKNOWN, line_command(nullptr, 4));
}

// A data body's tag 0 marks a control message from the server; its key
// follows the tag, the flags, the mark and the key's length.
TEST(MessageFrames, TheKeyOfATagZeroBodyIsReadWhereTheWireHasIt)
{
    const Bytes fields = Bytes{0x00, 0x01, 0x00};  // L = 1, no fields
    // In the first row 00 0C announces the 12 characters of DISCONNECTED. In the last row only the
    // high byte of the tag is set, so a test that looked at fewer than all four bytes would take
    // it for a control message.
    struct Case {
        Bytes body;
        bool control;
        std::string key;
    } cases[] = {
        {Bytes{0, 0, 0, 0, 0x00, 0x66, 0x00, 0x0C} + text("DISCONNECTED") + fields, true, "DISCONNECTED"},
        {Bytes{0, 0, 0, 0, 0x00, 0x66, 0x00, 0x00} + fields, true, ""},
        {Bytes{0, 0, 0, 7, 0x00, 0x66, 0x00, 0x0C} + text("DISCONNECTED") + fields, false, ""},
        {Bytes{0x01, 0, 0, 0, 0x00, 0x66, 0x00, 0x09} + text("CONNECTED") + fields, false, ""},
    };
    for (const Case& c : cases) {
        // Comes first because control_key_of_body is given no size: it relies on the body having
        // passed this check.
        ASSERT_EQ(RT_NO_ERROR, check_body(c.body.data(), static_cast<unsigned>(c.body.size())));
        const char* key = nullptr;
        size_t len = 0;
        EXPECT_EQ(c.control, control_key_of_body(c.body.data(), &key, &len)) << c.key;
        if (c.control) {
            EXPECT_EQ(c.key, std::string(key, len));
        }
    }
}

// The events only the engine and the consumer report, matched as dispatch
// matches keys: over the key's length, so a leading part names one too.
TEST(ControlKeys, EngineEventsAreNamedAsDispatchReadsKeys)
{
    // The comparison runs over the length of the key, so "C" already names CONNECTED, while
    // CONNECTEDX is longer than any event and names none. It also stops at a NUL, which is why the
    // last key still counts. An empty key would match everything this way and is refused.
    struct Case {
        std::string key;
        bool engine_event;
    } cases[] = {
        {"CONNECTED", true},     {"DISCONNECTED", true},   {"RECONNECTING", true},     {"HIGH_WATER", true},
        {"DISCON", true},        {"C", true},              {"H", true},                {"", false},
        {"CONNECTEDX", false},   {"SERVICE_ENABLE", false}, {"SERVICE_DISCONNECT", false}, {"TERMINATE", false},
        {"KA_REQ", false},       {std::string("CONNECTED\0x", 11), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.engine_event, names_engine_event(c.key.data(), c.key.size())) << c.key;
}
