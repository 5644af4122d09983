#include "case_names.h"
#include "feedgrab/feed_reply.h"
#include "feedgrab/service/cursor_history.h"
#include "feedgrab/service/feed_walk.h"
#include "feedgrab/service/service_protocol.h"
#include "profile_mock.h"
#include "video_server.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using feedgrab::FeedService;
using feedgrab_test::feed_entry;
using feedgrab_test::page_body;
using feedgrab_test::ProfileMock;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// The expected path is text for display, with backslashes around Downloads even where the working
// directory is written with slashes. It is therefore joined and compared as a string, not as a
// filesystem path.
const std::string fallback_path()
{
    return std::filesystem::current_path().string() + "\\Downloads\\" + feedgrab::FALLBACK_FOLDER;
}

// What a run hands to the window, recorded.
struct Recorder {
    // Guards lines only. The other hooks write without it, so the remaining fields are to be read
    // once the run has returned or its thread has been joined.
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::string> paths;
    // Counts the calls of set_download_active, so an expected 1 also rules out a second call.
    int active = 0;
    std::vector<int> pages; // page numbers handed to the download
    // Entries in each page handed on, in step with pages: the same index in both vectors means the
    // same page.
    std::vector<size_t> page_sizes;

    feedgrab::WalkHooks hooks()
    {
        feedgrab::WalkHooks h;
        h.pages.log = [this](const std::string &line, feedgrab::LineKind) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        h.sinks.lookup_ended = [this](const feedgrab::LookupEnded &ended) {
            if (ended.author_folder)
                ++active;
            paths.push_back(ended.path);
        };
        h.pages.handle_page = [this](const json &feeds, feedgrab::DownloadRun &run) {
            pages.push_back(run.page_number);
            page_sizes.push_back(feeds.size());
        };
        return h;
    }
};

class FeedPaging : public testing::Test {
protected:
    // Covers the usual setup. A test that needs another config, or hooks changed before the
    // service exists, calls mock.start() and builds the service itself.
    void start(std::chrono::milliseconds timeout = 15s)
    {
        mock.start();
        service = std::make_unique<FeedService>(mock.config(timeout), recorder.hooks());
    }

    // A stop of every run, as the command line asks it (request) or the window's way, through the
    // service's flag.
    std::shared_ptr<feedgrab::StopSource> run_stop() const
    {
        return std::make_shared<feedgrab::StopSource>(feedgrab::StopSource::Inputs{
            .status_download = &service->status_download,
            .grace = service->config().stop_grace,
        });
    }

    // Members are destroyed in reverse order: the service goes first, while the recorder its hooks
    // point to and the mock it talks to still exist. Keep service last.
    ProfileMock mock;
    Recorder recorder;
    std::unique_ptr<FeedService> service;
};

} // namespace

TEST_F(FeedPaging, EveryRequestCarriesTheSixHeadersAndEachPageAsksWithTheLastCursor)
{
    // The first request asks with the empty cursor and gets the page stored under "". That reply
    // names c2, the key of the second page, whose "no_more" ends the walk.
    mock.pages[""] = page_body(json::array({feed_entry("Ann", "v1"), feed_entry("Ann", "v2")}), "c2");
    mock.pages["c2"] = page_body(json::array({feed_entry("Ann", "v3")}), "no_more");
    start();
    service->set_profile("3xprofile000001", "web_did 42");
    service->analysis(true);

    const auto requests = mock.server.requests();
    // Two warm-up GETs and one POST for each of the two pages. This has to be an ASSERT, because
    // the checks below index into the list.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/brilliant");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].path, std::string("/short-video/") + feedgrab::WARMUP_VIDEO_ID);
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].path, "/graphql");
    EXPECT_EQ(requests[3].path, "/graphql");

    const std::string origin = mock.server.origin();
    const std::string host = "127.0.0.1:" + std::to_string(mock.server.port());
    for (const auto &request : requests) {
        SCOPED_TRACE(request.path);
        EXPECT_THAT(request.header_values("content-type"), ElementsAre("application/json"));
        // The device ID goes into the cookie exactly as it was given to set_profile, its blank
        // included.
        EXPECT_THAT(request.header_values("Cookie"),
                    ElementsAre("kpf=PC_WEB; kpn=KUAISHOU_VISION; clientid=3; did=web_did 42"));
        EXPECT_THAT(request.header_values("Host"), ElementsAre(host));
        EXPECT_THAT(request.header_values("Origin"), ElementsAre(origin));
        EXPECT_THAT(request.header_values("Referer"), ElementsAre(origin + "/profile/3xprofile000001"));
        EXPECT_THAT(request.header_values("User-Agent"),
                    ElementsAre("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36(KHTML, like Gecko) "
                                "Chrome/95.0.4638.69 Safari/537.36"));
        // The names go out as spelled.
        bool lower_content_type = false;
        // Looks through the headers as they arrived, since comparing the name itself is what shows
        // its spelling.
        for (const auto &[name, value] : request.headers)
            lower_content_type = lower_content_type || name == "content-type";
        EXPECT_TRUE(lower_content_type);
    }

    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "c2"));
    // ordered_json keeps the members as the body lists them. Plain json sorts them by name, and
    // the order checks below would then say nothing about what was sent.
    const auto body = nlohmann::ordered_json::parse(requests[2].body);
    std::vector<std::string> members;
    for (const auto &item : body.items())
        members.push_back(item.key());
    EXPECT_THAT(members, ElementsAre("operationName", "variables", "query"));
    EXPECT_EQ(body["operationName"], "visionProfilePhotoList");
    std::vector<std::string> variables;
    for (const auto &item : body["variables"].items())
        variables.push_back(item.key());
    EXPECT_THAT(variables, ElementsAre("userId", "pcursor", "page"));
    EXPECT_EQ(body["variables"]["userId"], "3xprofile000001");
    EXPECT_EQ(body["variables"]["page"], "profile");
    EXPECT_EQ(body["query"], feedgrab::GRAPHQL_QUERY);

    // Page numbers begin at 1. The sizes 2 and 1 are v1 with v2, then v3.
    EXPECT_THAT(recorder.pages, ElementsAre(1, 2));
    EXPECT_THAT(recorder.page_sizes, ElementsAre(2u, 1u));
    // handle_page is the recorder's here and fetches no video, so the completion is the only line.
    EXPECT_THAT(recorder.lines, ElementsAre("All Downloads Completed"));
    EXPECT_TRUE(recorder.paths.empty());
    EXPECT_EQ(service->pcursor, "no_more");
}

TEST(GraphqlDocument, IsTheDocumentByteForByte)
{
    // The checks on single pieces show where a changed document differs; the hash at the end can
    // only tell that it does.
    const std::string query = feedgrab::GRAPHQL_QUERY;
    // A reverse search that starts at position 0 can match nowhere but at the very beginning, so
    // this is a test for the prefix.
    EXPECT_EQ(query.rfind("fragment photoContent on PhotoEntity {\n  id\n  duration\n", 0), 0u);
    EXPECT_THAT(query, HasSubstr("  profileUserTopPhoto\n  __typename\n}\n\nfragment feedContent on Feed {\n"));
    EXPECT_THAT(query, HasSubstr("  currentPcursor\n  __typename\n}\n\nquery visionProfilePhotoList($pcursor: "
                                 "String, $userId: String, $page: String, $webPageArea: String) {\n"));
    EXPECT_THAT(query, HasSubstr("\n  visionProfilePhotoList(pcursor: $pcursor, userId: $userId, page: $page, "
                                 "webPageArea: $webPageArea) {\n    result\n"));
    EXPECT_THAT(query, HasSubstr("    feeds {\n      ...feedContent\n      __typename\n    }\n"));
    const std::string tail = "    hostName\n    pcursor\n    __typename\n  }\n}\n";
    EXPECT_EQ(query.substr(query.size() - tail.size()), tail);
    EXPECT_EQ(query.find('\r'), std::string::npos);
    EXPECT_EQ(query.find('\t'), std::string::npos);
    EXPECT_EQ(std::count(query.begin(), query.end(), '\n'), 66);
    EXPECT_EQ(query.size(), 970u);
    // Every byte: the SHA-256 of the document as the service expects it.
    EXPECT_EQ(QCryptographicHash::hash(QByteArray::fromStdString(query), QCryptographicHash::Sha256).toHex(),
              QByteArray("43e5890b37edf0ec3af31458ffe0aac33e7bff929da2e82483d8b20e3839889a"));
}

// The headers are checked by index, which pins their order as well as their values. A default
// ServiceConfig carries the public origin, from which Host, Origin and Referer are all derived.
TEST(ServiceHeaders, HostAndOriginComeFromTheOrigin)
{
    feedgrab::ServiceConfig config;
    const auto headers = feedgrab::service_headers(config, "p", "d");
    ASSERT_EQ(headers.size(), 6u);
    EXPECT_EQ(headers[2], http::Header("Host", "www.kuaishou.com"));
    EXPECT_EQ(headers[3], http::Header("Origin", "https://www.kuaishou.com"));
    EXPECT_EQ(headers[4], http::Header("Referer", "https://www.kuaishou.com/profile/p"));
    // Only the scheme is dropped. The port has to stay, since a Host header must name a port that
    // is not the scheme's default.
    EXPECT_EQ(feedgrab::host_of("https://127.0.0.1:8443"), "127.0.0.1:8443");
}

TEST(ServiceSettings, FixedIdsAreFifteenLowerCaseLettersAndDigits)
{
    // The first of these is the user ID that a download sends when no profile has been set, the
    // second ends the path of the second warm-up page.
    for (const std::string id : {feedgrab::DEFAULT_PROFILE_ID, feedgrab::WARMUP_VIDEO_ID}) {
        EXPECT_EQ(id.size(), 15u) << id;
        EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        })) << id;
    }
    EXPECT_EQ(feedgrab::ServiceConfig{}.request_timeout, 15s);
}

// name is JSON and not a string so that a null name can be a case; folder is the last part of the
// path expected for it.
struct AuthorCase {
    json name;
    std::string folder;
};

// GoogleTest finds PrintTo through the namespace of its argument, so it has to stay in the same
// namespace as AuthorCase. dump writes control characters as escapes, which keeps the test output
// readable.
void PrintTo(const AuthorCase &c, std::ostream *out)
{
    *out << c.name.dump();
}

class LookupFolder : public FeedPaging, public testing::WithParamInterface<AuthorCase> {};

TEST_P(LookupFolder, FillsThePathWithTheAuthorsFolderAndMakesDownloadActive)
{
    // The second author shows that the first entry alone names the folder, and the cursor c2 that
    // a lookup stops after one page even when there are more.
    mock.pages[""] = page_body(json::array({feed_entry(GetParam().name), feed_entry("Other")}), "c2");
    start();
    service->set_profile("pid", "did");
    service->analysis(false);

    // front() is evaluated only if the expectation fails, that is, when there is a line to show;
    // on an empty vector it would be undefined.
    EXPECT_TRUE(recorder.lines.empty()) << recorder.lines.front();
    EXPECT_THAT(recorder.paths,
                ElementsAre(std::filesystem::current_path().string() + "\\Downloads\\" + GetParam().folder));
    EXPECT_EQ(recorder.active, 1);
    EXPECT_THAT(mock.requested_cursors(), ElementsAre(""));
    EXPECT_TRUE(recorder.pages.empty());
    // A lookup leaves the next page's cursor in the service. A download started now would begin at
    // c2, which is why other tests set pcursor back to "" in between.
    EXPECT_EQ(service->pcursor, "c2");
}

// Separators and control characters are dropped and the rest is kept: "a/b\c" gives "abc", and an
// escape sequence loses its escape byte but not the printable "[2J". Where nothing usable is left,
// as with "/", "..", a line break or null, the folder is "unknown", not the "unknown user" that
// download_folder gives.
INSTANTIATE_TEST_SUITE_P(Authors, LookupFolder,
                         testing::Values(AuthorCase{"Ann Lee", "Ann Lee"}, AuthorCase{"a/b\\c", "abc"},
                                         AuthorCase{"\xe5\xb0\x8f\xe6\x98\x8e", "\xe5\xb0\x8f\xe6\x98\x8e"},
                                         AuthorCase{"", "unknown"}, AuthorCase{"/", "unknown"},
                                         AuthorCase{"..", "unknown"}, AuthorCase{nullptr, "unknown"},
                                         AuthorCase{"\n", "unknown"}, AuthorCase{"\r", "unknown"},
                                         AuthorCase{"Ann\x1b[2J\x7f", "Ann[2J"}),
                         ombriva_test::named_cases([](const AuthorCase &c) { return c.name.dump(); }));

TEST_F(FeedPaging, ProfileWithoutVideosSaysSoAndShowsTheFallbackPath)
{
    // An empty list on the first page is an answer, not a failure: the user gets a line and the
    // fallback path, but the download is not made active.
    mock.pages[""] = page_body(json::array(), "no_more");
    start();
    service->analysis(false);

    EXPECT_THAT(recorder.lines, ElementsAre("User's ID not found or user not posting yet"));
    EXPECT_THAT(recorder.paths, ElementsAre(fallback_path()));
    EXPECT_EQ(recorder.active, 0);
}

TEST_F(FeedPaging, NullFeedsCountAsNoVideos)
{
    // Some replies carry null where the list would be. It has to take the way of the empty array
    // and not that of a reply of the wrong shape, which ends without a line.
    mock.pages[""] = page_body(nullptr, "no_more");
    start();
    service->analysis(false);
    EXPECT_THAT(recorder.lines, ElementsAre("User's ID not found or user not posting yet"));
    EXPECT_THAT(recorder.paths, ElementsAre(fallback_path()));
}

TEST_F(FeedPaging, WithoutTheServiceThreeClientErrorsThenDownloadFail)
{
    // start() is not used, because the service must be built on an origin that refuses
    // connections. The mock only supplies the rest of the config.
    const testsupport::RefusingPort refusing;
    auto config = mock.config();
    config.origin = refusing.origin();
    service = std::make_unique<FeedService>(config, recorder.hooks());
    service->analysis(false);

    ASSERT_EQ(recorder.lines.size(), 4u);
    // One client line for each warm-up page and one for the feed request. A failed warm-up does
    // not end the run; only the failed feed request leads to the closing line.
    for (int i = 0; i < 3; ++i)
        EXPECT_THAT(recorder.lines[i], HasSubstr("127.0.0.1")) << "libcurl names the address it failed on";
    EXPECT_EQ(recorder.lines[3], "Download Fail");
    EXPECT_THAT(recorder.paths, ElementsAre(fallback_path()));
}

TEST_F(FeedPaging, ARequestOverItsTimeLimitLogsTheClientErrorThenDownloadFail)
{
    // Only the feed reply is held, for 5 s against a limit of 300 ms. The warm-up pages still
    // arrive, so there is one client line and not three.
    mock.graphql_hold = 5s;
    start(300ms);
    service->analysis(true);

    ASSERT_EQ(recorder.lines.size(), 2u);
    EXPECT_THAT(recorder.lines[0], HasSubstr("timed out"));
    EXPECT_EQ(recorder.lines[1], "Download Fail");
}

struct UnreadableReply {
    const char *name;
    std::string body;
    const char *error; // the start of the JSON reader's message
};

class NotReadable : public FeedPaging, public testing::WithParamInterface<UnreadableReply> {};

TEST_P(NotReadable, LogsTheReadersErrorThenDownloadFail)
{
    // The body is served as it stands and breaks in the JSON reader, so the reader's message comes
    // first. EmptyReply below covers bodies that parse but hold nothing, where that first line is
    // absent.
    mock.pages[""] = GetParam().body;
    start();
    service->analysis(false);

    ASSERT_EQ(recorder.lines.size(), 2u);
    EXPECT_THAT(recorder.lines[0], HasSubstr(GetParam().error));
    EXPECT_EQ(recorder.lines[1], "Download Fail");
    EXPECT_THAT(recorder.paths, ElementsAre(fallback_path()));
}

// The second body breaks off after 1e4, a number that is whole as it stands; what makes the reply
// unreadable is the two missing braces.
INSTANTIATE_TEST_SUITE_P(
    Replies, NotReadable,
    testing::Values(UnreadableReply{"NotJson", "<html>busy</html>", "[json.exception.parse_error.101]"},
                    UnreadableReply{"CutOffInANumber", R"({"data":{"n":1e4)", "[json.exception.parse_error.101]"}),
    ombriva_test::named_cases(&UnreadableReply::name));

// Where in an entry the number stands, and the number as the reply writes it.
using HugeNumber = std::tuple<std::string, std::string>;

class HugeNumberInAPage : public FeedPaging, public testing::WithParamInterface<HugeNumber> {};

// Valid JSON whatever a double holds: such a number in any member, read or not, fails nothing.
TEST_P(HugeNumberInAPage, IsReadLikeAnyOtherNumber)
{
    const auto &[where, number] = GetParam();
    json entry = feed_entry("Ann");
    // A json value cannot carry these numbers, so a text is dumped in their place and replaced in
    // the body. The mark includes its quotes: replacing them too leaves a bare number and not a
    // string of digits.
    const std::string mark = "\"huge number mark\"";
    // In the photo an existing member is overwritten; in the author and in the entry a new one is
    // added.
    if (where == "photo")
        entry["photo"]["duration"] = "huge number mark";
    else if (where == "author")
        entry["author"]["following"] = "huge number mark";
    else
        entry["llsid"] = "huge number mark";
    std::string body = page_body(json::array({entry}), "no_more");
    body.replace(body.find(mark), mark.size(), number);
    mock.pages[""] = body;
    start();
    service->analysis(false);
    EXPECT_TRUE(recorder.lines.empty()) << recorder.lines.front();
    EXPECT_EQ(recorder.active, 1);
    EXPECT_THAT(recorder.paths, ElementsAre(std::filesystem::current_path().string() + "\\Downloads\\Ann"));
}

// Three places times six numbers, 18 cases. The last number is 2^64, just past an unsigned 64-bit
// integer; the others are beyond a double.
INSTANTIATE_TEST_SUITE_P(Numbers, HugeNumberInAPage,
                         testing::Combine(testing::Values("photo", "author", "entry"),
                                          testing::Values("1e400", "-1e400", "1.5E+99999", std::string(400, '9'),
                                                          "-" + std::string(400, '7'), "18446744073709551616")),
                         ombriva_test::named_cases([](const HugeNumber &c) {
                             // Cut short because two of the numbers have 400 digits. The names
                             // must still differ after the cut, as GoogleTest does not accept two
                             // cases of one name; 24 characters are enough for these six.
                             return std::get<0>(c) + " " + std::get<1>(c).substr(0, 24);
                         }));

class EmptyReply : public FeedPaging, public testing::WithParamInterface<std::string> {};

TEST_P(EmptyReply, EndsTheRunWithDownloadFailAndNoClientLine)
{
    // The body is valid JSON that counts as empty, so there is no error of the reader to log, yet
    // the run still ends as failed and shows the fallback path.
    mock.pages[""] = GetParam();
    start();
    service->analysis(false);
    EXPECT_THAT(recorder.lines, ElementsAre("Download Fail"));
    EXPECT_THAT(recorder.paths, ElementsAre(fallback_path()));
    EXPECT_EQ(recorder.active, 0);
}

// The same seven values that CountsAsEmpty holds to be empty; a change to that rule has to be made
// in both lists.
INSTANTIATE_TEST_SUITE_P(Replies, EmptyReply, testing::Values("null", "false", "0", "0.0", "\"\"", "{}", "[]"),
                         ombriva_test::named_cases(std::identity{}));

struct ShapeCase {
    const char *what;
    const char *body;
};

class WrongShape : public FeedPaging, public testing::WithParamInterface<ShapeCase> {};

TEST_P(WrongShape, EndsTheWorkerWithoutAWordOrAPath)
{
    // The reply holds something but lacks a part that a lookup reads. Such a run ends with no line
    // and no path at all, unlike an empty or unreadable reply, which gives the fallback path.
    mock.pages[""] = GetParam().body;
    start();
    service->analysis(false);
    EXPECT_TRUE(recorder.lines.empty()) << recorder.lines.front();
    EXPECT_TRUE(recorder.paths.empty());
    EXPECT_EQ(recorder.active, 0);
}

// The cases go inward level by level, from the top value to the author's name. A missing cursor
// belongs here, while one that is present but is no text does not: CursorNotText below expects a
// lookup to complete with it.
INSTANTIATE_TEST_SUITE_P(
    Replies, WrongShape,
    testing::Values(
        ShapeCase{"an array", R"([1])"}, ShapeCase{"a text", R"("text")"}, ShapeCase{"data a number", R"({"data":5})"},
        ShapeCase{"no data", R"({"error":"x"})"}, ShapeCase{"data without the list", R"({"data":{"other":1}})"},
        ShapeCase{"the list without feeds", R"({"data":{"visionProfilePhotoList":{"pcursor":"no_more"}}})"},
        ShapeCase{"entries without a cursor",
                  R"({"data":{"visionProfilePhotoList":{"feeds":[{"author":{"name":"A"}}]}}})"},
        ShapeCase{"feeds an object", R"({"data":{"visionProfilePhotoList":{"feeds":{"a":1},"pcursor":"c"}}})"},
        ShapeCase{"an entry a number", R"({"data":{"visionProfilePhotoList":{"feeds":[5],"pcursor":"c"}}})"},
        ShapeCase{"an entry without an author",
                  R"({"data":{"visionProfilePhotoList":{"feeds":[{"photo":{}}],"pcursor":"c"}}})"},
        ShapeCase{"an author without a name",
                  R"({"data":{"visionProfilePhotoList":{"feeds":[{"author":{"id":"1"}}],"pcursor":"c"}}})"}),
    ombriva_test::named_cases(&ShapeCase::what));

class CursorNotText : public FeedPaging, public testing::WithParamInterface<std::string> {};

// A lookup needs no cursor; a download fetches the page's entries and then says why it ends.
TEST_P(CursorNotText, EndsADownloadRunWithALineAfterThePageButNotALookup)
{
    // The cursor goes into the text unquoted, so that each JSON value, 1e400 among them, stands in
    // the reply exactly as the case writes it.
    mock.pages[""] =
        R"({"data":{"visionProfilePhotoList":{"feeds":[{"author":{"name":"A"}}],"pcursor":)" + GetParam() + "}}}";
    start();
    const feedgrab::RunOutcome lookup = service->analysis(false);
    EXPECT_EQ(lookup.end, feedgrab::RunOutcome::End::Completed);
    EXPECT_TRUE(recorder.lines.empty());
    ASSERT_EQ(recorder.paths.size(), 1u);
    EXPECT_TRUE(recorder.paths[0].ends_with("\\Downloads\\A")) << recorder.paths[0];
    EXPECT_EQ(recorder.active, 1);

    // Makes the download begin at the first page, whatever the lookup left in pcursor. Each run
    // then asks once, and the two requests counted at the end show that no second page was asked
    // for.
    service->pcursor = "";
    const feedgrab::RunOutcome download = service->analysis(true);
    EXPECT_THAT(recorder.pages, ElementsAre(1));
    EXPECT_THAT(recorder.lines, ElementsAre(feedgrab::CURSOR_NOT_TEXT_LINE));
    EXPECT_EQ(download.end, feedgrab::RunOutcome::End::CursorNotText);
    EXPECT_EQ(mock.requested_cursors().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cursors, CursorNotText, testing::Values("null", "7", "1e400", "true", "[\"c2\"]", "{}"),
                         ombriva_test::named_cases(std::identity{}));

TEST_F(FeedPaging, ACursorLongerThanARealOneEndsTheRunAsABadReplyWithoutTheEntries)
{
    // A cursor of exactly MAX_CURSOR_BYTES is still followed. The page it leads to names one that
    // is a byte longer, and that page is refused whole: v2 is not handed to the download although
    // its entry is well formed.
    const std::string longest(feedgrab::MAX_CURSOR_BYTES, 'c');
    mock.pages[""] = page_body(json::array({feed_entry("Ann", "v1")}), longest);
    mock.pages[longest] = page_body(json::array({feed_entry("Ann", "v2")}), longest + "c");
    start();
    const feedgrab::RunOutcome outcome = service->analysis(true);
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", longest));
    EXPECT_THAT(recorder.pages, ElementsAre(1)) << "only the page whose cursor could be real";
    EXPECT_THAT(recorder.lines,
                ElementsAre("The service sent a page cursor longer than 4 KiB, which no real one is", "Download Fail"));
    EXPECT_EQ(outcome.end, feedgrab::RunOutcome::End::NoReply);
}

TEST(CursorHistory, NoticesTheFirstCursorThatComesBackAmongTheFirstOnes)
{
    // repeated() both asks and remembers: the first call with a cursor returns false and records
    // it, a later call with the same one returns true.
    feedgrab::CursorHistory history;
    for (const char *cursor : {"", "c2", "c3"})
        EXPECT_FALSE(history.repeated(cursor)) << cursor;
    EXPECT_TRUE(history.repeated("c2"));
    EXPECT_TRUE(history.repeated(""));
    EXPECT_FALSE(history.repeated("c4"));
}

// Past the cursors it keeps one by one, a history of bounded size still notices a feed that goes
// round in a circle, within a few rounds, and never takes a new cursor for one asked before.
TEST(CursorHistory, NoticesACircleOfCursorsFarIntoALongFeed)
{
    // start is the number of pages before the circle, length the number of pages in it. With 5 and
    // 7, pages 0 to 4 come once and pages 5 to 11 go round.
    struct Circle {
        int start;
        int length;
    };
    for (const Circle circle : {Circle{5, 1}, Circle{5, 7}, Circle{40, 3}, Circle{12, 100}}) {
        SCOPED_TRACE(std::to_string(circle.start) + " " + std::to_string(circle.length));
        // The small size makes every circle here begin past the cursors that are kept one by one,
        // since the lowest start is 5.
        feedgrab::CursorHistory history(4);
        int asked = 0;
        bool noticed = false;
        // Bounds the search at ten times the pages of the feed, 120 requests for a start of 5 and
        // a length of 7, so that a circle that goes unnoticed fails the test instead of looping
        // on.
        for (; asked < 10 * (circle.start + circle.length) && !noticed; ++asked) {
            // Traced for 5 and 7: requests 0 to 11 ask for c0 to c11, and request 12 gives 5 + 7 %
            // 7 = 5, so c5 is the first cursor to come back.
            const int page = asked < circle.start ? asked : circle.start + (asked - circle.start) % circle.length;
            noticed = history.repeated(std::string("c").append(std::to_string(page)));
            if (noticed) {
                // Before start + length requests each cursor was new, so an earlier notice would
                // have cut off a feed that still had pages.
                EXPECT_GE(asked, circle.start + circle.length) << "a cursor that was new";
            }
        }
        EXPECT_TRUE(noticed);
    }
    // The other direction: 100000 different cursors through the same small history must not give
    // one false alarm, as each would end a long download early.
    feedgrab::CursorHistory history(4);
    for (int page = 0; page < 100000; ++page)
        ASSERT_FALSE(history.repeated(std::string("c").append(std::to_string(page))));
}

TEST_F(FeedPaging, StopBetweenPagesEndsTheRunBeforeTheNextRequest)
{
    mock.pages[""] = page_body(json::array({feed_entry("Ann")}), "c2");
    mock.pages["c2"] = page_body(json::array({feed_entry("Ann")}), "no_more");
    start();
    service->hooks().pages.handle_page = [this](const json &, feedgrab::DownloadRun &run) {
        recorder.pages.push_back(run.page_number);
        service->status_download = false; // "Stop" while the page is handled
    };
    service->analysis(true);

    EXPECT_THAT(mock.requested_cursors(), ElementsAre(""));
    EXPECT_THAT(recorder.pages, ElementsAre(1));
    EXPECT_TRUE(recorder.lines.empty());
}

// How a stop reaches a run from the command line: its stop is asked, from another thread or from within
// the transfer under way, and the flag is cleared, in either order.
struct StopOrder {
    const char *name;
    bool flag_first;         // status_download is cleared before the stop is asked
    bool through_keep_going; // the stop is asked from the test's thread, else as the video's progress is told
};

void PrintTo(const StopOrder &order, std::ostream *out)
{
    *out << order.name;
}

class StopMidVideo : public FeedPaging, public testing::WithParamInterface<StopOrder> {
protected:
    void TearDown() override { videos.server.stop(); }

    feedgrab_test::VideoServer videos;
    QTemporaryDir work; // the run's Downloads/
};

TEST_P(StopMidVideo, LogsThatTheRunStoppedNeverAFailureOrACompletion)
{
    videos.start();
    mock.pages[""] = page_body(json::array({feed_entry("Ann", "p1", videos.server.url("/stall/4096")),
                                            feed_entry("Ann", "p2", videos.server.url("/v/p2"))}),
                               "no_more");
    start();
    std::atomic<bool> stop{false};
    feedgrab::WalkHooks &hooks = service->hooks();
    hooks.pages.handle_page = feedgrab::download_page;
    hooks.options.working_dir = work.path().toStdString();
    const std::shared_ptr<feedgrab::StopSource> source = run_stop();
    hooks.stop = source;
    if (!GetParam().through_keep_going)
        hooks.sinks.video_progress = [&](const feedgrab::VideoProgress &) {
            if (stop.load())
                source->request(feedgrab::StopWhy::User);
        };
    feedgrab::RunOutcome outcome;
    std::thread worker([&] { outcome = service->analysis(true); });
    const bool arrived = videos.server.wait_for_requests(1);
    if (GetParam().flag_first)
        service->status_download = false;
    stop = true;
    if (GetParam().through_keep_going)
        source->request(feedgrab::StopWhy::User);
    worker.join();
    ASSERT_TRUE(arrived);

    EXPECT_THAT(recorder.lines,
                ElementsAre("Start downloading1Page data", "001captionofp1 2views 1people like", "Download Stop"));
    EXPECT_EQ(outcome.end, feedgrab::RunOutcome::End::Stopped);
    EXPECT_EQ(outcome.failed, 0);
    EXPECT_EQ(videos.server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Orders, StopMidVideo,
                         testing::Values(StopOrder{"the transfer ended first", false, false},
                                         StopOrder{"the flag cleared first", true, false},
                                         StopOrder{"keep going said no first", false, true},
                                         StopOrder{"the flag cleared before keep going said no", true, true}),
                         ombriva_test::named_cases(&StopOrder::name));

struct BadCaption {
    const char *name;
    std::string written; // in the body, between the caption's quotes
};

void PrintTo(const BadCaption &caption, std::ostream *out)
{
    *out << caption.name;
}

class BadCaptionInAPage : public FeedPaging, public testing::WithParamInterface<BadCaption> {
protected:
    void TearDown() override { videos.server.stop(); }

    feedgrab_test::VideoServer videos;
    QTemporaryDir work;
};

// Only that caption reads otherwise (U+FFFD for what is no text); every video of the page is saved, each
// beside its entry as JSON that reads.
TEST_P(BadCaptionInAPage, KeepsEveryVideoOfThePage)
{
    videos.start();
    const std::string marker = "CAPTION_TO_BREAK";
    std::string body =
        page_body(json::array({feed_entry("Ann", "p1", videos.server.url("/v/p1")),
                               feedgrab_test::video_entry("Ann", marker, videos.server.url("/v/p2"), "p2"),
                               feed_entry("Ann", "p3", videos.server.url("/v/p3"))}),
                  "no_more");
    body.replace(body.find(marker), marker.size(), GetParam().written);
    mock.pages[""] = body;
    start();
    feedgrab::WalkHooks &hooks = service->hooks();
    hooks.pages.handle_page = feedgrab::download_page;
    hooks.options.working_dir = work.path().toStdString();
    hooks.options.write_info = true;
    const feedgrab::RunOutcome outcome = service->analysis(true);

    EXPECT_EQ(outcome.failed, 0);
    EXPECT_FALSE(recorder.lines.empty());
    EXPECT_EQ(recorder.lines.back(), "All Downloads Completed");
    std::vector<std::string> videos_saved;
    std::vector<std::string> captions;
    for (const auto &file :
         std::filesystem::directory_iterator(std::filesystem::path(work.path().toStdString()) / "Downloads" / "Ann")) {
        const std::string name = file.path().filename().string();
        if (name.ends_with(".mp4"))
            videos_saved.push_back(name.substr(name.size() - 7));
        if (!name.ends_with(".json"))
            continue;
        std::ifstream in(file.path(), std::ios::binary);
        const json info = json::parse(in, nullptr, false);
        ASSERT_FALSE(info.is_discarded()) << name;
        captions.push_back(info["photo"]["caption"].get<std::string>());
    }
    std::sort(videos_saved.begin(), videos_saved.end());
    EXPECT_THAT(videos_saved, ElementsAre("_p1.mp4", "_p2.mp4", "_p3.mp4"));
    EXPECT_THAT(captions, testing::UnorderedElementsAre("caption of p1",
                                                        "a\xEF\xBF\xBD"
                                                        "b",
                                                        "caption of p3"));
}

// One caption is broken at the level of JSON, by a high surrogate without its low half, and the
// other at the level of bytes, as FF occurs nowhere in UTF-8. Both are expected to read the same,
// with one U+FFFD between a and b.
INSTANTIATE_TEST_SUITE_P(Captions, BadCaptionInAPage,
                         testing::Values(BadCaption{"half a surrogate pair", R"(a\ud83db)"},
                                         BadCaption{"a byte that is no UTF-8", "a\xFF"
                                                                               "b"}),
                         ombriva_test::named_cases(&BadCaption::name));

// The window's run makes an author's folder before its video is fetched; once the run has ended, one that
// holds nothing is gone again, and Downloads stays only while it holds something.
TEST_F(FeedPaging, AFailedVideoInANewAuthorsFolderLeavesNoFolderOnceTheRunEnds)
{
    feedgrab_test::VideoServer videos;
    videos.start();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const std::filesystem::path downloads = std::filesystem::path(work.path().toStdString()) / "Downloads";
    struct Case {
        const char *name;
        json feeds;
        bool downloads_stays;
    };
    const std::vector<Case> cases = {
        {"every video fails", json::array({feed_entry("Ann", "p1", videos.server.url("/forbidden"))}), false},
        {"another author's video is saved",
         json::array({feed_entry("Ann", "p1", videos.server.url("/forbidden")),
                      feed_entry("Bob", "p2", videos.server.url("/v/p2"))}),
         true},
    };
    start();
    service->hooks().pages.handle_page = feedgrab::download_page;
    service->hooks().options.working_dir = downloads.parent_path();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(downloads);
        mock.pages[""] = page_body(c.feeds, "no_more");
        service->pcursor = "";
        const feedgrab::RunOutcome outcome = service->analysis(true);
        EXPECT_EQ(outcome.failed, 1);
        EXPECT_FALSE(std::filesystem::exists(downloads / "Ann"));
        EXPECT_EQ(std::filesystem::exists(downloads), c.downloads_stays);
        if (c.downloads_stays) {
            EXPECT_TRUE(std::filesystem::exists(downloads / "Bob" / "002_captionofp2_p2.mp4"));
        }
    }
    videos.server.stop();
}

TEST_F(FeedPaging, AFeedRequestEndedByAStopIsNoFailure)
{
    mock.pages[""] = page_body(json::array({feed_entry("Ann")}), "no_more");
    mock.graphql_hold = 20s;
    start();
    const std::shared_ptr<feedgrab::StopSource> stop = run_stop();
    service->hooks().stop = stop;
    feedgrab::RunOutcome outcome;
    std::thread worker([&] { outcome = service->analysis(true); });
    const bool arrived = mock.server.wait_for_requests(3);
    stop->request(feedgrab::StopWhy::User);
    worker.join();
    ASSERT_TRUE(arrived);
    EXPECT_THAT(recorder.lines, ElementsAre("Stop Downloading"));
    EXPECT_EQ(outcome.end, feedgrab::RunOutcome::End::Stopped);
    mock.server.stop();
}

TEST_F(FeedPaging, AStoppedRunStillFetchesTheWarmupPagesAndShowsTheFallbackPath)
{
    start();
    // Cleared before the run begins. The warm-up pages do not look at the flag, so both are
    // fetched; the feed request does, and is not sent. A lookup still shows a path then, the
    // fallback.
    service->status_download = false;
    service->analysis(false);
    EXPECT_EQ(mock.server.requests().size(), 2u);
    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_THAT(recorder.paths, ElementsAre(fallback_path()));
}

TEST_F(FeedPaging, AFirstCursorOfNoMoreStillHandsThatPageToTheDownload)
{
    // "no_more" speaks of the pages after this one. It must be looked at only once the page's
    // entries were handed on, or a profile with a single page would download nothing.
    mock.pages[""] = page_body(json::array({feed_entry("Ann")}), "no_more");
    start();
    service->analysis(true);
    EXPECT_THAT(recorder.pages, ElementsAre(1));
    EXPECT_THAT(recorder.lines, ElementsAre("All Downloads Completed"));
}

TEST_F(FeedPaging, ALaterPageWithoutEntriesEndsTheDownloadSilently)
{
    mock.pages[""] = page_body(json::array({feed_entry("Ann")}), "c2");
    // The empty list ends the walk even though the reply names a further cursor: c3 is not asked
    // for. On the first page an empty list gives the line about the user's ID; on a later one the
    // run just ends, without the completion line.
    mock.pages["c2"] = page_body(json::array(), "c3");
    start();
    service->analysis(true);
    EXPECT_THAT(mock.requested_cursors(), ElementsAre("", "c2"));
    EXPECT_THAT(recorder.pages, ElementsAre(1));
    EXPECT_TRUE(recorder.lines.empty());
}

TEST_F(FeedPaging, TheDownloadRunCarriesTheRunStateAcrossPages)
{
    mock.pages[""] = page_body(json::array({feed_entry("Ann")}), "c2");
    mock.pages["c2"] = page_body(json::array({feed_entry("Ann")}), "no_more");
    start();
    std::vector<const feedgrab::DownloadRun *> runs;
    service->hooks().pages.handle_page = [&](const json &, feedgrab::DownloadRun &run) {
        runs.push_back(&run);
        // The run's stop follows the service's flag.
        EXPECT_FALSE(run.stop->requested());
        service->status_download = false;
        EXPECT_TRUE(run.stop->requested());
        service->status_download = true;
        EXPECT_EQ(run.options->working_dir, std::filesystem::current_path());
        EXPECT_EQ(run.client_options.ca_file, testsupport::throwaway_tls().ca_file);
        EXPECT_EQ(run.entry_count, static_cast<int>(runs.size()) - 1);
        run.entry_count += 1;
        run.log("entry", feedgrab::LineKind::Step);
    };
    service->analysis(true);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_THAT(recorder.lines, ElementsAre("entry", "entry", "All Downloads Completed"));
}

TEST_F(FeedPaging, BeforeAnyLookupADownloadUsesTheDefaultProfileWithoutServiceHeaders)
{
    // set_profile is deliberately not called. The feed request then carries the default profile's
    // ID, and neither the Referer nor the Cookie that come with a profile.
    start();
    service->analysis(true);
    const auto posts = mock.server.requests_to("/graphql");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(json::parse(posts[0].body)["variables"]["userId"], feedgrab::DEFAULT_PROFILE_ID);
    EXPECT_THAT(posts[0].header_values("Content-Type"), ElementsAre("application/json"));
    EXPECT_TRUE(posts[0].header_values("Referer").empty());
    EXPECT_TRUE(posts[0].header_values("Cookie").empty());
    EXPECT_THAT(recorder.lines, ElementsAre("User's ID not found or user not posting yet"));
}

TEST_F(FeedPaging, TheExplicitCookieHeaderIsTheOnlyCookieHeaderOnceAProfileIsSet)
{
    mock.brilliant_cookie = "sid=fromservice; Path=/";
    start();
    service->analysis(true); // the service's cookie goes in the store
    const auto before = mock.server.requests_to("/graphql");
    ASSERT_EQ(before.size(), 1u);
    // Without a profile there is no explicit Cookie header, so the cookie that the warm-up page
    // set goes out from the store.
    EXPECT_THAT(before[0].header_values("Cookie"), ElementsAre("sid=fromservice"));

    // Leaves only the requests of the second run, since those of the first rightly carried the
    // other cookie.
    mock.server.clear_requests();
    service->set_profile("pid", "d1");
    service->analysis(true);
    // The stored sid is still there, but the explicit header takes its place. Both together would
    // send two Cookie headers or a mixed one, and ElementsAre with one value rules out either.
    for (const auto &request : mock.server.requests())
        EXPECT_THAT(request.header_values("Cookie"),
                    ElementsAre("kpf=PC_WEB; kpn=KUAISHOU_VISION; clientid=3; did=d1"));
}

TEST_F(FeedPaging, RequestsDecodeByLevelAndRefuseOtherMethods)
{
    start();
    const std::string page = mock.server.url("/brilliant");
    // A method other than get and post gives the empty alternative of the result before anything
    // is sent, as the next check shows.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(service->_requests("put", page)));
    EXPECT_TRUE(mock.server.requests().empty());
    // The level chooses the type of the result: text when it is left out, the whole response for
    // 3, parsed JSON for 2. std::get throws if another alternative is held, which fails the test.
    EXPECT_EQ(std::get<std::string>(service->_requests("get", page)), "<html>page</html>");
    const auto whole = std::get<http::Response>(service->_requests("get", page, 3));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.url, page);
    EXPECT_EQ(whole.body, "") << "the whole response comes without its body, which is not kept";
    // The page is HTML, so decoding it as JSON fails. The last argument allows one repeat, which
    // makes two attempts and two logged errors.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(service->_requests("get", page, 2, 1)));
    ASSERT_EQ(recorder.lines.size(), 2u) << "one parse error per attempt";
    // One request for the text, one for the whole response and two for the failed decoding; the
    // refused put adds none.
    EXPECT_EQ(mock.server.requests().size(), 4u);
    EXPECT_TRUE(std::holds_alternative<json>(service->_requests(
        "post", mock.server.url("/graphql"), 2, 0, 15s, feedgrab::RequestExtras{nlohmann::ordered_json::object()})));
}

TEST_F(FeedPaging, StopDuringTheLookupsRequestDoesNotCancelIt)
{
    mock.pages[""] = page_body(json::array({feed_entry("Ann")}), "c2");
    // Holds the feed reply long enough for the flag to be cleared while the lookup waits for it.
    // The lookup has to finish all the same and show Ann's folder.
    mock.graphql_hold = 500ms;
    start();
    std::thread worker([this] { service->analysis(false); });
    ASSERT_TRUE(mock.server.wait_for_requests(3));
    service->status_download = false;
    worker.join();
    EXPECT_EQ(recorder.active, 1);
    EXPECT_THAT(recorder.paths, ElementsAre(std::filesystem::current_path().string() + "\\Downloads\\Ann"));
    EXPECT_TRUE(recorder.lines.empty());
}

namespace {

// A first page whose one entry carries a count nested levels deep.
std::string page_with_nested_count(const std::string &count, int levels)
{
    json entry = feed_entry("Ann", "v1", "https://127.0.0.1:1/v1");
    // The nesting is written into the finished text and not built as a json value, since dump
    // calls itself once for each level and 100000 of them could exhaust the stack.
    entry["photo"][count] = "nested count";
    std::string body = page_body(json::array({entry}), "no_more");
    const std::string plain = "\"nested count\"";
    // Three levels, for example, turn the quoted text into [[[1]]].
    body.replace(body.find(plain), plain.size(),
                 std::string(static_cast<size_t>(levels), '[') + "1" + std::string(static_cast<size_t>(levels), ']'));
    return body;
}

} // namespace

class DeepCount : public FeedPaging, public testing::WithParamInterface<std::pair<std::string, bool>> {};

// The run and the download on a thread of their own, as in the window.
TEST_P(DeepCount, IsRefusedBeforeTheRunWalksItAndEndsWithDownloadFail)
{
    const auto &[count, download] = GetParam();
    mock.pages[""] = page_with_nested_count(count, 100000);
    start();
    service->hooks().pages.handle_page = feedgrab::download_page;
    std::thread worker([this, download = download] { service->analysis(download); });
    worker.join();

    EXPECT_THAT(recorder.lines, ElementsAre("the reply nests deeper than 128 levels", "Download Fail"));
    EXPECT_EQ(recorder.paths, download ? std::vector<std::string>{} : std::vector<std::string>{fallback_path()});
    EXPECT_EQ(recorder.active, 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, DeepCount,
                         testing::Values(std::pair{"likeCount", true}, std::pair{"viewCount", true},
                                         std::pair{"likeCount", false}),
                         ombriva_test::named_cases([](const std::pair<std::string, bool> &c) {
                             return c.first + (c.second ? " in a download" : " in a lookup");
                         }));

TEST_F(FeedPaging, AGraphqlReplyOverItsLimitIsLoggedThenDownloadFail)
{
    // Whitespace makes a reply of any size that is still a page with an entry.
    const std::string page = page_body(json::array({feed_entry("Ann")}), "no_more");
    // The spaces fill the body up to REPLY_BODY_LIMIT + 1 bytes, one too many. As the page in
    // front of them is complete, size is the only reason to refuse it.
    mock.pages[""] = page + std::string(feedgrab::REPLY_BODY_LIMIT - page.size() + 1, ' ');
    start();
    service->analysis(true);
    EXPECT_THAT(recorder.lines, ElementsAre("the reply is larger than 8 MiB", "Download Fail"));
    EXPECT_TRUE(recorder.pages.empty());
}

TEST_F(FeedPaging, AGraphqlReplyOfItsLimitIsRead)
{
    const std::string page = page_body(json::array({feed_entry("Ann")}), "no_more");
    const size_t limit = size_t{64} * 1024;
    // Exactly 65536 bytes, which is still read; the page under "big" has 65537. The smaller limit
    // comes from the config, and the message names it in KiB.
    mock.pages[""] = page + std::string(limit - page.size(), ' ');
    mock.pages["big"] = page + std::string(limit - page.size() + 1, ' ');
    mock.start();
    auto config = mock.config();
    config.reply_body_limit = limit;
    service = std::make_unique<FeedService>(config, recorder.hooks());
    service->analysis(false);
    EXPECT_TRUE(recorder.lines.empty()) << recorder.lines.front();
    EXPECT_EQ(recorder.active, 1);

    // Sends the second run straight to the larger page, without a first page before it.
    service->pcursor = "big";
    service->analysis(true);
    EXPECT_THAT(recorder.lines, ElementsAre("the reply is larger than 64 KiB", "Download Fail"));
    EXPECT_TRUE(recorder.pages.empty());
}

TEST_F(FeedPaging, WarmupPagesOfAnySizeAreReadAndNotKept)
{
    // One byte more than a feed reply may have. The limit does not apply to warm-up pages, since
    // their bodies are dropped as they arrive.
    mock.warmup_body = std::string(feedgrab::REPLY_BODY_LIMIT + 1, 'w');
    mock.pages[""] = page_body(json::array({feed_entry("Ann")}), "no_more");
    start();
    service->analysis(false);
    EXPECT_TRUE(recorder.lines.empty()) << recorder.lines.front();
    EXPECT_EQ(recorder.active, 1);
    const auto whole = std::get<http::Response>(service->_requests("get", service->starurl, 3));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "");
}

struct CursorLoop {
    const char *name;
    // A reply is looked up by the cursor it was asked with, so a value that is also a key on the
    // way already taken closes a circle.
    std::map<std::string, std::string> next; // the cursor each asked cursor answers with
    std::vector<std::string> asked;
};

class RepeatedCursor : public FeedPaging, public testing::WithParamInterface<CursorLoop> {};

TEST_P(RepeatedCursor, EndsTheDownloadWithOneLineAfterTheLastNewPage)
{
    // Each page gets an entry with an ID of its own, made from its cursor.
    for (const auto &[cursor, next] : GetParam().next)
        mock.pages[cursor] = page_body(json::array({feed_entry("Ann", "v" + cursor)}), next);
    start();
    service->analysis(true);

    EXPECT_EQ(mock.requested_cursors(), GetParam().asked);
    std::vector<int> pages;
    // As many pages as cursors asked, numbered from 1. The walk ends when a reply names a cursor
    // that was asked before, but only after that reply's own entries have been handed on.
    for (size_t i = 1; i <= GetParam().asked.size(); ++i)
        pages.push_back(static_cast<int>(i));
    EXPECT_EQ(recorder.pages, pages) << "every page asked for is downloaded once";
    EXPECT_THAT(recorder.lines, ElementsAre("The service repeated a page cursor, the download ends"));
}

// In the third case "", c2 and c3 are asked, and c3's reply names c2 again: three pages are
// downloaded and no fourth request is sent. In the second case the first reply already names its
// own cursor, which leaves one page.
INSTANTIATE_TEST_SUITE_P(
    Services, RepeatedCursor,
    testing::Values(CursorLoop{"SecondPagePointsBackToTheFirst", {{"", "c2"}, {"c2", ""}}, {"", "c2"}},
                    CursorLoop{"FirstPagePointsToItself", {{"", ""}}, {""}},
                    CursorLoop{
                        "ThirdPagePointsBackToTheSecond", {{"", "c2"}, {"c2", "c3"}, {"c3", "c2"}}, {"", "c2", "c3"}}),
    ombriva_test::named_cases(&CursorLoop::name));

namespace {

// page_body writes a result of 1 every time; this builds the same nesting with the result as an
// argument, which may be a number or a text.
std::string refused_page(const json &result, const json &feeds, const std::string &next_cursor = "no_more")
{
    return json{
        {"data", {{"visionProfilePhotoList", {{"result", result}, {"feeds", feeds}, {"pcursor", next_cursor}}}}}}
        .dump();
}

const std::string REFUSAL_TWO = "The service refused the request (result 2): the device ID may have expired. Open "
                                "the profile in a browser, pass any check there, and copy a fresh did cookie";

} // namespace

TEST_F(FeedPaging, ARefusingServiceIsNamedBeforeTheLinesThatFollowToday)
{
    // The refusal is one more line and not an end of its own: null feeds still lead to the line
    // about the user's ID and to the fallback path.
    mock.pages[""] = refused_page(2, nullptr);
    start();
    service->analysis(false);
    EXPECT_THAT(recorder.lines, ElementsAre(REFUSAL_TWO, "User's ID not found or user not posting yet"));
    EXPECT_THAT(recorder.paths, ElementsAre(fallback_path()));
    EXPECT_EQ(recorder.active, 0);

    // The rest of such a reply is read as before: here its entries are downloaded.
    recorder.lines.clear();
    mock.pages[""] = refused_page(2, json::array({feed_entry("Ann")}), "c2");
    // The second refusal gives a text as its result, which shows in the line as it is. Its empty
    // list ends the run without a completion line, so the two refusals are all that is logged.
    mock.pages["c2"] = refused_page("busy", json::array());
    service->pcursor = "";
    service->analysis(true);
    EXPECT_THAT(recorder.pages, ElementsAre(1));
    EXPECT_THAT(recorder.lines,
                ElementsAre(REFUSAL_TWO, testing::StartsWith("The service refused the request (result busy): ")));
}

// A sequence of runs on one service: "lookup", "download", or "profile" (the same profile set again).
struct ReuseCase {
    std::string what;
    bool reuse; // RunHooks::reuse_lookup_reply, the command line's
    std::vector<std::string> runs;
    std::vector<std::string> cursors; // of the GraphQL requests
    std::size_t warmups;              // requests for each warm-up page
};

// Checks from outside whether a download reuses the reply of the lookup before it: reuse may
// change the requests that arrive, but not the lines or pages a run shows.
class LookupReuse : public FeedPaging, public testing::WithParamInterface<ReuseCase> {};

TEST_P(LookupReuse, TheDownloadRightAfterALookupTakesItsFirstPageAndWarmupsWithTheSameLines)
{
    const ReuseCase &c = GetParam();
    mock.pages[""] = page_body(json::array({feed_entry("Ann", "v1"), feed_entry("Ann", "v2")}), "c2");
    mock.pages["c2"] = page_body(json::array({feed_entry("Ann", "v3")}), "no_more");
    mock.start();
    feedgrab::WalkHooks hooks = recorder.hooks();
    hooks.reuse_lookup_reply = c.reuse;
    hooks.options.write_info = true;
    // The entries as the service wrote them come with each page, the reused one too.
    std::vector<std::size_t> entry_texts;
    hooks.pages.handle_page = [&](const json &feeds, feedgrab::DownloadRun &run) {
        recorder.pages.push_back(run.page_number);
        recorder.page_sizes.push_back(feeds.size());
        entry_texts.push_back(run.entry_texts.size());
    };
    service = std::make_unique<FeedService>(mock.config(), std::move(hooks));
    service->set_profile("3xprofile000001", "web_did");

    std::vector<std::string> lines;
    std::vector<int> pages;
    std::vector<std::size_t> sizes;
    for (const std::string &step : c.runs) {
        if (step == "profile") {
            service->set_profile("3xprofile000001", "web_did");
            continue;
        }
        const bool download = step == "download";
        service->pcursor = "";
        service->analysis(download);
        if (download) {
            lines.emplace_back("All Downloads Completed");
            pages.insert(pages.end(), {1, 2});
            sizes.insert(sizes.end(), {2, 1});
        }
    }
    EXPECT_THAT(mock.requested_cursors(), testing::ElementsAreArray(c.cursors));
    EXPECT_EQ(mock.server.requests_to("/brilliant").size(), c.warmups);
    EXPECT_EQ(mock.server.requests_to(std::string("/short-video/") + feedgrab::WARMUP_VIDEO_ID).size(), c.warmups);
    EXPECT_EQ(recorder.lines, lines);
    EXPECT_EQ(recorder.pages, pages);
    EXPECT_EQ(recorder.page_sizes, sizes);
    EXPECT_EQ(entry_texts, sizes);
}

// With reuse, the lookup asks "" and the download only c2. The kept reply serves a single
// download, so a second one asks "" again. Setting a profile drops it even when the profile is the
// same, and a second lookup asks anew, after which the download takes that newer reply.
INSTANTIATE_TEST_SUITE_P(
    Runs, LookupReuse,
    testing::Values(
        ReuseCase{"the window asks again", false, {"lookup", "download"}, {"", "", "c2"}, 2},
        ReuseCase{"the command line takes the lookups", true, {"lookup", "download"}, {"", "c2"}, 1},
        ReuseCase{"a second download asks again", true, {"lookup", "download", "download"}, {"", "c2", "", "c2"}, 2},
        ReuseCase{"a profile set again asks again", true, {"lookup", "profile", "download"}, {"", "", "c2"}, 2},
        ReuseCase{"a second lookup asks again", true, {"lookup", "lookup", "download"}, {"", "", "c2"}, 2},
        ReuseCase{"a download without a lookup asks", true, {"download"}, {"", "c2"}, 1}),
    ombriva_test::named_cases(&ReuseCase::what));

// Warm-up pages that the lookup did not get are asked for again, with their lines, as the window does.
TEST_F(FeedPaging, AWarmupThatFailedInTheLookupIsAskedForAgain)
{
    mock.pages[""] = page_body(json::array({feed_entry("Ann", "v1")}), "no_more");
    mock.warmup_cut = true;
    mock.start();
    std::vector<std::vector<std::string>> lines;
    for (const bool reuse : {false, true}) {
        SCOPED_TRACE(reuse);
        recorder.lines.clear();
        mock.server.clear_requests();
        feedgrab::WalkHooks hooks = recorder.hooks();
        hooks.reuse_lookup_reply = reuse;
        service = std::make_unique<FeedService>(mock.config(), std::move(hooks));
        service->set_profile("3xprofile000001", "web_did");
        service->analysis(false);
        service->pcursor = "";
        service->analysis(true);
        EXPECT_EQ(mock.server.requests_to("/brilliant").size(), 2U);
        EXPECT_EQ(mock.requested_cursors().size(), reuse ? 1U : 2U);
        // libcurl's lines count the bytes each reply still owed.
        std::vector<std::string> shown;
        for (const std::string &line : recorder.lines)
            shown.push_back(std::regex_replace(line, std::regex("[0-9]+"), "N"));
        lines.push_back(shown);
    }
    ASSERT_EQ(lines[0].size(), 5U) << testing::PrintToString(lines[0]);
    EXPECT_THAT(lines[0][0], HasSubstr("transfer closed"));
    EXPECT_EQ(lines[0][4], "All Downloads Completed");
    EXPECT_EQ(lines[1], lines[0]);
}

namespace {

// A walk's waits between requests, recorded with how many requests had arrived when each began.
struct WaitRecorder {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> gaps;
    std::vector<std::size_t> requests_before;
};

// A gap of zero expects no waits at all: the hook is then not called, rather than called with 0
// ms.
struct GapCase {
    std::string name;
    std::chrono::milliseconds gap;
    std::size_t waits; // a lookup and a download of three pages: 3 + 5 requests
};

class PacedWalk : public FeedPaging, public testing::WithParamInterface<GapCase> {};

} // namespace

TEST_P(PacedWalk, WaitsTheGapBeforeEveryRequestButTheFirst)
{
    const GapCase &c = GetParam();
    mock.pages[""] = page_body(json::array({feed_entry("Ann", "v1")}), "c2");
    mock.pages["c2"] = page_body(json::array({feed_entry("Ann", "v2")}), "c3");
    mock.pages["c3"] = page_body(json::array({feed_entry("Ann", "v3")}), "no_more");
    start();
    WaitRecorder waits;
    service->hooks().options.request_gap = c.gap;
    service->hooks().sinks.wait_before_request = [&](std::chrono::milliseconds gap) {
        const std::lock_guard lock(waits.mutex);
        waits.gaps.push_back(gap);
        waits.requests_before.push_back(mock.server.requests().size());
        return true;
    };
    service->set_profile("3xprofile000001", "d");
    // What the command line does for a profile: a lookup, then the download.
    EXPECT_EQ(service->analysis(false).end, feedgrab::RunOutcome::End::Completed);
    service->pcursor = "";
    const feedgrab::RunOutcome download = service->analysis(true);

    EXPECT_EQ(download.end, feedgrab::RunOutcome::End::Completed);
    EXPECT_THAT(recorder.pages, ElementsAre(1, 2, 3));
    ASSERT_EQ(mock.server.requests().size(), 8u);
    EXPECT_EQ(waits.gaps, std::vector<std::chrono::milliseconds>(c.waits, c.gap));
    // Each wait comes between two requests, one before each but the first.
    std::vector<std::size_t> between;
    for (std::size_t i = 1; i <= c.waits; ++i)
        between.push_back(i);
    EXPECT_EQ(waits.requests_before, between);
}

INSTANTIATE_TEST_SUITE_P(Gaps, PacedWalk,
                         testing::Values(GapCase{"no gap", 0ms, 0}, GapCase{"a gap of 2.5 s", 2500ms, 7},
                                         GapCase{"a gap of an hour", 3600s, 7}),
                         ombriva_test::named_cases(&GapCase::name));

TEST_F(FeedPaging, AStopDuringTheWaitBetweenRequestsEndsTheRunAtOnce)
{
    mock.pages[""] = page_body(json::array({feed_entry("Ann")}), "c2");
    start();
    const std::shared_ptr<feedgrab::StopSource> stop = run_stop();
    std::atomic<bool> waiting{false};
    service->hooks().stop = stop;
    service->hooks().options.request_gap = 3600s;
    // The walk's own wait, told when it begins.
    service->hooks().sinks.wait_before_request = [&](std::chrono::milliseconds gap) {
        waiting = true;
        return stop->wait(gap);
    };
    feedgrab::RunOutcome outcome;
    std::thread worker([&] { outcome = service->analysis(true); });
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!waiting && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(5ms);
    stop->request(feedgrab::StopWhy::User);
    worker.join();
    ASSERT_TRUE(waiting);

    EXPECT_EQ(outcome.end, feedgrab::RunOutcome::End::Stopped);
    // The first warm-up page went; nothing after the wait did.
    EXPECT_EQ(mock.server.requests().size(), 1u);
    EXPECT_THAT(recorder.lines, testing::Not(testing::Contains("Download Fail")));
}

TEST(WaitUnlessStopped, EndsAtOnceOnAReadableDescriptorOrAStopAndOtherwiseWaitsItAll)
{
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    // True means that the whole time passed, false that something cut it short. The pipe is still
    // empty here, so its read end is not readable.
    EXPECT_TRUE(feedgrab::wait_unless_stopped(1ms, ends[0], [] { return true; }));
    // The callback says whether to keep going; false ends the wait at once, long before the hour.
    EXPECT_FALSE(feedgrab::wait_unless_stopped(3600s, ends[0], [] { return false; }));
    ASSERT_EQ(write(ends[1], "s", 1), 1);
    // The byte in the pipe makes the read end readable, which alone ends the wait although the
    // callback says to go on. The byte must stay unread, as the next wait depends on it too; that
    // one also shows that an empty callback is allowed.
    EXPECT_FALSE(feedgrab::wait_unless_stopped(3600s, ends[0], [] { return true; }));
    EXPECT_FALSE(feedgrab::wait_unless_stopped(3600s, ends[0], {}));
    close(ends[0]);
    close(ends[1]);
}

TEST_F(FeedPaging, TheRateLimitOfTheVideosDoesNotHoldUpThePages)
{
    mock.pages[""] = page_body(json::array({feed_entry("Ann")}), "no_more");
    // Larger than any burst of the limit below.
    mock.warmup_body = std::string(std::size_t{256} * 1024, 'p');
    mock.start();
    feedgrab::ServiceConfig config = mock.config();
    // A byte a second by a clock that stands still: a page under it would never arrive.
    const auto frozen = std::chrono::steady_clock::now();
    const auto limit = std::make_shared<http::RateLimit>(1, [frozen] { return frozen; });
    config.client_options.rate_limit = limit;
    service = std::make_unique<FeedService>(std::move(config), recorder.hooks());
    std::shared_ptr<http::RateLimit> handed_on;
    service->hooks().pages.handle_page = [&](const json &, feedgrab::DownloadRun &run) {
        handed_on = run.client_options.rate_limit;
    };

    EXPECT_EQ(service->analysis(true).end, feedgrab::RunOutcome::End::Completed);
    // The videos keep it.
    EXPECT_EQ(handed_on, limit);
}
