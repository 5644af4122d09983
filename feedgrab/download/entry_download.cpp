#include "entry_download.h"

#include "download_archive.h"
#include "feed_reply.h"
#include "file_naming.h"
#include "kept_part.h"
#include "line_event.h"
#include "part_file.h"
#include "video_fetch.h"
#include "video_file.h"
#include "video_path.h"

#include "bounded_json.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <system_error>

namespace feedgrab {

namespace fs = std::filesystem;

namespace {

void log_line(const RunLog &log, const std::string &line, LineKind kind)
{
    if (log)
        log(line, kind);
}

void log_line(const EntryContext &context, const std::string &line, LineKind kind, const LineEvent &event)
{
    if (context.events)
        context.events(line, kind, event);
    else
        log_line(context.log, line, kind);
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

// The entry as the service wrote it, or written out again, and a line end, into a temporary file of its
// own beside the video, to be put in place after it.
std::string write_info(PartFile &info, const fs::path &folder, const std::string &video_name, std::string_view text,
                       const nlohmann::json &feed)
{
    const std::string written = text.empty() ? jsonread::to_text(feed) : std::string(text);
    std::string why = info.open(folder, info_file_name(video_name));
    if (why.empty())
        why = info.write(written);
    if (why.empty())
        why = info.write("\n");
    return why;
}

} // namespace

EntrySettings entry_settings(const DownloadRun &run)
{
    return EntrySettings{
        .options = run.options,
        .rules = run.rules,
        .limits = run.video_limits,
        .client_options = run.client_options,
    };
}

EntryContext entry_context(const EntrySettings &settings, http::Client *client, RunLog log)
{
    EntryContext context;
    context.options = settings.options.get();
    context.rules = settings.rules;
    context.limits = settings.limits;
    context.client = client;
    context.cancel_descriptor = settings.client_options.cancel_descriptor;
    context.log = std::move(log);
    return context;
}

bool still_running(const DownloadRun &run)
{
    return !run.stopped && !(run.stop && run.stop->requested());
}

std::string page_line(int page_number)
{
    return "Start downloading" + std::to_string(page_number) + "Page data";
}

bool end_entry(const RunSinks &sinks, int num, EntryResult result, std::uint64_t fetch,
               const std::optional<EntryCounts> &counts, const HookFailed &hook_failed)
{
    if (sinks.entry_ended) {
        if (!hook_failed) {
            sinks.entry_ended(EntryEnded{num, result, fetch});
        } else {
            std::string why;
            try {
                sinks.entry_ended(EntryEnded{num, result, fetch});
            } catch (const std::exception &error) {
                why = error.what();
            } catch (...) {
                why = "an unknown error";
            }
            if (!why.empty())
                result = hook_failed(why);
        }
    }
    if (!counts)
        return false;
    switch (result) {
    case EntryResult::Saved:
        ++counts->saved;
        break;
    case EntryResult::Skipped:
        ++counts->skipped;
        break;
    case EntryResult::Failed:
    case EntryResult::DiskFull:
        ++counts->failed;
        break;
    case EntryResult::Stopped:
        return true;
    }
    return false;
}

std::string info_file_name(const std::string &video_name)
{
    return video_name + ".json";
}

std::string_view entry_text(const std::vector<std::string> &texts, std::size_t i, std::size_t entries)
{
    return texts.size() == entries && i < texts.size() ? std::string_view(texts[i]) : std::string_view();
}

std::optional<std::string> known_video_id(const nlohmann::json &feed, const DownloadOptions &options, PathRules rules)
{
    FeedEntry fields;
    if (!read_feed_entry(feed, fields).empty())
        return std::nullopt;
    std::string id = clean_video_id(fields.id, rules);
    if (id.empty())
        return std::nullopt;
    if (options.archive && options.archive->contains(id))
        return id;
    if (const std::optional<fs::path> folder = video_folder(options.working_dir, fields.author_name, rules))
        if (saved_video_with_id(*folder, fields.id, rules))
            return id;
    return std::nullopt;
}

std::optional<fs::path> entry_folder(const nlohmann::json &feed, const fs::path &working_dir, PathRules rules)
{
    FeedEntry fields;
    if (!read_feed_entry(feed, fields).empty())
        return std::nullopt;
    return video_folder(working_dir, fields.author_name, rules);
}

std::optional<std::string> saved_video_with_id(const fs::path &folder, const std::string &id, PathRules rules)
{
    const std::string cleaned = clean_video_id(id, rules);
    if (cleaned.empty())
        return std::nullopt;
    const std::string tail = "_" + cleaned + ".mp4";
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = utf8_text(it->path().filename());
        // An empty file is never a whole video.
        std::error_code unreadable;
        if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
            it->is_regular_file(unreadable) && it->file_size(unreadable) > 0 && !unreadable)
            return name;
    }
    return std::nullopt;
}

EntryResult download_entry(const nlohmann::json &feed, int num, std::string_view text, const EntryContext &context)
{
    const DownloadOptions &options = *context.options;
    FeedEntry fields;
    const auto fail = [&](const std::string &why) {
        log_line(context, "Error:" + why + FAILURE_HINT, LineKind::Warning, failed_event(num, fields.id, why));
        return EntryResult::Failed;
    };

    if (std::string wrong = read_feed_entry(feed, fields); !wrong.empty())
        return fail(wrong);
    const std::optional<fs::path> folder = video_folder(options.working_dir, fields.author_name, context.rules);
    if (!folder)
        return fail("the author's folder would lie outside Downloads");
    // A video found saved needs no part any more, whoever saved it.
    const auto drop_part = [&] { drop_kept_part(*folder, clean_video_id(fields.id, context.rules)); };
    if (options.skip_existing) {
        if (const std::optional<std::string> saved = saved_video_with_id(*folder, fields.id, context.rules)) {
            drop_part();
            log_line(context,
                     three_digit_number(num) + clean_caption(fields.caption) + " skipped, already saved as " + *saved,
                     LineKind::Step, skipped_event(num, fields.id, SKIPPED_EXISTS, *folder / utf8_path(*saved)));
            return EntryResult::Skipped;
        }
    }
    const std::string archived_id = options.archive ? clean_video_id(fields.id, context.rules) : std::string();
    if (!archived_id.empty() && options.archive->contains(archived_id)) {
        drop_part();
        log_line(context, three_digit_number(num) + clean_caption(fields.caption) + " skipped, already in the archive",
                 LineKind::Step, skipped_event(num, fields.id, SKIPPED_ARCHIVE, options.archive->path()));
        return EntryResult::Skipped;
    }

    log_line(context,
             three_digit_number(num) + clean_caption(fields.caption) + " " + count_text(fields.view_count) + "views " +
                 count_text(fields.like_count) + "people like",
             LineKind::Step, entry_event(num, fields.id, fields.caption, *folder));
    if (!fields.unusable.empty())
        return fail(fields.unusable);

    const std::string file_name = video_file_name(num, fields.caption, fields.id, context.rules);
    if (!fetchable(fields.photo_url))
        return fail("the video address " + fields.photo_url + " is not http or https");

    const VideoFetch fetch{
        .client = context.client,
        .url = fields.photo_url,
        .limits = context.limits,
        .policy = &options.retry,
        .cancel_descriptor = context.cancel_descriptor,
        .progress = context.progress,
        .retrying =
            [&](const std::string &line, const LineEvent &event) {
                log_line(context, line, LineKind::Retry, with_entry(event, num, fields.id));
            },
        .label = three_digit_number(num),
        .share_pieces = context.share_pieces,
    };
    if (context.folders != nullptr)
        context.folders->prepare(*folder);
    PartFile info;
    std::string info_failure;
    const ResumableFiller fill = [&](PartFile &part, const Resumption &resumption) {
        VideoFetch resumed = fetch;
        resumed.kept = resumption.start;
        resumed.version_seen = resumption.version_seen;
        resumed.whole_grew = resumption.whole_grew;
        TransferResult fetched = fetch_video(resumed, part);
        // An entry that is no longer the run's (dropped, or a stop came) is no failure: its video is not saved.
        if (fetched.done() && context.claimed && !context.claimed())
            return TransferResult::stopped();
        // Written whole before the video goes in place, so that its own placement follows at once.
        if (fetched.done() && options.write_info)
            info_failure = write_info(info, *folder, file_name, text, feed);
        return fetched;
    };
    const std::string cleaned_id = clean_video_id(fields.id, context.rules);
    if (!options.resume)
        drop_kept_part(*folder, cleaned_id);
    const auto no_room = [&](const std::string &why, int error) {
        if (context.disk_full)
            context.disk_full(*folder, error);
        else
            fail(why);
        return EntryResult::DiskFull;
    };
    const TransferResult saved =
        save_resumable_video(*folder, file_name, options.resume ? cleaned_id : std::string(), fill);
    switch (saved.end) {
    case TransferEnd::Cancelled:
        return EntryResult::Stopped;
    case TransferEnd::DiskFull:
        return no_room(saved.reason, saved.room_error);
    case TransferEnd::Failed:
        return fail(saved.reason);
    case TransferEnd::Done:
        break;
    }
    // The info only after its video: a kill between the two leaves no info without its video.
    if (options.write_info) {
        if (info_failure.empty())
            info_failure = info.put_in_place();
        if (!info_failure.empty()) {
            // An older info of that name describes another version of the video.
            const fs::path older = *folder / info_file_name(file_name);
            std::error_code ignored;
            if (!fs::is_directory(fs::symlink_status(older, ignored)))
                fs::remove(older, ignored);
            if (info.room_error() != 0)
                return no_room(info_failure, info.room_error());
            return fail(info_failure);
        }
    }
    if (!archived_id.empty())
        if (const std::string why = options.archive->record(archived_id); !why.empty())
            return fail("the video is saved, but the archive " + utf8_text(options.archive->path()) +
                        " could not record it: " + why);
    const fs::path in_place = *folder / utf8_path(file_name);
    std::error_code unknown;
    const std::uintmax_t bytes = fs::file_size(in_place, unknown);
    log_line(context, "Download Completed", LineKind::Step,
             saved_event(num, fields.id, in_place, unknown ? -1 : static_cast<std::int64_t>(bytes)));
    return EntryResult::Saved;
}

void download_photoUrl(const nlohmann::json &feed, int num, DownloadRun &run, std::string_view text)
{
    if (!run.video_client)
        run.video_client = std::make_shared<http::Client>(run.client_options);
    StopSource::Transfer transfer(run.stop.get());
    EntryContext context = entry_context(entry_settings(run), run.video_client.get(), run.log);
    context.folders = run.folders.get();
    context.progress = [&](std::int64_t received, std::int64_t total) {
        if (!transfer.go_on())
            return false;
        if (run.sinks.video_progress)
            run.sinks.video_progress(VideoProgress{num, received, total, static_cast<std::uint64_t>(num)});
        return true;
    };
    const EntryResult result = download_entry(feed, num, text, context);
    if (end_entry(run.sinks, num, result, num, EntryCounts{run.saved, run.skipped, run.failed}))
        run.stopped = true;
}

void download_page(const nlohmann::json &feeds, DownloadRun &run)
{
    log_line(run.log, page_line(run.page_number), LineKind::Step);
    if (!feeds.is_array())
        return;
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        ++run.entry_count;
        if (!still_running(run)) {
            log_line(run.log, "Download Stop", LineKind::Step);
            return;
        }
        download_photoUrl(feeds[i], run.entry_count, run, entry_text(run.entry_texts, i, feeds.size()));
        if (run.stopped) {
            log_line(run.log, "Download Stop", LineKind::Step);
            return;
        }
    }
}

} // namespace feedgrab
