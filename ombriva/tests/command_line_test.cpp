#include "ombriva/ombriva.h"
#include "ombriva/plain_text.h"

#include "case_names.h"
#include "loopback_server.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace ombriva {
namespace {

// No test reads the config file or the did cookie of the one who runs it.
const bool ENVIRONMENT_CLEARED = [] {
    // This runs while the file's global variables are initialised, which is before main and so
    // before any test. The constant is there for that effect; its value is not read. A run without
    // --config finds no config file under this folder as long as the folder does not exist.
    qputenv("XDG_CONFIG_HOME", "/nonexistent/ombriva-tests");
    // Without this, a did cookie set in the caller's shell would satisfy the FeedgrabWithoutDid
    // case, which expects the message that the cookie is missing.
    qunsetenv("OMBRIVA_DID");
    qunsetenv("OMBRIVA_FEEDGRAB_ORIGIN");
    return true;
}();

// What one run left behind: its exit status and the full text of both streams, so a test can also
// prove that a stream stayed empty.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome run(const QStringList &words)
{
    // A case that the program takes by mistake would ask the real service: every request goes to a port on
    // loopback that nothing listens at, and the case fails without leaving the machine.
    for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        qputenv(name, "http://127.0.0.1:1");
    for (const char *name : {"no_proxy", "NO_PROXY"})
        qunsetenv(name);
    std::ostringstream out;
    std::ostringstream err;
    Stop stop;
    const int status = run_ombriva(QStringList{QStringLiteral("ombriva")} + words, out, err, false, stop);
    return {status, out.str(), err.str()};
}

// One row of the table below. The words are built from C++ literals, which Qt reads as UTF-8; a
// word that is not UTF-8 has to go through word_from_system instead, as the row with the byte 0xff
// does.
struct MistakeCase {
    const char *name;
    QStringList words;
    // Written without the line break at its end, which the test adds.
    const char *message; // the whole line on stderr
};

// Adds nothing to its base: GoogleTest needs a class by this name to tie the test below to its
// table.
class CommandLineMistake : public testing::TestWithParam<MistakeCase> {};

// Compares the whole of stderr, not a part of it, so a second line, a missing hint to --help or a
// changed word fails the test. Status 2 is kept for usage mistakes; a run that starts and then
// fails gives another.
TEST_P(CommandLineMistake, IsOneLineOnStderrAndStatusTwo)
{
    const Outcome outcome = run(GetParam().words);
    EXPECT_EQ(outcome.status, 2);
    // A script that reads stdout must get nothing from a refused command line.
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, std::string(GetParam().message) + "\n");
}

const MistakeCase MISTAKES[] = {
    {"NoCommand", {}, "ombriva: missing COMMAND: feedgrab, rollcall or addrlens (see 'ombriva --help')"},
    {"UnknownCommand", {"fetch"}, "ombriva: unknown command 'fetch' (see 'ombriva --help')"},
    {"UnknownProgramOption", {"--colour"}, "ombriva: Unknown option 'colour' (see 'ombriva --help')"},
    {"FeedgrabWithoutProfile",
     {"feedgrab", "--did", "d"},
     "ombriva feedgrab: missing PROFILE_ID (see 'ombriva feedgrab --help')"},
    {"FeedgrabWithoutDid",
     {"feedgrab", "3xabc"},
     "ombriva feedgrab: missing the did cookie: --did DEVICE_ID, --did-file FILE, --cookies FILE, "
     "--cookies-from-browser BROWSER or OMBRIVA_DID (see 'ombriva feedgrab --help')"},
    {"FeedgrabDidFileMissing",
     {"feedgrab", "3xabc", "--did-file", "/nonexistent/did.txt"},
     "ombriva feedgrab: cannot read --did-file '/nonexistent/did.txt': No such file or directory (see 'ombriva "
     "feedgrab --help')"},
    {"FeedgrabDidFileAFolder",
     {"feedgrab", "3xabc", "--did-file", "/"},
     "ombriva feedgrab: cannot read --did-file '/': Is a directory (see 'ombriva feedgrab --help')"},
    {"FeedgrabDidFileEmpty",
     {"feedgrab", "3xabc", "--did-file", "/dev/null"},
     "ombriva feedgrab: --did-file '/dev/null': the did cookie is empty (see 'ombriva feedgrab --help')"},
    {"FeedgrabCookiesMissing",
     {"feedgrab", "3xabc", "--cookies", "/nonexistent/cookies.txt"},
     "ombriva feedgrab: cannot read --cookies '/nonexistent/cookies.txt': No such file or directory (see 'ombriva "
     "feedgrab --help')"},
    {"FeedgrabCookiesWithoutDid",
     {"feedgrab", "3xabc", "--cookies", "/dev/null"},
     "ombriva feedgrab: --cookies '/dev/null' holds no did cookie for www.kuaishou.com (see 'ombriva feedgrab "
     "--help')"},
    {"FeedgrabTwoCookieSources",
     {"feedgrab", "3xabc", "--did", "d", "--cookies", "/dev/null"},
     "ombriva feedgrab: give one of --did, --did-file, --cookies and --cookies-from-browser (see 'ombriva feedgrab "
     "--help')"},
    {"FeedgrabCookiesAndABrowser",
     {"feedgrab", "3xabc", "--cookies", "/dev/null", "--cookies-from-browser", "firefox"},
     "ombriva feedgrab: give one of --did, --did-file, --cookies and --cookies-from-browser (see 'ombriva feedgrab "
     "--help')"},
    {"FeedgrabABrowserThatSealsItsCookies",
     {"feedgrab", "3xabc", "--cookies-from-browser", "chrome"},
     "ombriva feedgrab: --cookies-from-browser 'chrome': chrome keeps its cookies sealed with a key from the desktop's "
     "keyring, which ombriva does not open: export the site's cookies from chrome into a cookie file (in the Netscape "
     "format, as a cookie-export extension writes it) and give it with --cookies FILE (see 'ombriva feedgrab "
     "--help')"},
    {"FeedgrabAFirefoxProfileThatIsNot",
     {"feedgrab", "3xabc", "--cookies-from-browser", "firefox:/nonexistent/profile"},
     "ombriva feedgrab: --cookies-from-browser 'firefox:/nonexistent/profile': there is no profile "
     "'/nonexistent/profile' (see 'ombriva feedgrab --help')"},
    {"ConfigFileMissing",
     {"feedgrab", "3xabc", "--did", "d", "--config", "/nonexistent/config"},
     "ombriva feedgrab: cannot read config file '/nonexistent/config': No such file or directory (see 'ombriva "
     "feedgrab --help')"},
    {"ConfigFileAFolder",
     {"rollcall", "3", "--config", "/"},
     "ombriva rollcall: cannot read config file '/': Is a directory (see 'ombriva rollcall --help')"},
    {"ConfigAndNoConfig",
     {"addrlens", "--config", "/dev/null", "--no-config"},
     "ombriva addrlens: give --config FILE or --no-config, not both (see 'ombriva addrlens --help')"},
    {"FeedgrabDidWithoutValue",
     {"feedgrab", "3xabc", "--did"},
     "ombriva feedgrab: Missing value after '--did' (see 'ombriva feedgrab --help')"},
    {"FeedgrabEmptyDid",
     {"feedgrab", "3xabc", "--did", " "},
     "ombriva feedgrab: --did DEVICE_ID is empty (see 'ombriva feedgrab --help')"},
    {"FeedgrabAnEmptyOneOfSeveralProfiles",
     {"feedgrab", "3xabc", "", "--did", "d"},
     "ombriva feedgrab: PROFILE_ID is empty (see 'ombriva feedgrab --help')"},
    {"FeedgrabNoJobs",
     {"feedgrab", "3xabc", "--did", "d", "--jobs", "0"},
     "ombriva feedgrab: --jobs '0' is not a whole number from 1 to 16 (see 'ombriva feedgrab --help')"},
    {"FeedgrabTooManyJobs",
     {"feedgrab", "3xabc", "--did", "d", "--jobs", "17"},
     "ombriva feedgrab: --jobs '17' is not a whole number from 1 to 16 (see 'ombriva feedgrab --help')"},
    {"FeedgrabJobsNoNumber",
     {"feedgrab", "3xabc", "--did", "d", "--jobs", "+4"},
     "ombriva feedgrab: --jobs '+4' is not a whole number from 1 to 16 (see 'ombriva feedgrab --help')"},
    {"FeedgrabNegativeRetries",
     {"feedgrab", "3xabc", "--did", "d", "--retries", "-1"},
     "ombriva feedgrab: --retries '-1' is not a whole number from 0 to 100 (see 'ombriva feedgrab --help')"},
    {"FeedgrabTooManyRetries",
     {"feedgrab", "3xabc", "--did", "d", "--retries", "101"},
     "ombriva feedgrab: --retries '101' is not a whole number from 0 to 100 (see 'ombriva feedgrab --help')"},
    {"FeedgrabBatchMissing",
     {"feedgrab", "--batch", "/nonexistent/profiles.txt", "--did", "d"},
     "ombriva feedgrab: cannot read --batch '/nonexistent/profiles.txt': No such file or directory (see 'ombriva "
     "feedgrab --help')"},
    {"FeedgrabBatchAFolder",
     {"feedgrab", "--batch", "/", "--did", "d"},
     "ombriva feedgrab: cannot read --batch '/': Is a directory (see 'ombriva feedgrab --help')"},
    {"FeedgrabBatchWithoutProfiles",
     {"feedgrab", "--batch", "/dev/null", "--did", "d"},
     "ombriva feedgrab: --batch '/dev/null' names no profile (see 'ombriva feedgrab --help')"},
    {"FeedgrabArchiveInAMissingFolder",
     {"feedgrab", "3xabc", "--did", "d", "--archive", "/nonexistent/archive.txt"},
     "ombriva feedgrab: cannot use --archive '/nonexistent/archive.txt': its folder /nonexistent is missing (see "
     "'ombriva feedgrab --help')"},
    {"FeedgrabArchiveAFolder",
     {"feedgrab", "3xabc", "--did", "d", "--archive", "/"},
     "ombriva feedgrab: cannot use --archive '/': Is a directory (see 'ombriva feedgrab --help')"},
    {"FeedgrabArchiveEmpty",
     {"feedgrab", "3xabc", "--did", "d", "--archive", ""},
     "ombriva feedgrab: --archive needs a FILE (see 'ombriva feedgrab --help')"},
    {"FeedgrabUnknownOption",
     {"feedgrab", "3xabc", "--did", "d", "--skip"},
     "ombriva feedgrab: Unknown option 'skip' (see 'ombriva feedgrab --help')"},
    {"FeedgrabDirAFile",
     {"feedgrab", "3xabc", "--did", "d", "--dir", "/dev/null"},
     "ombriva feedgrab: --dir '/dev/null' is not a folder (see 'ombriva feedgrab --help')"},
    {"FeedgrabLineBreakInProfile",
     {"feedgrab", "3xabc\r\nX-Evil: 1", "--did", "d"},
     "ombriva feedgrab: PROFILE_ID '3xabc\\x0d\\x0aX-Evil: 1' holds a control character (see 'ombriva feedgrab "
     "--help')"},
    {"FeedgrabControlInDid",
     {"feedgrab", "3xabc", "--did",
      "web\x01"
      "did"},
     "ombriva feedgrab: --did DEVICE_ID holds a control character (see 'ombriva feedgrab --help')"},
    {"FeedgrabEscapeInDid",
     {"feedgrab", "3xabc", "--did", "d\x1b[2J"},
     "ombriva feedgrab: --did DEVICE_ID holds a control character (see 'ombriva feedgrab --help')"},
    {"FeedgrabProfileNotUtf8",
     {"feedgrab", word_from_system("3x\xff"), "--did", "d"},
     "ombriva feedgrab: PROFILE_ID '3x\\xff' is not UTF-8 text (see 'ombriva feedgrab --help')"},
    {"FeedgrabTimeoutZero",
     {"feedgrab", "3xabc", "--did", "d", "--timeout", "0"},
     "ombriva feedgrab: --timeout '0' is not a number of seconds above 0 and at most 86400 (see 'ombriva feedgrab "
     "--help')"},
    {"FeedgrabTimeoutNoNumber",
     {"feedgrab", "3xabc", "--did", "d", "--timeout", "1e3"},
     "ombriva feedgrab: --timeout '1e3' is not a number of seconds above 0 and at most 86400 (see 'ombriva feedgrab "
     "--help')"},
    {"AddrlensTimeoutTooLong",
     {"addrlens", "--timeout", "86401"},
     "ombriva addrlens: --timeout '86401' is not a number of seconds above 0 and at most 86400 (see 'ombriva "
     "addrlens --help')"},
    {"FeedgrabProxyWithAControlCharacter",
     {"feedgrab", "3xabc", "--did", "d", "--proxy", "http://proxy.example:3128\n"},
     "ombriva feedgrab: --proxy 'http://proxy.example:3128\\x0a' holds a control character (see 'ombriva feedgrab "
     "--help')"},
    {"FeedgrabProxyOfASchemeLibcurlDoesNotTake",
     {"feedgrab", "3xabc", "--did", "d", "--proxy", "ftp://proxy.example:21"},
     "ombriva feedgrab: --proxy 'ftp://proxy.example:21' is not a proxy libcurl takes: http://, https://, socks4://, "
     "socks4a://, socks5:// or socks5h:// (see 'ombriva feedgrab --help')"},
    {"FeedgrabProxyEmpty",
     {"feedgrab", "3xabc", "--did", "d", "--proxy", ""},
     "ombriva feedgrab: --proxy needs a URL (see 'ombriva feedgrab --help')"},
    {"FeedgrabProxyWithoutAHost",
     {"feedgrab", "3xabc", "--did", "d", "--proxy", "socks5h://"},
     "ombriva feedgrab: --proxy 'socks5h://' names no host (see 'ombriva feedgrab --help')"},
    {"FeedgrabProxyWithASpace",
     {"feedgrab", "3xabc", "--did", "d", "--proxy", "http://a b"},
     "ombriva feedgrab: --proxy 'http://a b' holds a space (see 'ombriva feedgrab --help')"},
    // A proxy's password never shows.
    {"FeedgrabProxyWithASpaceAndAPassword",
     {"feedgrab", "3xabc", "--did", "d", "--proxy", "http://ann:s3/cr et@proxy.example:3128"},
     "ombriva feedgrab: --proxy 'http://ann:***@proxy.example:3128' holds a space (see 'ombriva feedgrab --help')"},
    {"FeedgrabProxyWithoutASchemeWithAPassword",
     {"feedgrab", "3xabc", "--did", "d", "--proxy", "ann:s3cret@proxy example"},
     "ombriva feedgrab: --proxy 'ann:***@proxy example' holds a space (see 'ombriva feedgrab --help')"},
    {"FeedgrabProxyWithAControlCharacterAndAPassword",
     {"feedgrab", "3xabc", "--did", "d", "--proxy", "http://ann:s3cret@proxy.example\n"},
     "ombriva feedgrab: --proxy 'http://ann:***@proxy.example\\x0a' holds a control character (see 'ombriva "
     "feedgrab --help')"},
    {"FeedgrabProxyOfASchemeLibcurlDoesNotTakeWithAPassword",
     {"feedgrab", "3xabc", "--did", "d", "--proxy", "ftp://ann:s3cret@proxy.example:21"},
     "ombriva feedgrab: --proxy 'ftp://ann:***@proxy.example:21' is not a proxy libcurl takes: http://, https://, "
     "socks4://, socks4a://, socks5:// or socks5h:// (see 'ombriva feedgrab --help')"},
    {"AddrlensProxyWithASpace",
     {"addrlens", "--proxy", " http://proxy.example"},
     "ombriva addrlens: --proxy ' http://proxy.example' holds a space (see 'ombriva addrlens --help')"},
    {"FeedgrabLimitRateZero",
     {"feedgrab", "3xabc", "--did", "d", "--limit-rate", "0"},
     "ombriva feedgrab: --limit-rate '0' is not a rate of bytes a second above 0: a number with K, M or G after it "
     "(500K, 4M, 1.5M; K = 1024), at most 1024G (see 'ombriva feedgrab --help')"},
    {"FeedgrabLimitRateZeroKilobytes",
     {"feedgrab", "3xabc", "--did", "d", "--limit-rate", "0K"},
     "ombriva feedgrab: --limit-rate '0K' is not a rate of bytes a second above 0: a number with K, M or G after it "
     "(500K, 4M, 1.5M; K = 1024), at most 1024G (see 'ombriva feedgrab --help')"},
    {"FeedgrabLimitRateUnderAByte",
     {"feedgrab", "3xabc", "--did", "d", "--limit-rate", "0.4"},
     "ombriva feedgrab: --limit-rate '0.4' is not a rate of bytes a second above 0: a number with K, M or G after it "
     "(500K, 4M, 1.5M; K = 1024), at most 1024G (see 'ombriva feedgrab --help')"},
    {"FeedgrabLimitRateOfAnotherUnit",
     {"feedgrab", "3xabc", "--did", "d", "--limit-rate", "5T"},
     "ombriva feedgrab: --limit-rate '5T' is not a rate of bytes a second above 0: a number with K, M or G after it "
     "(500K, 4M, 1.5M; K = 1024), at most 1024G (see 'ombriva feedgrab --help')"},
    {"FeedgrabLimitRateNoNumber",
     {"feedgrab", "3xabc", "--did", "d", "--limit-rate", "fast"},
     "ombriva feedgrab: --limit-rate 'fast' is not a rate of bytes a second above 0: a number with K, M or G after it "
     "(500K, 4M, 1.5M; K = 1024), at most 1024G (see 'ombriva feedgrab --help')"},
    {"FeedgrabLimitRateNegative",
     {"feedgrab", "3xabc", "--did", "d", "--limit-rate", "-1M"},
     "ombriva feedgrab: --limit-rate '-1M' is not a rate of bytes a second above 0: a number with K, M or G after it "
     "(500K, 4M, 1.5M; K = 1024), at most 1024G (see 'ombriva feedgrab --help')"},
    {"FeedgrabLimitRateEmpty",
     {"feedgrab", "3xabc", "--did", "d", "--limit-rate", ""},
     "ombriva feedgrab: --limit-rate '' is not a rate of bytes a second above 0: a number with K, M or G after it "
     "(500K, 4M, 1.5M; K = 1024), at most 1024G (see 'ombriva feedgrab --help')"},
    {"FeedgrabLimitRateOverATebibyte",
     {"feedgrab", "3xabc", "--did", "d", "--limit-rate", "1025G"},
     "ombriva feedgrab: --limit-rate '1025G' is not a rate of bytes a second above 0: a number with K, M or G after it "
     "(500K, 4M, 1.5M; K = 1024), at most 1024G (see 'ombriva feedgrab --help')"},
    {"FeedgrabLimitRateWithABlank",
     {"feedgrab", "3xabc", "--did", "d", "--limit-rate", "4 M"},
     "ombriva feedgrab: --limit-rate '4 M' is not a rate of bytes a second above 0: a number with K, M or G after it "
     "(500K, 4M, 1.5M; K = 1024), at most 1024G (see 'ombriva feedgrab --help')"},
    {"FeedgrabSleepRequestsNegative",
     {"feedgrab", "3xabc", "--did", "d", "--sleep-requests", "-1"},
     "ombriva feedgrab: --sleep-requests '-1' is not a number of seconds from 0 to 3600 (see 'ombriva feedgrab "
     "--help')"},
    {"FeedgrabSleepRequestsOverAnHour",
     {"feedgrab", "3xabc", "--did", "d", "--sleep-requests", "3600.5"},
     "ombriva feedgrab: --sleep-requests '3600.5' is not a number of seconds from 0 to 3600 (see 'ombriva feedgrab "
     "--help')"},
    {"FeedgrabSleepRequestsNoNumber",
     {"feedgrab", "3xabc", "--did", "d", "--sleep-requests", "1e3"},
     "ombriva feedgrab: --sleep-requests '1e3' is not a number of seconds from 0 to 3600 (see 'ombriva feedgrab "
     "--help')"},
    {"FeedgrabSleepRequestsEmpty",
     {"feedgrab", "3xabc", "--did", "d", "--sleep-requests", ""},
     "ombriva feedgrab: --sleep-requests '' is not a number of seconds from 0 to 3600 (see 'ombriva feedgrab --help')"},
    {"FeedgrabDateAfterNoDay",
     {"feedgrab", "3xabc", "--did", "d", "--date-after", "2026-02-30"},
     "ombriva feedgrab: --date-after '2026-02-30' is not a day of the calendar: give YYYY-MM-DD or YYYYMMDD (see "
     "'ombriva feedgrab --help')"},
    {"FeedgrabDateBeforeWithATime",
     {"feedgrab", "3xabc", "--did", "d", "--date-before", "2026-12-01T10:00"},
     "ombriva feedgrab: --date-before '2026-12-01T10:00' is not a day of the calendar: give YYYY-MM-DD or YYYYMMDD "
     "(see 'ombriva feedgrab --help')"},
    {"FeedgrabDateAfterArabicDigits",
     {"feedgrab", "3xabc", "--did", "d", "--date-after",
      QStringLiteral("\u0662\u0660\u0662\u0666\u0661\u0662\u0660\u0661")},
     "ombriva feedgrab: --date-after '\u0662\u0660\u0662\u0666\u0661\u0662\u0660\u0661' is not a day of the calendar: "
     "give "
     "YYYY-MM-DD or YYYYMMDD (see 'ombriva feedgrab --help')"},
    {"FeedgrabDatesWithNoDayBetween",
     {"feedgrab", "3xabc", "--did", "d", "--date-after", "20261202", "--date-before", "2026-12-01"},
     "ombriva feedgrab: --date-after 2026-12-02 comes after --date-before 2026-12-01: no day is left (see 'ombriva "
     "feedgrab --help')"},
    {"FeedgrabMaxDownloadsZero",
     {"feedgrab", "3xabc", "--did", "d", "--max-downloads", "0"},
     "ombriva feedgrab: --max-downloads '0' is not a whole number from 1 to 1000000 (see 'ombriva feedgrab --help')"},
    {"FeedgrabMaxDownloadsNoNumber",
     {"feedgrab", "3xabc", "--did", "d", "--max-downloads", "ten"},
     "ombriva feedgrab: --max-downloads 'ten' is not a whole number from 1 to 1000000 (see 'ombriva feedgrab "
     "--help')"},
    {"FeedgrabExecEmpty",
     {"feedgrab", "3xabc", "--did", "d", "--exec", "  "},
     "ombriva feedgrab: --exec '  ' names no command (see 'ombriva feedgrab --help')"},
    {"FeedgrabExecEmptyQuotes",
     {"feedgrab", "3xabc", "--did", "d", "--exec", "\"\" {}"},
     "ombriva feedgrab: --exec '\"\" {}' names no command before {} (see 'ombriva feedgrab --help')"},
    {"FeedgrabExecPathAsTheProgram",
     {"feedgrab", "3xabc", "--did", "d", "--exec", "{}.sh -v"},
     "ombriva feedgrab: --exec '{}.sh -v' names no command before {} (see 'ombriva feedgrab --help')"},
    {"FeedgrabExecTimeoutZero",
     {"feedgrab", "3xabc", "--did", "d", "--exec", "true", "--exec-timeout", "0"},
     "ombriva feedgrab: --exec-timeout '0' is not a number of seconds above 0 and at most 86400 (see 'ombriva "
     "feedgrab --help')"},
    {"FeedgrabExecTimeoutAlone",
     {"feedgrab", "3xabc", "--did", "d", "--exec-timeout", "5"},
     "ombriva feedgrab: --exec-timeout needs --exec (see 'ombriva feedgrab --help')"},
    {"AddrlensProxyOfASchemeLibcurlDoesNotTake",
     {"addrlens", "--proxy", "gopher://proxy.example"},
     "ombriva addrlens: --proxy 'gopher://proxy.example' is not a proxy libcurl takes: http://, https://, socks4://, "
     "socks4a://, socks5:// or socks5h:// (see 'ombriva addrlens --help')"},
    {"QtsOwnHelpOptionIsNoOptionHere",
     {"rollcall", "3", "--help-all"},
     "ombriva rollcall: Unknown option 'help-all' (see 'ombriva rollcall --help')"},
    {"ControlCharactersOfAWordAreShown",
     {"rollcall", "\x1b]0;title\x07"},
     "ombriva rollcall: COUNT '\\x1b]0;title\\x07' is not a whole number from 0 to 100000000 (see 'ombriva rollcall "
     "--help')"},
    {"RollcallNegativeCount",
     {"rollcall", "-5"},
     "ombriva rollcall: COUNT '-5' is not a whole number from 0 to 100000000 (see 'ombriva rollcall --help')"},
    {"RollcallNegativeCountAfterAnOption",
     {"rollcall", "-q", "-12"},
     "ombriva rollcall: COUNT '-12' is not a whole number from 0 to 100000000 (see 'ombriva rollcall --help')"},
    {"RollcallWithoutCount", {"rollcall"}, "ombriva rollcall: missing COUNT (see 'ombriva rollcall --help')"},
    {"RollcallLetters",
     {"rollcall", "ten"},
     "ombriva rollcall: COUNT 'ten' is not a whole number from 0 to 100000000 (see 'ombriva rollcall --help')"},
    {"RollcallAboveLargest",
     {"rollcall", "100000001"},
     "ombriva rollcall: COUNT '100000001' is not a whole number from 0 to 100000000 (see 'ombriva rollcall "
     "--help')"},
    {"RollcallTwoCounts",
     {"rollcall", "3", "4"},
     "ombriva rollcall: unexpected argument '4' (see 'ombriva rollcall --help')"},
    {"RollcallNegativeSeed",
     {"rollcall", "3", "--seed", "-1"},
     "ombriva rollcall: --seed '-1' is not a whole number from 0 to 18446744073709551615 (see 'ombriva rollcall "
     "--help')"},
    {"RollcallSeedTooLarge",
     {"rollcall", "3", "--seed", "18446744073709551616"},
     "ombriva rollcall: --seed '18446744073709551616' is not a whole number from 0 to 18446744073709551615 (see "
     "'ombriva rollcall --help')"},
    {"RollcallSeedNoNumber",
     {"rollcall", "3", "--seed", "0x10"},
     "ombriva rollcall: --seed '0x10' is not a whole number from 0 to 18446744073709551615 (see 'ombriva rollcall "
     "--help')"},
    {"RollcallOtherGender",
     {"rollcall", "3", "--gender", "Female"},
     "ombriva rollcall: --gender 'Female' is neither male nor female (see 'ombriva rollcall --help')"},
    {"RollcallOutputWithoutFile",
     {"rollcall", "3", "-o"},
     "ombriva rollcall: Missing value after '-o' (see 'ombriva rollcall --help')"},
    {"AddrlensArgument",
     {"addrlens", "me"},
     "ombriva addrlens: unexpected argument 'me' (see 'ombriva addrlens --help')"},
    {"AddrlensUnknownOption",
     {"addrlens", "--xml"},
     "ombriva addrlens: Unknown option 'xml' (see 'ombriva addrlens --help')"},
};

// The name member of a row becomes the last part of its test's name, so one row can be run alone
// with a filter. GoogleTest needs these names to be unique in the table and made of letters,
// digits and underscores, without blanks or dashes.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineMistake, testing::ValuesIn(MISTAKES),
                         ombriva_test::named_cases(&MistakeCase::name));

// A config file's line that is wrong: FILE in message stands for the file's name.
struct ConfigMistakeCase {
    const char *name;
    // The whole content of the config file. Its line breaks matter, since the message gives a line
    // number counted from 1.
    const char *text;
    QStringList words; // --config FILE follows
    // Must contain the word FILE, and the first place it stands must be the one meant for the
    // path.
    const char *message;
};

// A class of its own because the rows have another type than those of the first table.
class ConfigFileMistake : public testing::TestWithParam<ConfigMistakeCase> {};

// Writes the row's text to a real file, names that file with --config and expects one line on
// stderr that points to the wrong line in it. A mistake in the file gives status 2, the same as
// one in the words.
TEST_P(ConfigFileMistake, NamesTheFileAndLine)
{
    // Each row gets a new folder, which QTemporaryDir removes with the file when the test ends, so
    // rows can run side by side or in any order.
    const QTemporaryDir work;
    const std::string file = work.path().toStdString() + "/config";
    testsupport::write_file(file, GetParam().text);
    // The file is named outright, so the folder set in XDG_CONFIG_HOME plays no part. The two
    // words come last, after a complete command line, which also shows that --config may follow
    // the arguments.
    const Outcome outcome = run(GetParam().words + QStringList{"--config", QString::fromStdString(file)});
    std::string message = GetParam().message;
    message.replace(message.find("FILE"), 4, file);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, message + "\n");
}

// A complete command line that is right in itself, so the config file is the only thing left to
// complain about. It has to stand above the table: globals of one file are initialised from top to
// bottom, and the rows copy this list while they are built.
const QStringList FEEDGRAB_WORDS{"feedgrab", "3xabc", "--did", "d"};

const ConfigMistakeCase CONFIG_MISTAKES[] = {
    {"AnUnknownOption", "[feedgrab]\njobz = 3\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 2: 'jobz' is no option of a [feedgrab] section (see 'ombriva feedgrab --help')"},
    {"AnOptionOfTheCommandLineOnly", "[feedgrab]\nbatch = list.txt\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 2: 'batch' is no option of a [feedgrab] section (see 'ombriva feedgrab --help')"},
    // A secret typed with a colon, or pasted alone, is never shown.
    {"ALineOfAnotherShape", "[feedgrab]\ndid: web_s3cret\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 2: the line is not 'option = value' (see 'ombriva feedgrab --help')"},
    {"AShortName", "[feedgrab]\nq\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 2: 'q' is no option of a [feedgrab] section (see 'ombriva feedgrab --help')"},
    {"AValueForAFlag", "# mine\n[feedgrab]\nskip-existing = yes\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 3: 'skip-existing' is a flag and takes no value (see 'ombriva feedgrab --help')"},
    {"AValueForNoResume", "[feedgrab]\nno-resume = 1\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 2: 'no-resume' is a flag and takes no value (see 'ombriva feedgrab --help')"},
    {"NoValue", "[feedgrab]\njobs\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 2: 'jobs' needs a value ('jobs = ...') (see 'ombriva feedgrab --help')"},
    {"ABadNumber", "[feedgrab]\n\n  jobs = 17  \n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 3: --jobs '17' is not a whole number from 1 to 16 (see 'ombriva feedgrab "
     "--help')"},
    {"AnEmptyValue", "[feedgrab]\nretries =\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 2: --retries '' is not a whole number from 0 to 100 (see 'ombriva feedgrab "
     "--help')"},
    {"ABadTimeout", "[feedgrab]\r\ntimeout = soon\r\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 2: --timeout 'soon' is not a number of seconds above 0 and at most 86400 (see "
     "'ombriva feedgrab --help')"},
    {"AnArchiveThatIsAFolder", "[feedgrab]\narchive = /\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 2: cannot use --archive '/': Is a directory (see 'ombriva feedgrab --help')"},
    {"AValueForBreakOnExisting", "[feedgrab]\nbreak-on-existing = 1\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 2: 'break-on-existing' is a flag and takes no value (see 'ombriva feedgrab "
     "--help')"},
    {"ADirThatIsAFile", "[feedgrab]\ndir = /dev/null\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 2: --dir '/dev/null' is not a folder (see 'ombriva feedgrab --help')"},
    // A line before the first section sets its option for every command that has it: one that no command's
    // section may set is a mistake, whichever command runs.
    {"AnUnknownOptionBeforeAnySection", "jobz = 2\n[feedgrab]\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 1: 'jobz' is no option of any command's section (see 'ombriva feedgrab "
     "--help')"},
    {"AnOptionOfTheCommandLineOnlyBeforeAnySection",
     "# all\nbatch = list.txt\n",
     {"rollcall", "3"},
     "ombriva rollcall: 'FILE' line 2: 'batch' is no option of any command's section (see 'ombriva rollcall "
     "--help')"},
    {"ALineOfAnotherShapeBeforeAnySection",
     "web_s3cret\n",
     {"addrlens"},
     "ombriva addrlens: 'FILE' line 1: the line is not 'option = value' (see 'ombriva addrlens --help')"},
    {"ABadNumberBeforeAnySection", "jobs = 17\n[rollcall]\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 1: --jobs '17' is not a whole number from 1 to 16 (see 'ombriva feedgrab "
     "--help')"},
    {"AValueForAFlagBeforeAnySection",
     "quiet = yes\n",
     {"rollcall", "3"},
     "ombriva rollcall: 'FILE' line 1: 'quiet' is a flag and takes no value (see 'ombriva rollcall --help')"},
    {"TwoCookieSourcesBeforeAnySection",
     "did = web_a\ncookies = /b\n[feedgrab]\njobs = 2\n",
     {"feedgrab", "3xabc"},
     "ombriva feedgrab: 'FILE' line 2: 'cookies' and 'did' of line 1 say the same: keep one (see 'ombriva feedgrab "
     "--help')"},
    {"AnUnknownSection", "[feedgrab]\njobs = 2\n[fedgrab]\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 3: unknown section [fedgrab]: [feedgrab], [rollcall] or [addrlens] (see "
     "'ombriva feedgrab --help')"},
    {"AnOpenSection", "[feedgrab\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 1: a section is [feedgrab], [rollcall] or [addrlens] (see 'ombriva feedgrab "
     "--help')"},
    {"ANameMissing", "[rollcall]\n= female\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 2: an option name is missing before '=' (see 'ombriva feedgrab --help')"},
    {"TwoCookieSources",
     "[feedgrab]\ndid-file = /a\ncookies = /b\n",
     {"feedgrab", "3xabc"},
     "ombriva feedgrab: 'FILE' line 3: 'cookies' and 'did-file' of line 2 say the same: keep one (see 'ombriva "
     "feedgrab --help')"},
    {"AMissingDidFile",
     "[feedgrab]\ndid-file = /nonexistent/did.txt\n",
     {"feedgrab", "3xabc"},
     "ombriva feedgrab: 'FILE' line 2: cannot read --did-file '/nonexistent/did.txt': No such file or directory "
     "(see 'ombriva feedgrab --help')"},
    // The value of a did cookie never shows.
    {"AControlCharacterInTheDid",
     "[feedgrab]\ndid = web\x1b[2Jsecret\n",
     {"feedgrab", "3xabc"},
     "ombriva feedgrab: 'FILE' line 2: the did cookie holds a control character (see 'ombriva feedgrab --help')"},
    {"ABadGender",
     "[feedgrab]\njobs = 2\n[rollcall]\ngender = other\n",
     {"rollcall", "3"},
     "ombriva rollcall: 'FILE' line 4: --gender 'other' is neither male nor female (see 'ombriva rollcall --help')"},
    {"ASeed",
     "[rollcall]\nseed = 42\n",
     {"rollcall", "3"},
     "ombriva rollcall: 'FILE' line 2: 'seed' is no option of a [rollcall] section (see 'ombriva rollcall --help')"},
    {"ABadAddrlensTimeout",
     "[addrlens]\ntimeout = 0\n",
     {"addrlens"},
     "ombriva addrlens: 'FILE' line 2: --timeout '0' is not a number of seconds above 0 and at most 86400 (see "
     "'ombriva addrlens --help')"},
    {"ABadRate", "[feedgrab]\nlimit-rate = 0\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 2: --limit-rate '0' is not a rate of bytes a second above 0: a number with K, M or "
     "G after it (500K, 4M, 1.5M; K = 1024), at most 1024G (see 'ombriva feedgrab --help')"},
    {"ABadSleep", "[feedgrab]\nsleep-requests = 3601\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 2: --sleep-requests '3601' is not a number of seconds from 0 to 3600 (see 'ombriva "
     "feedgrab --help')"},
    {"ABadProxy", "[feedgrab]\nproxy = http://a\tb\n", FEEDGRAB_WORDS,
     "ombriva feedgrab: 'FILE' line 2: --proxy 'http://a\\x09b' holds a control character (see 'ombriva feedgrab "
     "--help')"},
};

// The rules for names are those of the first table; here too a row's name is part of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Table, ConfigFileMistake, testing::ValuesIn(CONFIG_MISTAKES),
                         ombriva_test::named_cases(&ConfigMistakeCase::name));

// Without XDG_CONFIG_HOME and HOME no default config file can be found: a note says so once, whatever comes of the
// run, since any option (the did cookie, --dir, --archive) may have been meant to come from there.
TEST(CommandLine, WithoutHomeANoteSaysThatNoConfigFileWasRead)
{
    const QTemporaryDir work;
    const std::string file = work.path().toStdString() + "/config";
    testsupport::write_file(file, "[rollcall]\ngender = female\n");
    const QString config = QString::fromStdString(file);
    const std::string note = "ombriva feedgrab: note: no config file was read: neither XDG_CONFIG_HOME nor HOME is "
                             "set (--config FILE reads one, --no-config leaves this note out)\n";
    const std::string missing = "ombriva feedgrab: missing the did cookie: --did DEVICE_ID, --did-file FILE, "
                                "--cookies FILE, --cookies-from-browser BROWSER or OMBRIVA_DID (see 'ombriva "
                                "feedgrab --help')\n";
    struct Case {
        const char *name;
        const char *config_home;
        const char *home;
        QStringList words;
        std::string err;
    };
    const Case cases[] = {
        {"neither", nullptr, nullptr, {"feedgrab", "3xabc"}, note + missing},
        {"both empty", "", "", {"feedgrab", "3xabc"}, note + missing},
        {"a config home that is not absolute", "config", nullptr, {"feedgrab", "3xabc"}, note + missing},
        {"--no-config", nullptr, nullptr, {"feedgrab", "3xabc", "--no-config"}, missing},
        {"--config", nullptr, nullptr, {"feedgrab", "3xabc", "--config", config}, missing},
        {"HOME", nullptr, "/nonexistent/ombriva-home", {"feedgrab", "3xabc"}, missing},
        {"the help", nullptr, nullptr, {"feedgrab", "--help"}, ""},
    };
    const QByteArray kept_config_home = qgetenv("XDG_CONFIG_HOME");
    const bool home_was_set = qEnvironmentVariableIsSet("HOME");
    const QByteArray kept_home = qgetenv("HOME");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &[name, value] : {std::pair{"XDG_CONFIG_HOME", c.config_home}, std::pair{"HOME", c.home}}) {
            if (value != nullptr)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
        const Outcome outcome = run(c.words);
        EXPECT_EQ(outcome.err, c.err);
    }
    // A run that goes on says it too, before its own lines.
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("HOME");
    const Outcome names = run({"rollcall", "2", "--seed", "1"});
    qputenv("XDG_CONFIG_HOME", kept_config_home);
    if (home_was_set)
        qputenv("HOME", kept_home);
    EXPECT_EQ(names.status, 0);
    EXPECT_EQ(names.err, "ombriva rollcall: note: no config file was read: neither XDG_CONFIG_HOME nor HOME is set "
                         "(--config FILE reads one, --no-config leaves this note out)\n");
}

// The cookie is a secret, so a complaint about it names the variable and the problem but not the
// value. On the command line it is different: there the first table expects a bad --did quoted
// back with its control characters escaped.
TEST(CommandLine, TheDidOfTheEnvironmentIsCheckedAndNeverShown)
{
    // An empty variable counts as given and is refused as empty, whereas an unset one leads to the
    // message about a missing cookie. The word "secret" in the other two values would show in
    // stderr if any part of the value were printed.
    const std::pair<const char *, const char *> cases[] = {
        {"", "ombriva feedgrab: OMBRIVA_DID: the did cookie is empty (see 'ombriva feedgrab --help')\n"},
        {"web\rsecret",
         "ombriva feedgrab: OMBRIVA_DID: the did cookie holds a control character (see 'ombriva feedgrab --help')\n"},
        {"web\xffsecret",
         "ombriva feedgrab: OMBRIVA_DID: the did cookie is not UTF-8 text (see 'ombriva feedgrab --help')\n"},
    };
    for (const auto &[value, message] : cases) {
        // The bytes are passed on as they are, so the 0xff of the last case reaches the program as
        // invalid UTF-8.
        qputenv("OMBRIVA_DID", value);
        // No --did, --did-file or --cookies is given, so the variable is the one source of the
        // cookie.
        const Outcome outcome = run({"feedgrab", "3xabc"});
        // Taken away before the checks: a later run in this process must not find the variable,
        // whatever the checks say.
        qunsetenv("OMBRIVA_DID");
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err, message);
    }
}

// A did cookie's value that would not go into the Cookie header as one value (a ';' or ',' that ends it, a space,
// a control character, bytes that are not UTF-8) is a mistake from whichever source it comes, and no message shows
// it. Each value holds "secret".
struct DidCase {
    std::string name;
    std::string value;
    std::string fault; // what the message says of it
};

const DidCase DID_VALUES[] = {
    {"a second cookie", "web_secret; evil=1", "holds a ';'"},
    {"a semicolon alone", "web_secret;evil=1", "holds a ';'"},
    {"a comma", "web_secret,evil=1", "holds a ','"},
    {"a space", "web secret", "holds a space"},
    {"a no-break space", "web\xc2\xa0secret", "holds a space"},
    {"a control character", "web_secret\x01", "holds a control character"},
    {"a tab", "web\tsecret", "holds a control character"},
    {"a delete", "web_secret\x7f", "holds a control character"},
    {"a C1 control", "web_secret\xc2\x85", "holds a control character"},
    {"a byte that is not UTF-8", "web_secret\xff", "is not UTF-8 text"},
};

enum class DidSource { Did, DidFile, Cookies, Config, Environment };

class DidMistake : public testing::TestWithParam<std::tuple<DidSource, DidCase>> {};

TEST_P(DidMistake, IsAMistakeThatNeverShowsTheValue)
{
    const auto &[source, c] = GetParam();
    // Should the value be taken, the run asks no service but a port on loopback that refuses.
    const testsupport::RefusingPort refusing;
    qputenv("OMBRIVA_FEEDGRAB_ORIGIN", QByteArray::fromStdString(refusing.origin()));
    const QTemporaryDir work;
    const std::string file = work.path().toStdString() + "/did";
    QStringList words{"feedgrab", "3xabc"};
    std::string where;
    switch (source) {
    case DidSource::Did:
        words << "--did" << word_from_system(c.value);
        where = "--did DEVICE_ID ";
        break;
    case DidSource::DidFile:
        testsupport::write_file(file, c.value + "\n");
        words << "--did-file" << QString::fromStdString(file);
        where = "--did-file '" + file + "': the did cookie ";
        break;
    case DidSource::Cookies:
        testsupport::write_file(file, "127.0.0.1\tFALSE\t/\tFALSE\t0\tdid\t" + c.value + "\n");
        words << "--cookies" << QString::fromStdString(file);
        where = "--cookies '" + file + "': the did cookie ";
        break;
    case DidSource::Config:
        testsupport::write_file(file, "[feedgrab]\ndid = " + c.value + "\n");
        words << "--config" << QString::fromStdString(file);
        where = "'" + file + "' line 2: the did cookie ";
        break;
    case DidSource::Environment:
        qputenv("OMBRIVA_DID", QByteArray::fromStdString(c.value));
        where = "OMBRIVA_DID: the did cookie ";
        break;
    }
    const Outcome outcome = run(words);
    qunsetenv("OMBRIVA_DID");
    qunsetenv("OMBRIVA_FEEDGRAB_ORIGIN");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    std::string message = where + c.fault;
    // A tab parts the fields of a cookie file's line: such a line is no cookie.
    if (source == DidSource::Cookies && c.value.find('\t') != std::string::npos)
        message = "--cookies '" + file + "' holds no did cookie for 127.0.0.1";
    EXPECT_EQ(outcome.err, "ombriva feedgrab: " + message + " (see 'ombriva feedgrab --help')\n");
    EXPECT_THAT(outcome.err, Not(HasSubstr("secret")));
}

std::string did_case_name(const testing::TestParamInfo<std::tuple<DidSource, DidCase>> &info)
{
    static const char *const sources[] = {"Did", "DidFile", "Cookies", "Config", "Environment"};
    return std::string(sources[static_cast<int>(std::get<0>(info.param))]) + "_" +
           ombriva_test::case_name(std::get<1>(info.param).name);
}

INSTANTIATE_TEST_SUITE_P(Table, DidMistake,
                         testing::Combine(testing::Values(DidSource::Did, DidSource::DidFile, DidSource::Cookies,
                                                          DidSource::Config, DidSource::Environment),
                                          testing::ValuesIn(DID_VALUES)),
                         did_case_name);

// A did cookie that has expired is told with its day (UTC), the latest of several; one of another site is no
// did cookie of the service at all.
struct ExpiredCookieCase {
    const char *name;
    std::string lines;
    const char *fault; // after "--cookies 'FILE'"
};

const ExpiredCookieCase EXPIRED_COOKIES[] = {
    {"the services did expired", ".kuaishou.com\tTRUE\t/\tFALSE\t1709985600\tdid\tweb_secret\n",
     " holds the did cookie for www.kuaishou.com, but it expired on 2024-03-09: visit www.kuaishou.com in the browser "
     "and export its cookies again"},
    {"an HTTP-only one of the host itself", "#HttpOnly_www.kuaishou.com\tFALSE\t/\tTRUE\t1709985600\tdid\tweb_secret\n",
     " holds the did cookie for www.kuaishou.com, but it expired on 2024-03-09: visit www.kuaishou.com in the browser "
     "and export its cookies again"},
    {"the latest of two",
     ".kuaishou.com\tTRUE\t/\tFALSE\t1600000000\tdid\tweb_secret\n"
     "www.kuaishou.com\tFALSE\t/\tFALSE\t1709985600\tdid\tweb_secret_2\n",
     " holds the did cookie for www.kuaishou.com, but it expired on 2024-03-09: visit www.kuaishou.com in the browser "
     "and export its cookies again"},
    {"one of another site", ".example.com\tTRUE\t/\tFALSE\t1709985600\tdid\tweb_secret\n",
     " holds no did cookie for www.kuaishou.com"},
    {"one of a subdomain", ".m.www.kuaishou.com\tTRUE\t/\tFALSE\t1709985600\tdid\tweb_secret\n",
     " holds no did cookie for www.kuaishou.com"},
};

class ExpiredCookie : public testing::TestWithParam<ExpiredCookieCase> {};

TEST_P(ExpiredCookie, SaysWhenItExpired)
{
    const QTemporaryDir work;
    const std::string file = work.path().toStdString() + "/cookies.txt";
    testsupport::write_file(file, "# Netscape HTTP Cookie File\n" + GetParam().lines);
    const Outcome outcome = run({"feedgrab", "3xabc", "--cookies", QString::fromStdString(file)});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err,
              "ombriva feedgrab: --cookies '" + file + "'" + GetParam().fault + " (see 'ombriva feedgrab --help')\n");
    EXPECT_THAT(outcome.err, Not(HasSubstr("secret")));
}

INSTANTIATE_TEST_SUITE_P(Table, ExpiredCookie, testing::ValuesIn(EXPIRED_COOKIES),
                         ombriva_test::named_cases(&ExpiredCookieCase::name));

// No message of the command line shows a proxy's password or the did: each way that one of them may reach a
// message, driven with "s3cret" in both.
struct SecretCase {
    const char *name;
    QStringList words;
    std::string config; // the config file's text, given with --config; none when empty
    int status;
    std::string shown; // a part of stdout and stderr together
};

const SecretCase SECRETS[] = {
    {"a proxy of a scheme libcurl does not take",
     {"feedgrab", "3xabc", "--proxy", "ftp://ann:s3cret@proxy.example:21"},
     {},
     2,
     "--proxy 'ftp://ann:***@proxy.example:21' is not a proxy libcurl takes"},
    {"a scheme libcurl does not take without its slashes",
     {"feedgrab", "3xabc", "--proxy", "ftp:/ann:s3cret@proxy.example"},
     {},
     2,
     "--proxy 'ftp:/ann:***@proxy.example' is not a proxy libcurl takes"},
    {"a proxy libcurl cannot read",
     {"feedgrab", "3xabc", "--proxy", "http://ann:s3cret@[::1"},
     {},
     2,
     "--proxy 'http://ann:***@[::1' is no URL that libcurl takes: "},
    {"a proxy without a host", {"feedgrab", "3xabc", "--proxy", "http://ann:s3cret@"}, {}, 2, "'http://ann:***@'"},
    {"a proxy without a scheme or a host", {"feedgrab", "3xabc", "--proxy", "ann:s3cret@"}, {}, 2, "'ann:***@'"},
    {"a proxy of a port too high",
     {"feedgrab", "3xabc", "--proxy", "http://ann:s3cret@proxy.example:99999"},
     {},
     2,
     "'http://ann:***@proxy.example:99999'"},
    {"a proxy of addrlens libcurl cannot read",
     {"addrlens", "--proxy", "socks5h://ann:s3cret@[::1"},
     {},
     2,
     "ombriva addrlens: --proxy 'socks5h://ann:***@[::1' is no URL that libcurl takes: "},
    {"a proxy of the config file libcurl cannot read",
     {"feedgrab", "3xabc"},
     "[feedgrab]\nproxy = http://ann:s3cret@[::1\n",
     2,
     "line 2: --proxy 'http://ann:***@[::1' is no URL that libcurl takes: "},
    {"the help beside a config file's secrets",
     {"feedgrab", "--help"},
     "[feedgrab]\ndid = web_s3cret\nproxy = http://ann:s3cret@proxy.example:3128\n",
     0,
     "--proxy <URL>"},
};

class SecretInAMessage : public testing::TestWithParam<SecretCase> {};

TEST_P(SecretInAMessage, NeverShows)
{
    const SecretCase &c = GetParam();
    // Should the words be taken, the run asks no service but a port on loopback that refuses.
    const testsupport::RefusingPort refusing;
    for (const char *service : {"OMBRIVA_FEEDGRAB_ORIGIN", "OMBRIVA_ECHO_URL", "OMBRIVA_GEOLOCATION_URL"})
        qputenv(service, QByteArray::fromStdString(refusing.origin()));
    const QTemporaryDir work;
    QStringList words = c.words;
    if (!c.config.empty()) {
        const std::string file = work.path().toStdString() + "/config";
        testsupport::write_file(file, c.config);
        words << "--config" << QString::fromStdString(file);
    }
    if (words.front() == QLatin1String("feedgrab"))
        words << "--did"
              << "web_s3cret";
    const Outcome outcome = run(words);
    for (const char *service : {"OMBRIVA_FEEDGRAB_ORIGIN", "OMBRIVA_ECHO_URL", "OMBRIVA_GEOLOCATION_URL"})
        qunsetenv(service);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_THAT(outcome.out + outcome.err, HasSubstr(c.shown));
    EXPECT_THAT(outcome.out + outcome.err, Not(HasSubstr("s3cret")));
}

INSTANTIATE_TEST_SUITE_P(Table, SecretInAMessage, testing::ValuesIn(SECRETS),
                         ombriva_test::named_cases(&SecretCase::name));

TEST(CommandLine, HelpOfTheProgramAndOfEachCommandGoesToStdout)
{
    for (const char *const words : {"--help", "-h"}) {
        const Outcome outcome = run({QString::fromLatin1(words)});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_THAT(outcome.out, StartsWith("Usage: ombriva COMMAND [options]\n"));
        // The did cookie may come from the config file or the environment: no option is needed for it.
        EXPECT_THAT(outcome.out, HasSubstr("\n  feedgrab PROFILE_ID...  Save every video of profiles.\n"));
        EXPECT_THAT(outcome.out, Not(HasSubstr("PROFILE_ID... --did")));
        EXPECT_EQ(outcome.err, "");
    }
    const std::pair<const char *, const char *> commands[] = {
        {"feedgrab",
         "Usage: ombriva feedgrab [PROFILE_ID...] --did DEVICE_ID|--did-file FILE|--cookies FILE|"
         "--cookies-from-browser BROWSER[:PROFILE] [--batch FILE] [--dir DIR] [-o TEMPLATE] [--jobs N] "
         "[--retries N] [--write-info] [--write-cover] [--no-mtime] [--skip-existing] "
         "[--no-resume] [--archive FILE] [--break-on-existing] [--date-after DATE] [--date-before DATE] "
         "[--max-downloads N] [-s] [--exec COMMAND] [--exec-timeout SECONDS] [--timeout SECONDS] [--proxy URL] "
         "[--sleep-requests SECONDS] [--limit-rate RATE] [--json] [-q]\n"},
        {"rollcall", "Usage: ombriva rollcall COUNT [-o FILE] [--seed N] [--gender male|female] [-q]\n"},
        {"addrlens", "Usage: ombriva addrlens [--json] [--timeout SECONDS] [--proxy URL]\n"},
    };
    for (const auto &[command, usage] : commands) {
        // Help wins over everything else on the line, even a mistake.
        const Outcome outcome = run({QString::fromLatin1(command), QStringLiteral("--help")});
        EXPECT_EQ(outcome.status, 0) << command;
        EXPECT_THAT(outcome.out, StartsWith(usage));
        EXPECT_THAT(outcome.out, HasSubstr("-h, --help"));
        EXPECT_THAT(outcome.out, HasSubstr("-V, --version"));
        // Only the options that this program reads.
        EXPECT_THAT(outcome.out, Not(HasSubstr("Qt")));
        EXPECT_THAT(outcome.out, Not(HasSubstr("help-all")));
        EXPECT_EQ(outcome.err, "");
    }
    EXPECT_THAT(run({"feedgrab", "--help"}).out, HasSubstr("--skip-existing"));
    EXPECT_THAT(run({"feedgrab", "--help"}).out, HasSubstr("--no-resume"));
    EXPECT_THAT(run({"feedgrab", "--help"}).out, HasSubstr("--timeout <SECONDS>"));
    EXPECT_THAT(run({"feedgrab", "--help"}).out, HasSubstr("-q, --quiet"));
    for (const char *option :
         {"--jobs <N>", "--retries <N>", "--batch <FILE>", "--write-info", "--did-file <FILE>", "--cookies <FILE>",
          "--cookies-from-browser <BROWSER[:PROFILE]>", "OMBRIVA_DID", "https_proxy", "NO_PROXY", "--archive <FILE>",
          "--break-on-existing", "'up to date'", "--sleep-requests <SECONDS>", "--limit-rate <RATE>",
          "-o, --output <TEMPLATE>", "--write-cover", "--no-mtime"})
        EXPECT_THAT(run({"feedgrab", "--help"}).out, HasSubstr(option));
    EXPECT_THAT(run({"feedgrab", "--help"}).out, HasSubstr("the worst of theirs: 3 over 1 over 101 over 0."));
    EXPECT_THAT(run({"addrlens", "--help"}).out, HasSubstr("--timeout <SECONDS>"));
    EXPECT_THAT(run({"rollcall", "--help"}).out, HasSubstr("--seed <N>"));
    EXPECT_THAT(run({"rollcall", "--help"}).out, HasSubstr("-q, --quiet"));
    for (const char *command : {"feedgrab", "rollcall", "addrlens"}) {
        EXPECT_THAT(run({command, "--help"}).out, HasSubstr("--config <FILE>"));
        EXPECT_THAT(run({command, "--help"}).out, HasSubstr("--no-config"));
    }
}

// The version is the same for the program and its commands, and asking for it needs no other
// argument: "rollcall -V" has no COUNT and still ends with 0.
TEST(CommandLine, VersionGoesToStdout)
{
    // Both -V and -v are taken before a command, though the help names only -V. The long and the
    // short form are each tried once after a command as well.
    for (const QStringList &words : {QStringList{"--version"}, QStringList{"-V"}, QStringList{"-v"},
                                     QStringList{"addrlens", "--version"}, QStringList{"rollcall", "-V"}}) {
        const Outcome outcome = run(words);
        EXPECT_EQ(outcome.status, 0);
        // The whole output is compared, so nothing may be added to the line. OMBRIVA_VERSION is
        // the macro the program is built with, and a new version needs no change here.
        EXPECT_EQ(outcome.out, std::string("ombriva ") + OMBRIVA_VERSION + "\n");
        EXPECT_EQ(outcome.err, "");
    }
}

} // namespace
} // namespace ombriva
