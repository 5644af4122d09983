/*
 * Takes a feed entry from its JSON to a saved video, and walks the entries of a page one after the
 * other. EntryDownload::run keeps the steps in a fixed order: a step that returns an EntryResult
 * ends the entry there, and later steps use the folder, cleaned ID and file name that earlier ones
 * filled in. download_page checks the budget and the stop before each entry, then calls
 * download_photoUrl, which builds the context and passes the result to end_entry for the sinks and
 * counters. A stopped entry sets run.stopped, which ends the page.
 */
#include "entry_download.h"

#include "feedgrab/download/cover_file.h"
#include "feedgrab/download/download_archive.h"
#include "feedgrab/download/kept_part.h"
#include "feedgrab/download/line_event.h"
#include "feedgrab/download/part_file.h"
#include "feedgrab/download/video_fetch.h"
#include "feedgrab/download/video_file.h"
#include "feedgrab/download/video_names.h"
#include "feedgrab/entry_date.h"
#include "feedgrab/feed_reply.h"
#include "feedgrab/file_naming.h"
#include "feedgrab/video_path.h"

#include "jsonread/bounded_json.h"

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

// The events sink takes the place of the plain log, so a line goes to one of them and is not told
// twice.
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
Outcome write_info(PartFile &info, const fs::path &folder, const std::string &video_name, std::string_view text,
                   const nlohmann::json &feed)
{
    // The service's own text is preferred, as writing the parsed JSON out again may change its
    // spacing or the form of its numbers.
    const std::string written = text.empty() ? jsonread::to_text(feed) : std::string(text);
    Outcome step = info.open(folder, info_file_name(video_name));
    if (step.done())
        step = info.write(written);
    if (step.done())
        step = info.write("\n");
    return step;
}

} // namespace

EntrySettings entry_settings(const DownloadRun &run)
{
    return EntrySettings{
        .options = run.options,
        .rules = run.rules,
        .limits = run.video_limits,
        .client_options = run.client_options,
        .simulated = run.simulated,
    };
}

// The context borrows options and simulated as raw pointers, so their owner must outlive it.
// download_photoUrl passes temporary settings, which works because the run holds the same objects.
EntryContext entry_context(const EntrySettings &settings, http::Client *client, RunLog log)
{
    EntryContext context;
    context.options = settings.options.get();
    context.rules = settings.rules;
    context.limits = settings.limits;
    context.client = client;
    context.cancel_descriptor = settings.client_options.cancel_descriptor;
    context.log = std::move(log);
    context.simulated = settings.simulated.get();
    return context;
}

// Either source is enough: an entry that ended as stopped, or a stop asked for from outside. A run
// without a stop source can still end by the first.
bool stopping(const DownloadRun &run)
{
    return run.stopped || (run.stop && run.stop->requested());
}

bool budget_spent(const DownloadRun &run)
{
    return run.budget && run.budget->spent();
}

std::string page_line(int page_number)
{
    return "Start downloading" + std::to_string(page_number) + "Page data";
}

// An entry that cannot be read gives an empty ID, as does one whose ID cleans to nothing.
std::string entry_video_id(const nlohmann::json &feed, PathRules rules)
{
    FeedEntry fields;
    return read_feed_entry(feed, fields).empty() ? clean_video_id(fields.id, rules) : std::string();
}

// Tells the sink first and counts afterwards, because a failing hook may change the result that is
// counted. Returns true only for a Stopped entry with counts given; without counts the caller must
// look at the result itself.
bool end_entry(const RunSinks &sinks, int num, EntryResult result, std::uint64_t fetch, const std::string &video_id,
               const std::optional<EntryCounts> &counts, const HookFailed &hook_failed)
{
    if (sinks.entry_ended) {
        // Without a handler an exception from the sink goes on to the caller, and nothing is
        // counted.
        if (!hook_failed) {
            sinks.entry_ended(EntryEnded{num, result, fetch, video_id});
        } else {
            std::string why;
            try {
                sinks.entry_ended(EntryEnded{num, result, fetch, video_id});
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
    // counts is const, yet these increments reach the caller's own counters, because EntryCounts
    // refers to them. download_page relies on that when it compares run.saved before and after an
    // entry.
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
    // Texts are matched to entries by index, which holds only when there is one for each. With 20
    // entries and 19 texts every entry gets an empty view, and its info is written from the parsed
    // JSON instead of from another entry's text.
    return texts.size() == entries && i < texts.size() ? std::string_view(texts[i]) : std::string_view();
}

// The ID of an entry that the archive holds or whose video is in its folder; nothing when it is
// not saved or cannot be told. The archive is asked first, so a hit there spares the look into the
// folder.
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
    std::string why;
    if (const std::optional<fs::path> folder = entry_video_folder(fields, options, rules, why))
        if (saved_video_of(*folder, fields, options, rules))
            return id;
    return std::nullopt;
}

// The folder by the run's options, an output template included. The overload below goes by the
// working directory and the author's name alone.
std::optional<fs::path> entry_folder(const nlohmann::json &feed, const DownloadOptions &options, PathRules rules)
{
    FeedEntry fields;
    if (!read_feed_entry(feed, fields).empty())
        return std::nullopt;
    std::string why;
    return entry_video_folder(fields, options, rules, why);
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
    // The ID is matched as the end of the name: for "abc" the tail is "_abc.mp4", which
    // "001_cat_abc.mp4" ends with. A file named by the tail alone does not count, since something
    // must stand before it.
    const std::string tail = "_" + cleaned + ".mp4";
    std::error_code error;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop ends and no
    // video is found. The order of the files is unspecified, so any of several matches may be
    // returned.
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

namespace {

// The download of one entry, step by step: its fields read, a saved one skipped, its line logged, its
// video fetched and saved, then its info and its record in the archive, and how it ended logged.
class EntryDownload {
public:
    // Keeps references to feed and context and a view of text, so all three must outlive run().
    // context.options must not be null.
    EntryDownload(const nlohmann::json &feed, int num, std::string_view text, const EntryContext &context)
        : m_feed(feed), m_num(num), m_text(text), m_context(context), m_options(*context.options)
    {
    }

    EntryResult run()
    {
        if (const std::optional<EntryResult> unread = read())
            return *unread;
        if (const std::optional<EntryResult> skipped = skip_by_date())
            return *skipped;
        if (const std::optional<EntryResult> skipped = skip_saved())
            return *skipped;
        if (const std::optional<EntryResult> failed = announce())
            return *failed;
        // Nothing before this point writes to the disk in a simulated run, and what follows does.
        if (m_options.simulate)
            return would_save();
        if (const std::optional<EntryResult> unsaved = save())
            return *unsaved;
        if (const std::optional<EntryResult> failed = put_info())
            return *failed;
        put_cover();
        // Recorded last of all: an entry that failed or stopped earlier is not in the archive, so
        // a later run does not skip it on that account.
        if (const std::optional<EntryResult> failed = record())
            return *failed;
        return completed();
    }

private:
    // The entry's fields and its folder.
    std::optional<EntryResult> read();
    // An entry posted outside the days of date_after and date_before is left out.
    std::optional<EntryResult> skip_by_date();
    // skip_existing and the archive leave out an entry whose video is saved.
    std::optional<EntryResult> skip_saved();
    // The entry's line, then whether its video can be fetched.
    std::optional<EntryResult> announce();
    // The video fetched into its file and put in place, with its info written beside it when asked.
    std::optional<EntryResult> save();
    Outcome fill(PartFile &part, const Resumption &resumption);
    // The info goes in place only after its video.
    std::optional<EntryResult> put_info();
    // The cover beside the video when asked for: a cover that cannot be saved is a warning.
    void put_cover();
    std::optional<EntryResult> record();
    EntryResult completed();
    // A simulated run's end of an entry that a real one would fetch.
    EntryResult would_save() const;

    // Returns the result as well as logging it, so that a step can end the entry with "return
    // fail(why)".
    EntryResult fail(const std::string &why) const
    {
        log_line(m_context, "Error:" + why + FAILURE_HINT, LineKind::Warning, failed_event(m_num, m_fields.id, why));
        return EntryResult::Failed;
    }
    EntryResult no_room(const std::string &why, int error) const
    {
        // A disk_full callback takes over telling of the full disk, with the folder and the
        // system's error; the entry then logs no line of its own.
        if (m_context.disk_full)
            m_context.disk_full(*m_folder, error);
        else
            (void)fail(why); // its line: the entry still ends as DiskFull
        return EntryResult::DiskFull;
    }
    std::string number_and_caption() const { return three_digit_number(m_num) + clean_caption(m_fields.caption); }

    const nlohmann::json &m_feed;
    const int m_num;
    const std::string_view m_text;
    const EntryContext &m_context;
    const DownloadOptions &m_options;
    FeedEntry m_fields;
    // Set by read(), which ends the entry when there is none; the later steps use it unchecked.
    std::optional<fs::path> m_folder;
    std::string m_cleaned_id;
    std::string m_file_name;
    // A member and not a local, because fill() writes it before the video is in place and
    // put_info() places it after.
    PartFile m_info;
    // Carries the outcome of writing the info from fill() to put_info(), where it is judged.
    Outcome m_info_written;
    std::optional<std::chrono::system_clock::time_point> m_date; // of the files, when they take the entry's
};

std::optional<EntryResult> EntryDownload::read()
{
    if (std::string wrong = read_feed_entry(m_feed, m_fields); !wrong.empty())
        return fail(wrong);
    std::string why;
    m_folder = entry_video_folder(m_fields, m_options, m_context.rules, why);
    if (!m_folder)
        return fail(why);
    m_cleaned_id = clean_video_id(m_fields.id, m_context.rules);
    // With a timestamp that cannot be read m_date stays empty, and the files keep the time they
    // were written.
    if (m_options.file_dates)
        if (const std::optional<PostTime> posted = read_post_time(m_fields.timestamp))
            m_date = *posted;
    return std::nullopt;
}

std::optional<EntryResult> EntryDownload::skip_by_date()
{
    const std::optional<PostTime> posted = entry_time(m_feed);
    // Without a date the entry cannot be judged, so it is kept.
    if (!posted)
        return std::nullopt;
    const std::chrono::sys_days day = day_of(*posted);
    const auto skip = [&](const char *reason, const char *side, std::chrono::sys_days limit) {
        log_line(m_context,
                 number_and_caption() + " skipped, posted on " + day_text(day) + ", " + side + " " + day_text(limit),
                 LineKind::Step, date_skipped_event(m_num, m_fields.id, reason, day));
        return EntryResult::Skipped;
    };
    // Whole days are compared, and strictly, so both limits are kept: with date_after on the 10th,
    // an entry of the 10th stays whatever its hour and one of the 9th is skipped.
    if (m_options.date_after && day < *m_options.date_after)
        return skip(SKIPPED_DATE_AFTER, "before", *m_options.date_after);
    if (m_options.date_before && day > *m_options.date_before)
        return skip(SKIPPED_DATE_BEFORE, "after", *m_options.date_before);
    return std::nullopt;
}

std::optional<EntryResult> EntryDownload::skip_saved()
{
    // A simulated run has saved nothing, but would have saved these.
    const std::optional<std::string> simulated = m_context.simulated != nullptr && !m_cleaned_id.empty()
                                                     ? m_context.simulated->name_of(m_cleaned_id)
                                                     : std::nullopt;
    // The folder is looked at before the archive, so an entry found in both is logged with the
    // name of its file.
    if (m_options.skip_existing) {
        std::optional<std::string> saved = saved_video_of(*m_folder, m_fields, m_options, m_context.rules);
        // In a simulated run an ID met twice has no file to be found, so the name noted by
        // would_save() stands in for it.
        if (!saved)
            saved = simulated;
        if (saved) {
            // A video found saved needs no part any more, whoever saved it.
            if (!m_options.simulate)
                drop_kept_part(*m_folder, m_cleaned_id);
            log_line(m_context, number_and_caption() + " skipped, already saved as " + *saved, LineKind::Step,
                     skipped_event(m_num, m_fields.id, SKIPPED_EXISTS, *m_folder / utf8_path(*saved)));
            return EntryResult::Skipped;
        }
    }
    // An ID that would have been saved earlier in a simulated run counts as archived too, since a
    // real run would have recorded it by now.
    if (m_options.archive && !m_cleaned_id.empty() && (simulated || m_options.archive->contains(m_cleaned_id))) {
        // Dropping a part deletes a file, which a simulated run must not do.
        if (!m_options.simulate)
            drop_kept_part(*m_folder, m_cleaned_id);
        log_line(m_context, number_and_caption() + " skipped, already in the archive", LineKind::Step,
                 skipped_event(m_num, m_fields.id, SKIPPED_ARCHIVE, m_options.archive->path()));
        return EntryResult::Skipped;
    }
    return std::nullopt;
}

std::optional<EntryResult> EntryDownload::announce()
{
    // Logged before the checks below, so that an error line follows the line of the entry it
    // belongs to.
    log_line(m_context,
             number_and_caption() + " " + count_text(m_fields.view_count) + "views " + count_text(m_fields.like_count) +
                 "people like",
             LineKind::Step, entry_event(m_num, m_fields.id, m_fields.caption, *m_folder));
    if (!m_fields.unusable.empty())
        return fail(m_fields.unusable);
    std::string why;
    m_file_name = entry_file_name(m_fields, m_num, m_options, m_context.rules, why);
    if (m_file_name.empty())
        return fail(why);
    // The name is claimed before the fetch, so an entry that would overwrite another video of this
    // run fails without a transfer. What comes back is the ID of the video that holds the name.
    if (const std::optional<std::string> other =
            take_video_names(*m_folder / utf8_path(m_file_name), m_cleaned_id, m_options))
        return fail("the output template names this video " + utf8_text(*m_folder / utf8_path(m_file_name)) +
                    ", a name that video " + *other + " took earlier in the run: that one is not replaced");
    // Without the ID in its name, a file there may be another video, of an earlier run.
    if (m_options.output && !m_options.output->name_template().names_id()) {
        const fs::path path = *m_folder / utf8_path(m_file_name);
        std::error_code unknown;
        // symlink_status does not follow links, so a link whose target is gone still counts as a
        // file that is there.
        if (fs::exists(fs::symlink_status(path, unknown)))
            return fail(utf8_text(path) +
                        " is there already, and the output template names no {id} to tell whether it is this video: "
                        "it is not replaced");
    }
    if (!fetchable(m_fields.photo_url))
        return fail("the video address " + m_fields.photo_url + " is not http or https");
    return std::nullopt;
}

// Called back by save_resumable_video() with the part file to fill. Fetches the video, then
// prepares what must be ready before it is put in place; an outcome other than done keeps the
// video from being saved.
Outcome EntryDownload::fill(PartFile &part, const Resumption &resumption)
{
    const VideoFetch fetch{
        .client = m_context.client,
        .url = m_fields.photo_url,
        .limits = m_context.limits,
        .policy = &m_options.retry,
        .cancel_descriptor = m_context.cancel_descriptor,
        .progress = m_context.progress,
        .retrying =
            [this](const std::string &line, const LineEvent &event) {
                log_line(m_context, line, LineKind::Retry, with_entry(event, m_num, m_fields.id));
            },
        .label = three_digit_number(m_num),
        .kept = resumption.start,
        .version_seen = resumption.version_seen,
        .whole_grew = resumption.whole_grew,
        .share_pieces = m_context.share_pieces,
    };
    Outcome fetched = fetch_video(fetch, part);
    // An entry that is no longer the run's (dropped, or a stop came) is no failure: its video is not saved.
    if (fetched.done() && m_context.claimed && !m_context.claimed())
        return Outcome::stopped();
    // Set after the last byte is written, as each write would move the modification time on again.
    if (fetched.done() && m_date)
        fetched = part.set_modified(*m_date);
    // Written whole before the video goes in place, so that its own placement follows at once.
    if (fetched.done() && m_options.write_info) {
        // A failure here is kept in m_info_written and not returned, so the video is still put in
        // place and put_info() reports the info.
        m_info_written = write_info(m_info, *m_folder, m_file_name, m_text, m_feed);
        if (m_info_written.done() && m_date)
            m_info_written = m_info.set_modified(*m_date);
    }
    return fetched;
}

std::optional<EntryResult> EntryDownload::save()
{
    // Done just before the first write, so entries that were skipped or refused do not get this
    // far.
    if (m_context.folders != nullptr)
        m_context.folders->prepare(*m_folder, m_options.working_dir,
                                   m_options.output ? &m_options.output->name_template() : nullptr);
    // With resume off, a part that an earlier run kept for this ID is of no use and would stay
    // behind.
    if (!m_options.resume)
        drop_kept_part(*m_folder, m_cleaned_id);
    const Outcome saved =
        save_resumable_video(*m_folder, m_file_name, m_options.resume ? m_cleaned_id : std::string(),
                             [this](PartFile &part, const Resumption &resumption) { return fill(part, resumption); });
    // A cancelled save ends as Stopped without a line of its own; the two failures are told
    // through no_room() and fail().
    switch (saved.end()) {
    case Outcome::End::Cancelled:
        return EntryResult::Stopped;
    case Outcome::End::DiskFull:
        return no_room(saved.reason(), saved.error());
    case Outcome::End::Failed:
        return fail(saved.reason());
    case Outcome::End::Done:
        break;
    }
    return std::nullopt;
}

std::optional<EntryResult> EntryDownload::put_info()
{
    // A kill between the video and its info leaves no info without its video.
    if (!m_options.write_info)
        return std::nullopt;
    // The placing reports into the same variable, so the handling below covers both an info that
    // was not written and one that was not placed.
    if (m_info_written.done())
        m_info_written = m_info.put_in_place();
    if (m_info_written.done())
        return std::nullopt;
    // An older info of that name describes another version of the video.
    const fs::path older = *m_folder / info_file_name(m_file_name);
    std::error_code ignored;
    // A directory of that name is left alone. For a link, the link itself is removed and not what
    // it points to.
    if (!fs::is_directory(fs::symlink_status(older, ignored)))
        fs::remove(older, ignored);
    if (m_info_written.end() == Outcome::End::DiskFull)
        return no_room(m_info_written.reason(), m_info_written.error());
    // The entry ends as failed although its video is in place, and record() is not reached.
    return fail(m_info_written.reason());
}

void EntryDownload::put_cover()
{
    if (!m_options.write_cover)
        return;
    // why stays empty when the cover was saved and also when its transfer was cancelled, so
    // neither gives a warning. The entry goes on to be recorded in each case.
    std::string why;
    if (m_fields.cover_url.empty())
        why = "the entry has no coverUrl";
    else if (!fetchable(m_fields.cover_url))
        why = "the cover address " + m_fields.cover_url + " is not http or https";
    else if (const Outcome saved = save_cover(CoverFetch{.client = m_context.client,
                                                         .url = m_fields.cover_url,
                                                         .connect = m_context.limits.connect,
                                                         .date = m_date},
                                              *m_folder, cover_file_name(m_file_name));
             !saved.done() && saved.end() != Outcome::End::Cancelled)
        why = saved.reason();
    if (!why.empty())
        log_line(m_context, "Warning: no cover for " + three_digit_number(m_num) + ": " + why, LineKind::Retry,
                 cover_failed_event(m_num, m_fields.id, why));
}

std::optional<EntryResult> EntryDownload::record()
{
    // An entry without a usable ID cannot be recorded; it still ends as saved.
    if (!m_options.archive || m_cleaned_id.empty())
        return std::nullopt;
    if (const Outcome recorded = m_options.archive->record(m_cleaned_id); !recorded.done())
        return fail("the video is saved, but the archive " + utf8_text(m_options.archive->path()) +
                    " could not record it: " + recorded.reason());
    return std::nullopt;
}

EntryResult EntryDownload::completed()
{
    const fs::path in_place = *m_folder / utf8_path(m_file_name);
    std::error_code unknown;
    // The error_code form does not throw: a size that cannot be read is told as -1, and the entry
    // is saved all the same.
    const std::uintmax_t bytes = fs::file_size(in_place, unknown);
    log_line(m_context, "Download Completed", LineKind::Step,
             saved_event(m_num, m_fields.id, in_place, unknown ? -1 : static_cast<std::int64_t>(bytes)));
    return EntryResult::Saved;
}

EntryResult EntryDownload::would_save() const
{
    const fs::path in_place = *m_folder / utf8_path(m_file_name);
    // Noted so that skip_saved() can leave out a later entry with the same ID, as a real run
    // would.
    if (m_context.simulated != nullptr && !m_cleaned_id.empty())
        m_context.simulated->add(m_cleaned_id, m_file_name);
    log_line(m_context, "Would be saved as " + utf8_text(in_place), LineKind::Step,
             would_save_event(m_num, m_fields.id, in_place));
    // Saved, although nothing was written, so that the counters and the budget move as in a real
    // run.
    return EntryResult::Saved;
}

} // namespace

EntryResult download_entry(const nlohmann::json &feed, int num, std::string_view text, const EntryContext &context)
{
    return EntryDownload(feed, num, text, context).run();
}

void download_photoUrl(const nlohmann::json &feed, int num, DownloadRun &run, std::string_view text)
{
    // Made by the first entry that needs it and kept in the run, so later entries use the same
    // client.
    if (!run.video_client)
        run.video_client = std::make_shared<http::Client>(run.client_options);
    // Lives as long as the entry's download. The progress callback asks it at each report and
    // returns false once it says not to go on.
    StopSource::Transfer transfer(run.stop.get());
    EntryContext context = entry_context(entry_settings(run), run.video_client.get(), run.log);
    context.folders = run.folders.get();
    context.progress = [&](std::int64_t received, std::int64_t total) {
        if (!transfer.go_on())
            return false;
        // The entry's number also serves as the number of its fetch, here and in end_entry below,
        // as each entry is downloaded once.
        if (run.sinks.video_progress)
            run.sinks.video_progress(VideoProgress{num, received, total, static_cast<std::uint64_t>(num)});
        return true;
    };
    const EntryResult result = download_entry(feed, num, text, context);
    if (end_entry(run.sinks, num, result, num, entry_video_id(feed, run.rules),
                  EntryCounts{run.saved, run.skipped, run.failed}))
        run.stopped = true;
}

void download_page(const nlohmann::json &feeds, DownloadRun &run)
{
    // Logged even for a page that turns out to hold no array of entries.
    log_line(run.log, page_line(run.page_number), LineKind::Step);
    if (!feeds.is_array())
        return;
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        // The walk ends before this entry.
        if (budget_spent(run))
            return;
        // Not reset here, so numbers go on from page to page of one run: after a page that ended
        // at 20, the next entry is 21.
        ++run.entry_count;
        if (stopping(run)) {
            log_line(run.log, "Download Stop", LineKind::Step);
            return;
        }
        // One entry at a time: a place is free while the budget is not spent.
        const bool placed = run.budget && run.budget->take();
        const int saved = run.saved;
        download_photoUrl(feeds[i], run.entry_count, run, entry_text(run.entry_texts, i, feeds.size()));
        // The budget learns from the counter whether the place was used: with 4 saved before and 5
        // after it was, while a skipped or failed entry leaves 4 and the place is handed back
        // unused.
        if (placed)
            run.budget->give_back(run.saved > saved);
        // Set by download_photoUrl when this entry was stopped; the place taken above has been
        // given back by then.
        if (run.stopped) {
            log_line(run.log, "Download Stop", LineKind::Step);
            return;
        }
    }
}

} // namespace feedgrab
