#include <zarn/Logger.h>
#include <zarn/private/secret_forms.h>
#include <zarn/private/secret_index.h>
#include <zarn/private/secret_mask.h>
#include <zarn/private/secret_names.h>
#include <zarn/private/secret_registry.h>
#include <zarn/utils/ostream.h>

#include "log_capture.h"
#include "log_secrets.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

typedef std::vector<std::string> Texts;

std::string shown(const std::string& text)
{
    return secret_registry::as_logged(text);
}

// A line of the log, as the sink leaves it.
struct LineCase {
    std::string line;
    std::string expected;
};

// One password registered, then lines holding it in every form the library
// could write it.  Each test runs in a process of its own, so the registry
// holds what the test registered.
TEST(SecretRegistry, APasswordIsMaskedAsGivenDecodedEncodedAndInThePiecesAMisreadingCutsItInto)
{
    secret_registry::add_password("Sekr3t%7CZq9xWv4k%40Mn8b y");
    const LineCase cases[] = {
        {"pw=Sekr3t%7CZq9xWv4k%40Mn8b y;", "pw=****;"},
        {"pw=Sekr3t|Zq9xWv4k@Mn8b y;", "pw=****;"},
        {"pw=Sekr3t%257CZq9xWv4k%2540Mn8b%20y;", "pw=****;"},
        {"pw=Sekr3t%7cZq9xWv4k%40Mn8b%20y;", "pw=****;"},
        // A raw '|' or '@' taken for a separator, a '%' for a variable's.
        {"Connect attempt Sekr3t@127.0.0.2:1", "Connect attempt ****@127.0.0.2:1"},
        {"Connect attempt jdoe@Zq9xWv4k", "Connect attempt jdoe@****"},
        {"Unknown variable: 7CZq9xWv4k", "Unknown variable: ****"},
        {"user Mn8b at 40Mn8b", "user **** at ****"},
        // Overlapping and adjacent forms are one mask.
        {"Sekr3tSekr3t|Zq9xWv4k", "****|****"},
        // A piece shorter than four bytes is no form: "y" stays.
        {"y Sekr3t y", "y **** y"},
        {"nothing to hide here", "nothing to hide here"},
    };
    for (const LineCase& c : cases) EXPECT_EQ(c.expected, shown(c.line)) << c.line;
}

TEST(SecretRegistry, NothingShorterThanFourBytesIsRegistered)
{
    secret_registry::add_password("pw");
    EXPECT_TRUE(secret_registry::empty());
    secret_registry::add_password("a|b");
    EXPECT_EQ("pw a b a|", shown("pw a b a|"));
    // Its encoded form is long enough, and is masked.
    EXPECT_EQ("x **** y", shown("x a%7Cb y"));
}

// A line masked by the given forms alone, as the registry masks it.
std::string masked_by(const Texts& forms, const std::string& line)
{
    SecretIndex index(2);  // a small table, outgrown as forms come
    for (const std::string& form : forms) index.add(form);
    std::vector<char> marks;
    if (!index.mark(reinterpret_cast<const unsigned char*>(line.data()), line.size(), marks)) return line;
    return with_marks_masked(line.data(), line.size(), marks);
}

// Which passwords a text with user information carries: those that the
// text may hold however it is read, and not the users, hosts and ports of
// entries that read one way only.
struct UserInfoCase {
    std::string text;
    Texts hidden;  // pieces its forms mask
    Texts kept;    // texts they leave alone
};

TEST(SecretForms, TheUserInformationOfAnyTextIsReadToFailClosed)
{
    const UserInfoCase cases[] = {
        {"jdoe:Sekr3tAa@127.0.0.2:1", {"Sekr3tAa"}, {"jdoe", "127.0.0.2:1"}},
        {"http://kim:Sekr3tBb@127.0.0.4:3128/x", {"Sekr3tBb", "kim:Sekr3tBb"}, {"kim ", "127.0.0.4:3128"}},
        // The user's ':' may be any: what follows each is hidden.
        {"http:127.0.0.5:Sekr3tCc@127.0.0.6:1/cfg", {"Sekr3tCc", "127.0.0.5:Sekr3tCc"}, {"127.0.0.6"}},
        // A raw '|': the head read as a port that cannot be one, the tail as
        // the next user.
        {"127.0.0.7:Sekr3tDd|Zq9xWv4k@127.0.0.8:1", {"Sekr3tDd", "Zq9xWv4k"}, {"127.0.0.7", "127.0.0.8:1"}},
        // A head that is a port reads as two entries as well: the stretch is
        // hidden whole, the port and the user where they stand alone are not.
        {"127.0.0.1:6681|alice@127.0.0.2:6682", {"6681|alice", "6681%7Calice"}, {"6681", "alice", "127.0.0.2:6682"}},
        {"al:6681|Qp7rTy6u@127.0.0.9:1", {"6681|Qp7rTy6u"}, {"Qp7rTy6u", "6681", "al@", "127.0.0.9:1"}},
        {"al:99999|Qp7rTy6u@127.0.0.9:1", {"99999", "Qp7rTy6u"}, {"127.0.0.9:1"}},
        // A raw '@' before a raw '|': a user without a password follows.
        {"jo:Sekr3tEe@Hg5tRf4e|Mn8bVc7x@127.0.0.10:1", {"Sekr3tEe", "Hg5tRf4e", "Mn8bVc7x"}, {"jo@", "127.0.0.10"}},
        // Pieces of several entries.
        {"li:Xc3vBn5m@127.0.0.11:1|127.0.0.12:Se|kr3tFf|Wv4kGg@127.0.0.13:1",
         {"Xc3vBn5m", "kr3tFf", "Wv4kGg"},
         {"127.0.0.11:1", "127.0.0.12", "127.0.0.13:1"}},
        // A list written as meant: only its passwords.
        {"ed:Lk9jHg8f@127.0.0.14:1|bo:Po0iUy9t@127.0.0.15:1|127.0.0.16:6682",
         {"Lk9jHg8f", "Po0iUy9t"},
         {"ed@127.0.0.14:1", "bo@127.0.0.15:1", "127.0.0.16:6682"}},
        // No '@': nothing.
        {"127.0.0.17:6683|127.0.0.18:Abcdefgh", {}, {"127.0.0.17:6683", "Abcdefgh"}},
    };
    for (const UserInfoCase& c : cases) {
        const Texts forms = secret_forms::user_info_forms(c.text);
        for (const std::string& piece : c.hidden)
            EXPECT_EQ("<****>", masked_by(forms, "<" + piece + ">")) << c.text << " / " << piece;
        for (const std::string& text : c.kept) EXPECT_EQ(text, masked_by(forms, text)) << c.text << " / " << text;
    }
}

// The decoded form is the one the URL parser makes, '+' a blank included.
TEST(SecretForms, APasswordIsDecodedAsTheParserDecodesIt)
{
    const Texts forms = secret_forms::forms_of("Pl+s%41Sekr3t");
    EXPECT_EQ("<****>", masked_by(forms, "<Pl sASekr3t>"));
    EXPECT_EQ("<****>", masked_by(forms, "<Pl+s%41Sekr3t>"));
    EXPECT_EQ("<****>", masked_by(forms, "<Pl%2Bs%2541Sekr3t>"));
}

TEST(SecretRegistry, APasswordIsRegisteredAsTheParserDecodesIt)
{
    secret_registry::add_user_info_of("jdoe:Pl+s%41Sekr3t@127.0.0.2:1");
    EXPECT_EQ("user jdoe pw ****", shown("user jdoe pw Pl sASekr3t"));
}

// One list of names says which header fields and JSON members are secrets,
// for the printers as for the registry.  The library's own settings are
// judged by what each holds, whatever words their names hold; a setting the
// library does not know (the same name in other case, say) by the list.
TEST(SecretRegistry, ASettingIsAPasswordByWhatItHoldsOrItsNameAndByItsUserInformation)
{
    const struct {
        const char* name;
        bool whole;        // the setting's value is a password
        bool secret_name;  // a header field or member of that name is a secret
    } settings[] = {
        {"RT_PASSWD", true, true},
        {"Proxy_Password", true, true},
        {"OTP_KEY", true, true},
        {"API_TOKEN", true, true},
        {"SESSION_ID", true, true},
        {"Auth", true, true},
        {"Cookie", true, true},
        {"DB_SECRET", true, true},
        {"RT_HOST", false, false},
        {"LOG_FILE", false, false},
        {"OTP_INDIV_PASSCODE_PATH", false, true},
        {"OTP_INDIV_KEY_PATH", false, true},
        {"OTP_INDIV_AUTH_HOST", false, true},
        {"OTP_INDIV_TOKEN_HEADER", false, true},
        {"OTP_MACHINE_AUTH_PATH", false, true},
        {"otp_indiv_key_path", true, true},
    };
    for (const auto& setting : settings) {
        const std::string value = std::string(setting.name) + "Val5";
        secret_registry::add_setting(setting.name, value);
        EXPECT_EQ(setting.whole ? "<****>" : "<" + value + ">", shown("<" + value + ">")) << setting.name;
        EXPECT_EQ(setting.secret_name, secret_names::is_secret_name(setting.name)) << setting.name;
        EXPECT_EQ(setting.secret_name, secret_mask::is_secret_field(setting.name)) << setting.name;
    }
    secret_registry::add_setting("OTP_INDIV_SERVICE_HOST", "jdoe:Svc5Passwd@127.0.0.1:1");
    EXPECT_EQ("jdoe ****", shown("jdoe Svc5Passwd"));
    // RT_USER holds a user: a password written into it after a ':'.
    secret_registry::add_setting("RT_USER", "jdoe:Usr5Passwd-Sr4l");
    EXPECT_EQ("jdoe:****, jdoe ****", shown("jdoe:Usr5Passwd-Sr4l, jdoe Usr5Passwd-Sr4l"));
}

// A passcode is masked while it can be used, and is a number like any
// other once spent; a password of the same text stays.
TEST(SecretRegistry, APasscodeIsMaskedOnlyWhileItIsHeld)
{
    {
        const secret_registry::HeldSecret first("482913");
        {
            const secret_registry::HeldSecret second("771245");
            EXPECT_EQ("price **** volume ****", shown("price 482913 volume 771245"));
            EXPECT_FALSE(secret_registry::empty());
        }
        EXPECT_EQ("price **** volume 771245", shown("price 482913 volume 771245"));
    }
    EXPECT_TRUE(secret_registry::empty());
    EXPECT_EQ("price 482913", shown("price 482913"));

    secret_registry::add_password("552211");
    { const secret_registry::HeldSecret held("552211"); }
    EXPECT_EQ("price ****", shown("price 552211"));
}

// Every writer of the log, with a registered password in its text.
struct Writer {
    const char* name;
    std::function<void(const std::string&)> write;
};

void log_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_printf(const char* fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    Logger::log(ZARN_LOG_ERROR, "%s", text);
}

TEST(SecretRegistrySink, EveryWriterMasksARegisteredPassword)
{
    const std::string password = "Wr1terSekr3t";
    secret_registry::add_password(password);
    Logger::log_level(ZARN_LOG_ALL);
    const Writer writers[] = {
        {"log_p", [](const std::string& t) { Logger::log_p(ZARN_LOG_ERROR, __FILE__, __LINE__, t.data(), t.size()); }},
        {"log_info_p", [](const std::string& t) { Logger::log_info_p(__FILE__, __LINE__, t.data(), t.size()); }},
        {"log_debg_p",
         [](const std::string& t) { Logger::log_debg_p(__FILE__, __LINE__, t.data(), t.size(), DEB_MAIN, ""); }},
        {"log_debg_p filter",
         [](const std::string& t) { Logger::log_debg_p(__FILE__, __LINE__, "x\n", 2, DEB_MAIN, t); }},
        {"log printf", [](const std::string& t) { log_printf("%s", t.c_str()); }},
        {"log raw", [](const std::string& t) { Logger::log(t.data(), t.size()); }},
        {"log_activity_p", [](const std::string& t) { Logger::log_activity_p(t.data(), t.size()); }},
        {"log_always_p", [](const std::string& t) { Logger::log_always_p(t); }},
        {"log_limited_p",
         [](const std::string& t) { Logger::log_limited_p(ZARN_LOG_WARN, __FILE__, __LINE__, t.data(), t.size(), 5, "k"); }},
        {"log_limited_p key",
         [](const std::string& t) {
             for (int i = 0; i < 2; ++i) Logger::log_limited_p(ZARN_LOG_WARN, __FILE__, __LINE__, "x\n", 2, 2, t);
         }},
    };
    for (const Writer& w : writers) {
        StderrCapture cap;
        w.write("password " + password + " end\n");
        const std::string log = cap.text();
        EXPECT_NE(std::string::npos, log.find("****")) << w.name << "\n" << log;
        EXPECT_EQ(Texts(), secret_parts_in(log, {password}, "")) << w.name << "\n" << log;
    }
}

// A dump shows its bytes twice, in hex and as characters, in rows of 16:
// the password starts in one row and ends in the next.
TEST(SecretRegistrySink, ADumpShowsNoPieceOfAPasswordInEitherColumnOrAcrossRows)
{
    const std::string password = "Dump5ekr3tZq9xWv";
    secret_registry::add_password(password);
    const std::string bytes = "login user=jdoe pw=" + password + " end of the login request";
    std::ostringstream os;
    os << "sent:" << hex_dump(bytes.data(), bytes.size(), 0, 4294967295u);
    const std::string dump = os.str();
    EXPECT_EQ(Texts(), secret_parts_in(shown_text(dump), {password}, "")) << dump;
    // The rest of the bytes is shown, the password's as '*', one for one.
    EXPECT_NE(std::string::npos, dumped_bytes(dump).find("pw=" + std::string(password.size(), '*') + " end"))
        << dump;
    EXPECT_NE(std::string::npos, dump.find("|login user=jdoe "));

    TempDir dir;
    FILE* fp = std::fopen(dir.file("dump").c_str(), "w+");
    ASSERT_NE(nullptr, fp);
    hexdump_file(bytes.data(), static_cast<int>(bytes.size()), 0, fp);
    std::fclose(fp);
    const std::string file_dump = read_file(dir.file("dump"));
    EXPECT_EQ(Texts(), secret_parts_in(shown_text(file_dump), {password}, "")) << file_dump;
}

// A masked byte shows as a real '*' (2a) would: the line the dump starts
// on says how many bytes are masked, and a dump with only real '*' says
// nothing.
TEST(SecretRegistrySink, ADumpSaysHowManyOfItsBytesAreMasked)
{
    const std::string password = "Dump5ekr3tZq9xWv";
    secret_registry::add_password(password);
    const std::string note = " (32 bytes of secrets shown as '*')";
    const struct {
        const char* name;
        std::string bytes;
        size_t begin_addr;
        std::string first_line;
    } cases[] = {
        {"twice, beside real '*'", "px=***" + password + "*" + password + "**", 0, "sent:" + note},
        {"own first address", password + "*" + password, 0x40, "sent:" + note},
        {"only real '*'", "price=***.5 ****", 0, "sent:"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        os << "sent:" << hex_dump(c.bytes.data(), c.bytes.size(), c.begin_addr, 4294967295u);
        const std::string dump = os.str();
        EXPECT_EQ(c.first_line, dump.substr(0, dump.find('\n'))) << c.name << "\n" << dump;
        // The note is on that line alone; the rows follow it.
        EXPECT_EQ(c.bytes.size(), dumped_bytes(dump).size()) << c.name << "\n" << dump;
    }

    TempDir dir;
    FILE* fp = std::fopen(dir.file("dump").c_str(), "w+");
    ASSERT_NE(nullptr, fp);
    const std::string bytes = password + "*" + password;
    hexdump_file(bytes.data(), static_cast<int>(bytes.size()), 0, fp);
    std::fclose(fp);
    const std::string file_dump = read_file(dir.file("dump"));
    EXPECT_EQ(note, file_dump.substr(0, file_dump.find('\n'))) << file_dump;
}

TEST(SecretRegistrySink, ALineWithoutAPasswordIsWrittenAsItIs)
{
    secret_registry::add_password("Unu5edSekr3t");
    const std::string line = "connection established to 127.0.0.1:6681\n";
    StderrCapture cap;
    Logger::log_info_p(__FILE__, __LINE__, line.data(), line.size());
    EXPECT_NE(std::string::npos, cap.text().find(line));
}

}  // namespace
