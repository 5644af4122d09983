/*
 * Fetches the videos of a feed page one after another and keeps the tallies. download_page numbers
 * the entries and gives each to download_photoUrl, which reads its fields, picks the author's
 * folder, may skip a video already there, and has save_video stream the rest to disk. Problems
 * travel as texts, an empty one meaning success; a failed entry is logged and counted, and the
 * walk goes on to the next. Numbers, tallies and the HTTP client sit in the DownloadRun and so
 * carry over between pages.
 */
#include "page_download.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace feedgrab {

namespace fs = std::filesystem;

namespace {

void log_line(const DownloadRun &run, const std::string &line)
{
    if (run.log)
        run.log(line);
}

bool still_running(const DownloadRun &run)
{
    return run.status_download == nullptr || run.status_download->load();
}

// nullptr means that the member is absent; a member that is there but null gives a pointer to a
// JSON null, and read_feed_entry tells the two apart.
const nlohmann::json *member(const nlohmann::json &object, const char *name)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

bool fetchable(const std::string &url)
{
    const auto colon = url.find(':');
    if (colon == std::string::npos || url.compare(colon, 3, "://") != 0)
        return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme == "http" || scheme == "https";
}

} // namespace

// Returns what is wrong, or "" when all fields are filled; after a failure some of them may
// already be set. The name stays JSON because null is accepted here and left to the choice of
// folder.
std::string read_feed_entry(const nlohmann::json &feed, FeedEntry &fields)
{
    const nlohmann::json *author = member(feed, "author");
    if (author == nullptr)
        return "the entry has no author";
    if (author->is_null())
        return "the author is null";
    const nlohmann::json *name = member(*author, "name");
    if (name == nullptr)
        return "the author has no name";
    if (!name->is_string() && !name->is_null())
        return "the author's name is not text";
    fields.author_name = *name;

    const nlohmann::json *photo = member(feed, "photo");
    if (photo == nullptr)
        return "the entry has no photo";
    // All five members are checked first, so the at() calls below cannot throw. The two counts may
    // be of any JSON type.
    for (const char *key : {"caption", "photoUrl", "id", "likeCount", "viewCount"})
        if (member(*photo, key) == nullptr)
            return std::string("the photo has no ") + key;
    const auto text = [&](const char *key, std::string &out) {
        const nlohmann::json &value = photo->at(key);
        if (!value.is_string())
            return std::string("the photo's ") + key + " is not text";
        out = value.get<std::string>();
        return std::string();
    };
    for (auto [key, out] :
         {std::pair{"caption", &fields.caption}, std::pair{"photoUrl", &fields.photo_url}, std::pair{"id", &fields.id}})
        if (std::string wrong = text(key, *out); !wrong.empty())
            return wrong;
    fields.like_count = photo->at("likeCount");
    fields.view_count = photo->at("viewCount");
    return {};
}

// The video is written under the name plus ".part" and renamed at the end, so the final name never
// shows a half-written file from this run. saved_video_with_id looks for names ending in ".mp4"
// and therefore passes over the leftovers.
std::string save_video(const fs::path &folder, const std::string &file_name, const VideoSource &source)
{
    const fs::path target = (folder / utf8_path(file_name)).lexically_normal();
    if (!directly_inside(folder, target))
        return "the file name " + file_name + " leaves its folder";
    fs::path part = target;
    part += ".part";

    std::error_code error;
    // Both answers must be taken before create_directories runs, since tidy_up removes just the
    // folders that were not there before. Removing a folder that holds other files fails, and that
    // error is ignored.
    const bool parent_existed = fs::is_directory(folder.parent_path(), error);
    const bool folder_existed = fs::is_directory(folder, error);
    // An empty folder that only this video made goes again when the video fails.
    const auto tidy_up = [&] {
        std::error_code ignored;
        fs::remove(part, ignored);
        if (!folder_existed)
            fs::remove(folder, ignored);
        if (!parent_existed)
            fs::remove(folder.parent_path(), ignored);
    };

    if (!folder_existed) {
        fs::create_directories(folder, error);
        if (error)
            return "could not make the folder " + utf8_text(folder) + ": " + error.message();
    }

    QFile file(part);
    // A .part file left by an earlier fetch of this entry is overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const std::string why = "could not write " + utf8_text(part) + ": " + file.errorString().toStdString();
        tidy_up();
        return why;
    }
    std::string write_error;
    const http::BodySink sink = [&](std::string_view chunk) {
        if (file.write(chunk.data(), static_cast<qint64>(chunk.size())) == static_cast<qint64>(chunk.size()))
            return true;
        write_error = "could not write " + utf8_text(part) + ": " + file.errorString().toStdString();
        return false;
    };
    std::string failure = source(sink);
    // Flushing here brings out a write error, such as a full disk, while it can still be reported.
    // The file is then closed before the rename or removal, which Windows may refuse for an open
    // file.
    if (write_error.empty() && !file.flush())
        write_error = "could not write " + utf8_text(part) + ": " + file.errorString().toStdString();
    file.close();
    if (!write_error.empty())
        failure = write_error; // the fetch's own text only says that the sink refused
    if (failure.empty()) {
        // Both names lie in the same folder, and a file already at the target is replaced.
        fs::rename(part, target, error);
        if (error)
            failure = "could not save " + utf8_text(target) + ": " + error.message();
    }
    if (!failure.empty())
        tidy_up();
    return failure;
}

std::optional<std::string> saved_video_with_id(const fs::path &folder, const std::string &id, PathRules rules)
{
    const std::string cleaned = clean_video_id(id, rules);
    // An empty ID would make the tail "_.mp4", which fits any video saved without an ID.
    if (cleaned.empty())
        return std::nullopt;
    const std::string tail = "_" + cleaned + ".mp4";
    std::error_code error;
    // Matches on the ID alone, since an entry's number can differ from run to run: "abc" finds
    // "007_cat_abc.mp4". A folder that does not exist sets error, so the loop is not entered and
    // nothing is found.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = utf8_text(it->path().filename());
        if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
            it->is_regular_file(error))
            return name;
    }
    return std::nullopt;
}

// Each way out adds one to exactly one of failed, skipped and saved.
void download_photoUrl(const nlohmann::json &feed, int num, DownloadRun &run)
{
    const auto fail = [&](const std::string &why) {
        ++run.failed;
        log_line(run, "Error:" + why + failure_hint);
    };

    FeedEntry fields;
    if (std::string wrong = read_feed_entry(feed, fields); !wrong.empty())
        return fail(wrong);
    const std::optional<fs::path> folder = video_folder(run.working_dir, fields.author_name, run.rules);
    if (!folder)
        return fail("the author's folder would lie outside Downloads");
    if (run.skip_existing) {
        if (const std::optional<std::string> saved = saved_video_with_id(*folder, fields.id, run.rules)) {
            ++run.skipped;
            log_line(run,
                     three_digit_number(num) + clean_caption(fields.caption) + " skipped, already saved as " + *saved);
            return;
        }
    }

    log_line(run, three_digit_number(num) + clean_caption(fields.caption) + " " + count_text(fields.view_count) +
                      "views " + count_text(fields.like_count) + "people like");

    const std::string file_name = video_file_name(num, fields.caption, fields.id, run.rules);
    if (!fetchable(fields.photo_url))
        return fail("the video address " + fields.photo_url + " is not http or https");

    // Made for the first video that is really fetched and then kept for the whole run, so a run
    // that skips everything creates none.
    if (!run.video_client)
        run.video_client = std::make_shared<http::Client>(run.client_options);
    http::Client &client = *run.video_client;
    http::Request request{.url = fields.photo_url, .limits = run.video_limits};
    if (run.video_progress)
        request.progress = [&run, num](std::int64_t received, std::int64_t total) {
            return run.video_progress(run, num, received, total);
        };
    const std::string failure = save_video(*folder, file_name, [&](const http::BodySink &sink) -> std::string {
        const http::Response response = client.perform(request, sink);
        if (!response.ok())
            return response.error;
        // By now the body of an error page has already gone into the .part file; returning a text
        // makes save_video delete it.
        if (response.status < 200 || response.status > 299)
            return "HTTP status " + std::to_string(response.status);
        return {};
    });
    if (!failure.empty())
        return fail(failure);
    ++run.saved;
    log_line(run, "Download Completed");
}

void download_page(const nlohmann::json &feeds, DownloadRun &run)
{
    log_line(run, "Start downloading" + std::to_string(run.page_number) + "Page data");
    if (!feeds.is_array())
        return;
    for (const nlohmann::json &feed : feeds) {
        // Counted before the stop check, so the count of a stopped run includes the entry it did
        // not start. The flag is read between entries, not during a video.
        ++run.entry_count;
        if (!still_running(run)) {
            log_line(run, "Download Stop");
            return;
        }
        download_photoUrl(feed, run.entry_count, run);
    }
}

} // namespace feedgrab
