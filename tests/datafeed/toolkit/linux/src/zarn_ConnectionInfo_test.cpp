#include <zarn/private/ConnectionInfo.h>

#include <zarn/Logger.h>
#include <zarn/utils/string.h>

#include <gtest/gtest.h>

#include <log_capture.h>
#include <log_lines.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using namespace WOX;
using zarn_test::read_file;
using zarn_test::write_file;

namespace {

const char KEY_0_TO_63[] =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";

class ConnectionInfoFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::log_level(ZARN_LOG_WARN);
        entry.file_name = "acct";
        entry.counter_file = dir.file("acct.data");
        entry.session_file = dir.file("acct-Session.data");
    }
    // Names in the folder, so that a left-over temporary file shows.
    std::vector<std::string> folder() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    mode_t mode_of(const std::string& path) const
    {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    zarn_test::TempDir dir;
    ConnectionInfo entry;
};

// Digests computed apart from this library, with Python's hmac module over
// the key's first 64 bytes (zero bytes after a shorter key) and the counter
// packed as ">q"; the first row agrees with
// `openssl dgst -sha512 -mac HMAC -macopt hexkey:<key>` over eight zero bytes.
TEST(ConnectionInfoOtp, MatchesIndependentlyComputedDigests)
{
    std::string k9f;
    for (int i = 0; i < 32; ++i) k9f += "9f3a";
    const std::string k9f_upper = to_upper(k9f);
    const struct {
        std::string key;
        int64_t counter;
        const char* passcode;
    } cases[] = {
        {KEY_0_TO_63, 0,
         "2142FD323744CA3EF0518C3E84480F174CA792C7EDE9A2A8E8C5446C51D7F404E48F7BDE04BDDDC14EFC277D2FFB8F1A91DFAD0B2205BAF"
         "C6108BB5385412983"},
        {KEY_0_TO_63, 1,
         "29882991F70EB28D9FA523A36BCEFBEA1FA59B0F8795D128BFA2E0A401817052963412A459E8161C2936F915B79DF34425EE51773F669C2"
         "254FECD911CC0CE3B"},
        {k9f, 123456789,
         "5D02A48BAC260F2F244E8AE3FD340C7A4D089E0D971D3F481CD9C2036FC1622965122955E135D052D528895C087B02FF60FB1573BE9CF04"
         "4760DE52AE0669CEC"},
        {k9f_upper, -1,
         "42EA00AB134CF8F385FCE2938F5E34EF09608A8784E47246DA3BA2D4D4B2C79E13112CEB5D2C34A6B8A18B6D17F5E6B09B50336EF2930DE"
         "575F2377F3507F442"},
        // 80 key bytes (0x64..0xb3): only the first 64 count.
        {"6465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f909192939495969798999a"
         "9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3",
         42,
         "015129B641AA52BB3A946F755D8B3FA014C70C1749122C9C0ED23E4385CE5B9BAB7E85224F1A39BBB59C6025902403B03E14F539CAC1DB0"
         "29E992E126C44831B"},
        // 32 key bytes: zero bytes make up the 64.
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 7,
         "06A9D23E16A1655F44A17A9BFB17FB4F076CA87034F945E226062787E026152FF7C9065AED67744B991B298186F148224A6A6000A465225"
         "153C21E8735D9FEFC"},
        {KEY_0_TO_63, std::numeric_limits<int64_t>::max() - 1,
         "14E7AC8DFB84F2DAC36820C1C11C8D28CC60B979B31EB98CDBCD5FCC0E036AEE488E767EC30293FF050E4F8E55E0C3B341F2DFF03DF36E2"
         "BEF6160426437BB58"},
        {KEY_0_TO_63, std::numeric_limits<int64_t>::min(),
         "74918FEF19D5C8299D486FF4194C59E54D59EAF67BBE22E6C5830B0302011A059D3F8C0FA8AB1A176A2322F30D0EA9B955AB27A53E2F05D"
         "B572A8A3200114A71"},
    };
    Logger::log_level(ZARN_LOG_ERROR);
    for (const auto& c : cases) {
        ConnectionInfo info;
        info.key = c.key;
        int64_t next = 0;
        EXPECT_EQ(info.generate_otp(c.counter, next), c.passcode) << c.key << " " << c.counter;
        EXPECT_EQ(next, c.counter + 1);
    }
}

TEST(ConnectionInfoOtp, ShortKeyIsReportedByItsLengthOnly)
{
    ConnectionInfo info;
    info.key = "0a0b0c";
    int64_t next = 0;
    Logger::log_level(ZARN_LOG_WARN);
    zarn_test::StderrCapture cap;
    EXPECT_EQ(info.generate_otp(3, next).size(), 128u);
    EXPECT_EQ(zarn_test::log_texts(cap.text()),
              std::vector<std::string>{"OTP key holds 3 bytes, fewer than 64; zero bytes fill the rest"});
}

TEST(ConnectionInfoOtp, CounterAtItsLimitGivesNoPasscode)
{
    ConnectionInfo info;
    info.key = KEY_0_TO_63;
    const int64_t top = std::numeric_limits<int64_t>::max();
    int64_t next = 5;
    zarn_test::StderrCapture cap;
    EXPECT_EQ(info.generate_otp(top, next), "");
    EXPECT_EQ(next, top);
    EXPECT_EQ(zarn_test::log_texts(cap.text()),
              std::vector<std::string>{"OTP counter 9223372036854775807 cannot advance; no passcode made"});
}

TEST(ConnectionInfoOtp, DebugLineNeverShowsThePasscodeOrKey)
{
    ConnectionInfo info;
    info.key = KEY_0_TO_63;
    Logger::log_level(ZARN_LOG_ALL);
    Logger::set_debug(DEB_APP);
    int64_t next = 0;
    std::string passcode;
    std::string log;
    {
        zarn_test::StderrCapture cap;
        passcode = info.generate_otp(0, next);
        log = cap.text();
    }
    Logger::clear_debug();
    EXPECT_NE(log.find("OTP for counter 0: ***"), std::string::npos) << log;
    EXPECT_EQ(log.find(passcode), std::string::npos);
    EXPECT_EQ(log.find(KEY_0_TO_63), std::string::npos);
}

TEST_F(ConnectionInfoFiles, CounterFileHoldsKeyLineFeedAndCounterOnly)
{
    const struct {
        int64_t counter;
        const char* text;
    } cases[] = {{0, "0"}, {-17, "-17"}, {std::numeric_limits<int64_t>::max(), "9223372036854775807"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(entry.write_counter_file("ABCD", c.counter));
        EXPECT_EQ(read_file(entry.counter_file), std::string("ABCD\n") + c.text);
    }
    ASSERT_TRUE(entry.write_counter_file("K", "0012"));
    EXPECT_EQ(read_file(entry.counter_file), "K\n0012");
}

TEST_F(ConnectionInfoFiles, WritesReplaceTheFileWholeWithModeSixHundred)
{
    write_file(entry.counter_file, "old\n1");
    ::chmod(entry.counter_file.c_str(), 0644);
    ASSERT_TRUE(entry.write_counter_file("new", "2"));
    ASSERT_TRUE(entry.write_session_file("t", "s", "e"));
    EXPECT_EQ(read_file(entry.counter_file), "new\n2");
    EXPECT_EQ(mode_of(entry.counter_file), 0600u);
    EXPECT_EQ(mode_of(entry.session_file), 0600u);
    EXPECT_EQ(folder(), (std::vector<std::string>{"acct-Session.data", "acct.data"}));
}

TEST_F(ConnectionInfoFiles, FilesThatCannotBeWrittenAreReported)
{
    // A folder that is missing, and a name that a folder already takes (the
    // rename over it fails even for a privileged user).
    const std::string missing = dir.file("no/such");
    std::filesystem::create_directory(dir.file("taken.data"));
    std::filesystem::create_directory(dir.file("taken-Session.data"));
    const struct {
        std::string counter_file;
        std::string session_file;
    } cases[] = {{missing + ".data", missing + "-Session.data"},
                 {dir.file("taken.data"), dir.file("taken-Session.data")}};
    for (const auto& c : cases) {
        entry.counter_file = c.counter_file;
        entry.session_file = c.session_file;
        zarn_test::StderrCapture cap;
        EXPECT_FALSE(entry.write_counter_file("K", int64_t{1}));
        EXPECT_FALSE(entry.write_session_file("t", "s", "e"));
        EXPECT_FALSE(entry.write_counter_file(nullptr, "1"));
        EXPECT_EQ(zarn_test::log_texts(cap.text()),
                  (std::vector<std::string>{"Unable to write OTP counter file " + c.counter_file,
                                            "Unable to write to acct-Session.data",
                                            "Unable to write OTP counter file " + c.counter_file}));
    }
    EXPECT_EQ(folder(), (std::vector<std::string>{"taken-Session.data", "taken.data"}));
}

TEST_F(ConnectionInfoFiles, ReadsCounterFilesTolerantly)
{
    const std::string unreadable = "Unable to read OTP counter file ";
    const std::string malformed = "Malformed OTP counter file ";
    const struct {
        const char* label;
        const char* content;  // null: no file
        bool ok;
        const char* key;
        const char* counter;
        int64_t number;  // 99: left as it was
        const char* error_prefix;
    } cases[] = {
        {"as written", "ABCD\n41", true, "ABCD", "41", 41, nullptr},
        {"CR LF line ends", "ABCD\r\n41\r\n", true, "ABCD", "41", 41, nullptr},
        {"later lines belong to the counter", "K\n 7\nx \n", true, "K", "7\nx", 7, nullptr},
        {"letters after the digits", "K\n12ab", true, "K", "12ab", 12, nullptr},
        {"no number at all", "K\nab", true, "K", "ab", 0, nullptr},
        {"beyond 64 bits", "K\n99999999999999999999", true, "K", "99999999999999999999",
         std::numeric_limits<int64_t>::max(), nullptr},
        {"white space only", "K\n \t ", false, "K", "", 99, nullptr},
        {"empty key", "\n5", false, "", "5", 99, nullptr},
        {"key line only", "ABCD", false, "", "", 99, "malformed"},
        {"key line with its line feed", "ABCD\n", false, "", "", 99, "malformed"},
        {"no file", nullptr, false, "", "", 99, "unreadable"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(entry.counter_file);
        if (c.content) write_file(entry.counter_file, c.content);
        std::string key = "stale";
        std::string counter = "stale";
        int64_t number = 99;
        zarn_test::StderrCapture cap;
        EXPECT_EQ(entry.read_counter_file(key, counter), c.ok) << c.label;
        EXPECT_EQ(key, c.key) << c.label;
        EXPECT_EQ(counter, c.counter) << c.label;
        EXPECT_EQ(entry.read_counter_file(key, number), c.ok) << c.label;
        EXPECT_EQ(number, c.number) << c.label;
        std::vector<std::string> want;
        if (c.error_prefix) {
            const std::string line =
                (std::string(c.error_prefix) == "malformed" ? malformed : unreadable) + entry.counter_file;
            want = {line, line};
        }
        EXPECT_EQ(zarn_test::log_texts(cap.text()), want) << c.label;
    }
}

TEST_F(ConnectionInfoFiles, OversizedFilesAreNotRead)
{
    write_file(entry.counter_file, "K\n" + std::string(70000, '1'));
    write_file(entry.session_file, "t\ns\n" + std::string(70000, 'e'));
    std::string a = "untouched", b = "untouched", c = "untouched";
    zarn_test::StderrCapture cap;
    EXPECT_FALSE(entry.read_counter_file(a, b));
    EXPECT_EQ(a + b, "");
    EXPECT_FALSE(entry.read_session_file(a, b, c));
    EXPECT_EQ(zarn_test::log_texts(cap.text()),
              (std::vector<std::string>{"Unable to read OTP counter file " + entry.counter_file,
                                        "Unable to read acct-Session.data"}));
}

TEST_F(ConnectionInfoFiles, SessionFileRoundTripsAndRefusesEmptyValues)
{
    ASSERT_TRUE(entry.write_session_file("tok", "sid", "Sat, 12 Dec 2026 21:00:00 GMT"));
    EXPECT_EQ(read_file(entry.session_file), "tok\nsid\nSat, 12 Dec 2026 21:00:00 GMT");

    const struct {
        const char* label;
        const char* content;
        bool ok;
        std::vector<std::string> values;
    } cases[] = {
        {"three lines", "tok\nsid\nexp", true, {"tok", "sid", "exp"}},
        {"CR stays, later lines ignored", "tok\r\nsid\nexp\nmore", true, {"tok\r", "sid", "exp"}},
        {"two lines", "tok\nsid\n", false, {"tok", "sid", ""}},
        {"empty middle line", "tok\n\nexp", false, {"tok", "", "exp"}},
    };
    for (const auto& c : cases) {
        write_file(entry.session_file, c.content);
        std::vector<std::string> got(3, "stale");
        zarn_test::StderrCapture cap;
        EXPECT_EQ(entry.read_session_file(got[0], got[1], got[2]), c.ok) << c.label;
        EXPECT_EQ(got, c.values) << c.label;
        EXPECT_EQ(zarn_test::log_texts(cap.text()),
                  c.ok ? std::vector<std::string>{} : std::vector<std::string>{"Value in acct-Session.data is empty"})
            << c.label;
    }

    std::filesystem::remove(entry.session_file);
    std::vector<std::string> got(3, "untouched");
    zarn_test::StderrCapture cap;
    EXPECT_FALSE(entry.read_session_file(got[0], got[1], got[2]));
    EXPECT_EQ(got, std::vector<std::string>(3, "untouched"));
    EXPECT_EQ(zarn_test::log_texts(cap.text()), std::vector<std::string>{"Unable to read acct-Session.data"});
}

TEST(ConnectionInfoResolve, HostTextGivesAddressAndPort)
{
    const struct {
        const char* host;
        uint32_t ip;
        uint16_t port;
    } cases[] = {
        {"127.0.0.1", 0x7f000001, FEED_DEFAULT_PORT},
        {"127.1.2.3:7000", 0x7f010203, 7000},
        {"127.0.0.1:http", 0x7f000001, 80},
    };
    for (const auto& c : cases) {
        ConnectionInfo info;
        info.host = c.host;
        uint32_t ip = 0;
        uint16_t port = 0;
        EXPECT_EQ(info.resolve(&ip, &port), 0) << c.host;
        EXPECT_EQ(ip, c.ip) << c.host;
        EXPECT_EQ(port, c.port) << c.host;
    }
    ConnectionInfo bad;
    bad.host = "127.0.0.1:no-such-service-here";
    uint32_t ip = 0;
    uint16_t port = 0;
    Logger::log_level(ZARN_LOG_NONE);
    EXPECT_NE(bad.resolve(&ip, &port), 0);
}

TEST(ConnectionInfoEntry, ReservedHostsAndPasscodeAccounts)
{
    ConnectionInfo info;
    EXPECT_FALSE(info.is_workstation_connection());
    EXPECT_FALSE(info.is_passcode_account());
    EXPECT_FALSE(info.machine_account);
    info.host = "&workstation&";
    info.key = "AB";
    EXPECT_TRUE(info.is_workstation_connection());
    EXPECT_TRUE(info.is_passcode_account());
}

}  // namespace
