/*
 * Walks a profile's feed on a GraphQL service, page by page, over one HTTP session. set_profile
 * stores the headers and the user ID; analysis then sends two GETs and posts the query again and
 * again, each time with the cursor of the last reply, until the cursor is "no_more" or something
 * else ends the run. Each reply goes through refusal_code and read_feed_page, which boil JSON of
 * unknown shape down to a small verdict. A download run hands the entries to a hook, while a
 * lookup takes just a folder name from the first one. Cursor, request body and session outlive a
 * run, so set_profile has to come before the run it is meant for.
 */
#include "feed_service.h"

#include "file_naming.h"

#include <QUrl>

#include <filesystem>

namespace feedgrab {

// A GraphQL reply holds just the fields asked for, so this text and the readers of the reply must
// change together: read_feed_page needs feeds and pcursor, refusal_code needs result, and
// read_feed_entry turns an entry down when author.name or the photo's id, caption, photoUrl,
// likeCount or viewCount is absent. The operation's name and variables have to match what
// initial_postdata writes.
const char *const GRAPHQL_QUERY = R"gql(fragment photoContent on PhotoEntity {
  id
  duration
  caption
  likeCount
  viewCount
  realLikeCount
  coverUrl
  photoUrl
  photoH265Url
  manifest
  manifestH265
  videoResource
  coverUrls {
    url
    __typename
  }
  timestamp
  expTag
  animatedCoverUrl
  distance
  videoRatio
  liked
  stereoType
  profileUserTopPhoto
  __typename
}

fragment feedContent on Feed {
  type
  author {
    id
    name
    headerUrl
    following
    headerUrls {
      url
      __typename
    }
    __typename
  }
  photo {
    ...photoContent
    __typename
  }
  canAddComment
  llsid
  status
  currentPcursor
  __typename
}

query visionProfilePhotoList($pcursor: String, $userId: String, $page: String, $webPageArea: String) {
  visionProfilePhotoList(pcursor: $pcursor, userId: $userId, page: $page, webPageArea: $webPageArea) {
    result
    llsid
    webPageArea
    feeds {
      ...feedContent
      __typename
    }
    hostName
    pcursor
    __typename
  }
}
)gql";

std::string host_of(const std::string &origin)
{
    const QUrl url(QString::fromStdString(origin));
    std::string host = url.host(QUrl::FullyEncoded).toStdString();
    // QUrl gives -1 when the origin names no port, and then the host stands alone; an origin
    // ending in :8080 keeps its :8080.
    if (url.port() != -1)
        host += ":" + std::to_string(url.port());
    return host;
}

std::vector<http::Header> service_headers(const ServiceConfig &config, const std::string &profile_id,
                                          const std::string &device_id)
{
    return {
        {"content-type", "application/json"},
        {"Cookie", "kpf=PC_WEB; kpn=KUAISHOU_VISION; clientid=3; did=" + device_id},
        {"Host", host_of(config.origin)},
        {"Origin", config.origin},
        {"Referer", config.origin + "/profile/" + profile_id},
        {"User-Agent", USER_AGENT},
    };
}

nlohmann::ordered_json initial_postdata(const std::string &profile_id)
{
    // The query also declares webPageArea, which is left out here: its type is nullable, so
    // GraphQL lets a request omit it.
    nlohmann::ordered_json variables;
    variables["userId"] = profile_id;
    variables["pcursor"] = "";
    variables["page"] = "profile";
    nlohmann::ordered_json body;
    body["operationName"] = "visionProfilePhotoList";
    body["variables"] = std::move(variables);
    body["query"] = GRAPHQL_QUERY;
    return body;
}

bool counts_as_empty(const nlohmann::json &value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return true;
    case nlohmann::json::value_t::boolean:
        return !value.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        // Comparing as double covers all three number kinds: 0, 0.0 and -0.0 count as empty, while
        // the text "0" does not.
        return value.get<double>() == 0.0;
    case nlohmann::json::value_t::string:
        return value.get_ref<const std::string &>().empty();
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:
        return value.empty();
    case nlohmann::json::value_t::discarded:
        return true;
    }
    return true;
}

// Members are initialised in the order the class declares them, and m_config comes after all those
// that read config. Declaring it earlier would move config away before the addresses, postdata and
// the session have used it.
FeedService::FeedService(ServiceConfig config, RunHooks hooks)
    : base_url(config.origin + "/graphql"), starurl(config.origin + "/brilliant"),
      warmup_url(config.origin + "/short-video/" + config.warmup_video_id),
      postdata(initial_postdata(config.default_profile_id)), session(config.client_options),
      m_config(std::move(config)), m_hooks(std::move(hooks))
{
}

void FeedService::log(const std::string &line) const
{
    if (m_hooks.log)
        m_hooks.log(line);
}

void FeedService::set_profile(const std::string &profile_id, const std::string &device_id)
{
    for (const auto &[name, value] : service_headers(m_config, profile_id, device_id))
        session.set_header(name, value);
    // Without this reset a new profile would start at the old one's cursor, or end at once if that
    // was "no_more".
    pcursor = "";
    postdata["variables"]["userId"] = profile_id;
}

// retry counts the attempts after the first: 0 sends once, 2 up to three times. A failed request
// or, at decode_level 2, a body that does not parse is logged and uses up one attempt. The result
// is empty when every attempt fails, and also, with nothing sent, for a method other than the two
// lower-case names.
RequestResult FeedService::_requests(const std::string &method, const std::string &url, int decode_level, int retry,
                                     std::chrono::milliseconds timeout, const RequestExtras &extra)
{
    http::Request request;
    if (method == "get")
        request.method = "GET";
    else if (method == "post")
        request.method = "POST";
    else
        return {};
    request.url = url;
    request.limits.total = timeout;
    if (m_hooks.keep_going)
        request.progress = [this](std::int64_t, std::int64_t) { return m_hooks.keep_going(); };
    if (extra.json) {
        request.body = extra.json->dump();
        // A JSON body says so unless the session already names the body's type.
        if (!http::has_header(session.headers(), "Content-Type"))
            request.headers.emplace_back("Content-Type", "application/json");
    }

    for (int attempt = 0; attempt <= retry; ++attempt) {
        http::Response response = session.perform(request);
        if (!response.ok()) {
            log(response.error);
            continue;
        }
        // The HTTP status is not looked at here; a caller that needs it must ask for the whole
        // response.
        if (decode_level == 1)
            return std::move(response.body);
        if (decode_level == 2) {
            try {
                return nlohmann::json::parse(response.body);
            } catch (const nlohmann::json::exception &e) { // a syntax error, or a number out of range
                log(e.what());
                continue;
            }
        }
        return response;
    }
    return {};
}

FeedPage read_feed_page(const nlohmann::json &reply)
{
    // This comes before the object check, so that null, [] and {} are Empty, while a text such as
    // "x" is Malformed, the kind that each bare return {} gives.
    if (counts_as_empty(reply))
        return {FeedPage::Kind::Empty};
    if (!reply.is_object())
        return {};
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_object())
        return {};
    const auto list = data->find("visionProfilePhotoList");
    if (list == data->end() || !list->is_object())
        return {};
    const auto feeds = list->find("feeds");
    if (feeds == list->end())
        return {};
    // feeds is judged before pcursor is looked for: a page with feeds [] is NoEntries even when it
    // has no cursor.
    if (counts_as_empty(*feeds))
        return {FeedPage::Kind::NoEntries};
    // A truthy feeds that is no array cannot be walked: such a page counts as malformed.
    if (!feeds->is_array())
        return {};
    const auto next = list->find("pcursor");
    if (next == list->end())
        return {};
    FeedPage page{FeedPage::Kind::Entries, &*feeds};
    if (next->is_string())
        page.pcursor = next->get<std::string>();
    return page;
}

std::optional<std::string> refusal_code(const nlohmann::json &reply)
{
    const nlohmann::json *at = &reply;
    for (const char *name : {"data", "visionProfilePhotoList", "result"}) {
        if (!at->is_object())
            return std::nullopt;
        const auto found = at->find(name);
        if (found == at->end())
            return std::nullopt;
        at = &*found;
    }
    // 1.0 passes as 1 too, but the text "1" is reported, with its quotes, and so is null.
    if (at->is_number() && *at == 1)
        return std::nullopt;
    // The reply is hostile: a code is named in a few characters at most.
    std::string code = at->dump();
    // A result text of 50 plain letters dumps to 52 characters with its quotes, and comes out as
    // the opening quote, 31 letters and "...".
    if (code.size() > 32)
        code = cut_code_points(code, 32) + "...";
    return code;
}

std::optional<std::string> lookup_folder(const nlohmann::json &first_entry)
{
    if (!first_entry.is_object())
        return std::nullopt;
    const auto author = first_entry.find("author");
    if (author == first_entry.end() || !author->is_object())
        return std::nullopt;
    const auto name = author->find("name");
    if (name == author->end())
        return std::nullopt;
    const std::string folder = author_folder_name(*name);
    // author_folder_name gives "" for a null name, for one that is not text and for "..", so these
    // become "unknown" as well.
    return folder.empty() ? std::string("unknown") : folder;
}

// Runs on the worker thread and starts from whatever pcursor holds. A lookup moves the cursor on
// too, so a download meant to begin at the first page needs it set back to "" beforehand.
RunOutcome FeedService::analysis(bool flag)
{
    RunOutcome outcome;
    std::string folder = FALLBACK_FOLDER;
    int page_number = 0;
    DownloadRun run;
    run.log = m_hooks.log;
    // The run gets the flag's address, not its value, so that a stop is noticed between the
    // entries of a page as well.
    run.status_download = &status_download;
    std::error_code ignored;
    run.working_dir = m_hooks.working_dir.empty() ? std::filesystem::current_path(ignored) : m_hooks.working_dir;
    run.client_options = m_config.client_options;
    run.entry_count = 0;
    run.skip_existing = m_hooks.skip_existing;
    run.video_progress = m_hooks.video_progress;
    const std::chrono::milliseconds timeout = m_config.request_timeout;
    // Reads the counters when it is called. Returning through it from inside the loop passes over
    // the set_path call at the end, so a malformed reply leaves the path text as it was.
    const auto finish = [&](RunOutcome::End end) {
        outcome.end = end;
        outcome.pages = page_number;
        outcome.entries = run.entry_count;
        outcome.saved = run.saved;
        outcome.skipped = run.skipped;
        outcome.failed = run.failed;
        return outcome;
    };

    // Both replies are dropped, and a failure is just logged: the page walk starts either way.
    _requests("get", starurl, 3, 0, timeout);
    _requests("get", warmup_url, 3, 0, timeout);

    RunOutcome::End end = RunOutcome::End::Stopped;
    while (status_download) {
        // The cursor is tested before a request goes out, so the page that brought "no_more" has
        // already been handled. With replies giving "a" and then "no_more", the third pass ends
        // the run with two pages counted.
        if (pcursor == "no_more") {
            log(flag ? "All Downloads Completed" : "End of question");
            end = RunOutcome::End::Completed;
            break;
        }
        // Another thread may turn the flag false after the loop condition has read it; end still
        // says Stopped then.
        if (!status_download) {
            log("Stop Downloading");
            break;
        }
        ++page_number;
        postdata["variables"]["pcursor"] = pcursor;
        RequestResult result = _requests("post", base_url, 2, 0, timeout, RequestExtras{postdata});
        const auto *reply = std::get_if<nlohmann::json>(&result);
        // Noted before the page is judged, since a refusing reply may end the run just below as
        // empty or malformed. A later good page does not clear it.
        if (reply != nullptr)
            if (std::optional<std::string> code = refusal_code(*reply))
                outcome.refusal = std::move(code);
        // page.feeds points into result, which lives until this pass of the loop ends. Having no
        // reply at all is treated like an empty one.
        const FeedPage page = reply != nullptr ? read_feed_page(*reply) : FeedPage{FeedPage::Kind::Empty};
        if (page.kind == FeedPage::Kind::Empty) {
            log("Download Fail");
            end = RunOutcome::End::NoReply;
            break;
        }
        // A reply of another shape ends the run without a word.
        if (page.kind == FeedPage::Kind::Malformed)
            return finish(RunOutcome::End::Malformed);
        if (page.kind == FeedPage::Kind::Entries) {
            // A cursor that is no text could only be sent back wrongly or loop: a download
            // run ends there; a lookup needs no cursor.
            if (flag && !page.pcursor)
                return finish(RunOutcome::End::Malformed);
            // The fallback matters for a lookup alone; a download run without a text cursor has
            // already returned.
            pcursor = page.pcursor.value_or("");
            if (flag) {
                // The same run object serves each page, so entry numbers go on: after a first page
                // of 20 entries the second starts at 21.
                run.page_number = page_number;
                if (m_hooks.handle_page)
                    m_hooks.handle_page(*page.feeds, run);
                continue;
            }
            // front() needs a non-empty array, which the kind Entries guarantees.
            const std::optional<std::string> found = lookup_folder(page.feeds->front());
            if (!found)
                return finish(RunOutcome::End::Malformed);
            folder = *found;
            if (m_hooks.set_download_active)
                m_hooks.set_download_active();
            end = RunOutcome::End::Completed;
            break;
        }
        if (page_number == 1)
            log("User's ID not found or user not posting yet");
        end = RunOutcome::End::NoEntries;
        break;
    }

    // A lookup that was stopped, got no reply or found no entries still sets the path, with
    // FALLBACK_FOLDER as its last part.
    if (!flag && m_hooks.set_path) {
        const std::string cwd = utf8_text(run.working_dir);
        m_hooks.set_path(cwd + "\\Downloads\\" + folder);
    }
    return finish(end);
}

} // namespace feedgrab
