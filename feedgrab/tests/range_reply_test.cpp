// The one judge of a reply to a request for bytes of a video: a table of heads and of ended transfers,
// each with what it means for the file.

#include "feedgrab/download/range_reply.h"

#include "case_names.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using feedgrab::RangeAsked;
using feedgrab::ReplyMeaning;
using feedgrab::ReplyVerdict;
using feedgrab::ReplyVersion;
using namespace std::chrono_literals;

namespace {

// The Content-Range strings below spell this size out as "/4096" and the Content-Length heads as
// "4096", so a change here has to be carried into each of them.
constexpr std::int64_t SIZE = 4096;
// The version that a request for a part is held to. A reply's ETag and size are compared with
// these, so "v2" or a total of 8192 in a range reads as a changed video.
const ReplyVersion VIDEO{R"("v1")", "Thu, 01 Jan 2026 10:00:00 GMT", SIZE};
// The whole video, the rest from byte 1024, and a piece of it.
const RangeAsked WHOLE{};
// Without an end the request runs to the last byte, so its full answer is "bytes 1024-4095/4096",
// 3072 bytes.
const RangeAsked REST{.first = 1024, .of = VIDEO};
// The end is exclusive while a Content-Range names its last byte: 1024 to 2048 here is answered by
// "bytes 1024-2047/4096", which is 1024 bytes.
const RangeAsked PIECE{.first = 1024, .end = 2048, .of = VIDEO};

// The head has the ETag of VIDEO but no Last-Modified. Each case that takes such a range therefore
// also shows that a date left out is no sign of a change.
std::vector<http::Header> range_headers(const std::string &content_range)
{
    return {{"ETag", VIDEO.etag}, {"Content-Range", content_range}};
}

// The cases name their fields, so a field left out is expected at its default: no cut, no
// Retry-After, offset 0. Designated initializers must keep the order of declaration, which also
// fixes where a new field can go.
struct Judged {
    std::string what;
    RangeAsked asked;
    // The reply's head; the response of its ended transfer, when the case judges one.
    http::ReplyHead head;
    // Its presence picks the function under test: with a response the case goes through judge_end,
    // without one through judge_head alone.
    std::optional<http::Response> ended;
    // When false, judge_end gets no earlier verdict and has to judge the head from the response's
    // own status and headers. Such cases leave the field head unset, since it is not read for
    // them.
    bool body_began = true; // else the head is the response's alone
    // Bytes of this one transfer, not the place reached in the video. For REST, 1000 bytes brought
    // from byte 1024 are reported as "2024 of 4096".
    std::int64_t brought = 0;
    ReplyMeaning meaning = ReplyMeaning::Failed;
    // Compared as a prefix, so a long reason may be given by its opening words. An empty one
    // matches whatever the verdict says and so checks nothing.
    std::string why; // the start of it
    bool cut = false;
    std::int64_t at = 0;
    // 0 stands for a size that is not known: the gzip reply to the whole video has a
    // Content-Length of 999, which counts encoded bytes, and its case expects 0 here.
    std::int64_t size = 0;
    std::optional<std::chrono::seconds> retry_after;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name instead
// of dumping the bytes of the struct.
void PrintTo(const Judged &c, std::ostream *out)
{
    *out << c.what;
}

class ReplyJudge : public testing::TestWithParam<Judged> {};

TEST_P(ReplyJudge, SaysWhatTheReplyMeansForTheFile)
{
    const Judged &c = GetParam();
    // An ended transfer is judged in the two steps of a real one: the verdict on its head is made
    // first and handed to judge_end together with the count of bytes brought.
    const ReplyVerdict verdict =
        c.ended
            ? feedgrab::judge_end(*c.ended,
                                  c.body_began ? std::optional(feedgrab::judge_head(c.head, c.asked)) : std::nullopt,
                                  c.asked, c.brought)
            : feedgrab::judge_head(c.head, c.asked);
    EXPECT_EQ(verdict.meaning, c.meaning);
    // The whole reason is printed on failure, because a failed starts_with would show no more than
    // "false".
    EXPECT_TRUE(verdict.why.starts_with(c.why)) << verdict.why;
    EXPECT_EQ(verdict.cut, c.cut);
    EXPECT_EQ(verdict.retry_after, c.retry_after);
    // Offset and size are compared just for the two meanings that let bytes into the file. In the
    // other cases the fields at and size are not checked, so their defaults there promise nothing.
    if (c.meaning == ReplyMeaning::Take || c.meaning == ReplyMeaning::FromStart) {
        EXPECT_EQ(verdict.at, c.at);
        EXPECT_EQ(verdict.size, c.size);
    }
}

// The status comes first here although error stands before it in the struct. The last two
// arguments default to a transfer that ended without an error of its own.
http::Response response(long status, std::vector<http::Header> headers, std::string error = {}, bool transient = false)
{
    return {.error = std::move(error), .status = status, .headers = std::move(headers), .transient = transient};
}

// The full answer to REST: its last byte is SIZE - 1, as Content-Range counts inclusively.
const http::ReplyHead REST_RANGE{206, range_headers("bytes 1024-4095/4096")};
const http::ReplyHead PIECE_RANGE{206, range_headers("bytes 1024-2047/4096")};

// The same sign can mean different things by what was asked. A 416 to a range is Refused, to the
// whole video Failed. Too few bytes are Transient and a cut, as 512 of 1024, while too many, as
// 5000 of 4096, are Refused and no cut. A refusal read from the head also outranks the transfer's
// own error, as the gzip case with its unencoding error shows.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyJudge,
    testing::Values(
        Judged{.what = "the whole video",
               .asked = WHOLE,
               .head = {200, {{"Content-Length", "4096"}}},
               .meaning = ReplyMeaning::FromStart,
               .size = SIZE},
        Judged{.what = "the whole video to a range",
               .asked = REST,
               .head = {200, {{"Content-Length", "4096"}}},
               .meaning = ReplyMeaning::FromStart,
               .size = SIZE},
        Judged{.what = "the whole video encoded, of no known size",
               .asked = WHOLE,
               .head = {200, {{"Content-Length", "999"}, {"Content-Encoding", "gzip"}}},
               .meaning = ReplyMeaning::FromStart},
        Judged{.what = "the range asked for",
               .asked = REST,
               .head = REST_RANGE,
               .meaning = ReplyMeaning::Take,
               .at = 1024,
               .size = SIZE},
        Judged{.what = "a range that leaves out the date",
               .asked = PIECE,
               .head = PIECE_RANGE,
               .meaning = ReplyMeaning::Take,
               .at = 1024,
               .size = SIZE},
        Judged{.what = "a range unasked",
               .asked = WHOLE,
               .head = {206, {{"Content-Range", "bytes 0-1023/4096"}}},
               .meaning = ReplyMeaning::Take,
               .size = SIZE},
        Judged{
            .what = "a range encoded",
            .asked = PIECE,
            .head = {206,
                     {{"ETag", VIDEO.etag}, {"Content-Range", "bytes 1024-2047/4096"}, {"Content-Encoding", "gzip"}}},
            .meaning = ReplyMeaning::Refused,
            .why = "the server sent the range encoded (Content-Encoding: gzip)"},
        Judged{.what = "a range from another byte",
               .asked = REST,
               .head = {206, range_headers("bytes 1031-4095/4096")},
               .meaning = ReplyMeaning::Refused,
               .why = "the server sent bytes 1031-4095/4096 for a request from byte 1024"},
        Judged{.what = "a range of another ETag",
               .asked = PIECE,
               .head = {206, {{"ETag", R"("v2")"}, {"Content-Range", "bytes 1024-2047/4096"}}},
               .meaning = ReplyMeaning::Refused,
               .why = R"(the video changed on the server (ETag "v1" became "v2"))"},
        Judged{.what = "a range of another size",
               .asked = PIECE,
               .head = {206, range_headers("bytes 1024-2047/8192")},
               .meaning = ReplyMeaning::Refused,
               .why = "the video changed on the server (4096 bytes became 8192)"},
        Judged{.what = "a 416 to a range",
               .asked = PIECE,
               .head = {416, {}},
               .meaning = ReplyMeaning::Refused,
               .why = "HTTP status 416"},
        Judged{.what = "a 416 to the whole video",
               .asked = WHOLE,
               .head = {416, {}},
               .meaning = ReplyMeaning::Failed,
               .why = "HTTP status 416"},
        Judged{.what = "a 503 that asks for a wait",
               .asked = PIECE,
               .head = {503, {{"Retry-After", "2"}}},
               .meaning = ReplyMeaning::Transient,
               .why = "HTTP status 503",
               .retry_after = 2s},
        Judged{.what = "a 404",
               .asked = REST,
               .head = {404, {}},
               .meaning = ReplyMeaning::Failed,
               .why = "HTTP status 404"},
        // Ended transfers.
        Judged{.what = "every byte of the piece",
               .asked = PIECE,
               .head = PIECE_RANGE,
               .ended = response(206, PIECE_RANGE.headers),
               .brought = 1024,
               .meaning = ReplyMeaning::Take,
               .at = 1024,
               .size = SIZE},
        Judged{.what = "a connection that never opened",
               .asked = PIECE,
               .ended = response(0, {}, "Couldn't connect to server", true),
               .body_began = false,
               .meaning = ReplyMeaning::Transient,
               .why = "Couldn't connect to server"},
        Judged{.what = "a connection cut after some bytes",
               .asked = REST,
               .head = REST_RANGE,
               .ended = response(206, REST_RANGE.headers, "transfer closed", true),
               .brought = 100,
               .meaning = ReplyMeaning::Transient,
               .why = "transfer closed",
               .cut = true},
        Judged{.what = "a piece that ended short",
               .asked = PIECE,
               .head = PIECE_RANGE,
               .ended = response(206, PIECE_RANGE.headers),
               .brought = 512,
               .meaning = ReplyMeaning::Transient,
               .why = "the piece ended after 512 of 1024 bytes",
               .cut = true},
        Judged{.what = "the rest that ended short",
               .asked = REST,
               .head = REST_RANGE,
               .ended = response(206, REST_RANGE.headers),
               .brought = 1000,
               .meaning = ReplyMeaning::Transient,
               .why = "the video ended after 2024 of 4096 bytes",
               .cut = true},
        Judged{.what = "more bytes than the video has",
               .asked = WHOLE,
               .head = {200, {{"Content-Length", "4096"}}},
               .ended = response(200, {{"Content-Length", "4096"}}),
               .brought = 5000,
               .meaning = ReplyMeaning::Refused,
               .why = "the video ended after 5000 of 4096 bytes"},
        Judged{.what = "no body",
               .asked = REST,
               .ended = response(206, REST_RANGE.headers),
               .body_began = false,
               .meaning = ReplyMeaning::Transient,
               .why = "the server sent no bytes of the video for a request from byte 1024"},
        // The transfer ends before any of its body is handed on: its head is judged all the same.
        Judged{.what = "a gzip label on bytes that do not unpack",
               .asked = PIECE,
               .ended = response(
                   206, {{"ETag", VIDEO.etag}, {"Content-Range", "bytes 1024-2047/4096"}, {"Content-Encoding", "gzip"}},
                   "Error while processing content unencoding"),
               .body_began = false,
               .meaning = ReplyMeaning::Refused,
               .why = "the server sent the range encoded"},
        Judged{.what = "a 416 without a body",
               .asked = REST,
               .ended = response(416, {}),
               .body_began = false,
               .meaning = ReplyMeaning::Refused,
               .why = "HTTP status 416"}),
    ombriva_test::named_cases(&Judged::what));

} // namespace
