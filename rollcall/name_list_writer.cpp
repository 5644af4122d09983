#include "name_list_writer.h"

#include "count_parsing.h"

#include <QFile>
#include <QSaveFile>

#include <exception>
#include <system_error>

namespace fs = std::filesystem;

namespace rollcall {

namespace {

// Lines are gathered and written in pieces of about this many bytes.
constexpr std::size_t kWriteChunk = std::size_t{1} << 20;
// Links followed before the path is taken as it stands, as the system does.
constexpr int kMaxLinks = 40;

QString q_path(const fs::path &file)
{
#ifdef _WIN32
    return QString::fromStdWString(file.native());
#else
    return QFile::decodeName(file.c_str());
#endif
}

// The file that `file` names once every link on its last step is followed; it need not exist.
fs::path followed(fs::path file)
{
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(file, ec)))
            break;
        const fs::path next = fs::read_symlink(file, ec);
        if (ec)
            break;
        file = next.is_absolute() ? next : file.parent_path() / next;
    }
    return file;
}

} // namespace

NameListOutcome write_name_list(QIODevice &out, long long count, const NameListOptions &options)
{
    NameListOutcome outcome;
    std::string pending;
    pending.reserve(kWriteChunk + 4096);
    const auto write_pending = [&] {
        const auto size = static_cast<qint64>(pending.size());
        if (out.write(pending.data(), size) != size) {
            outcome.end = RunEnd::WriteFailed;
            outcome.error = out.errorString();
            return false;
        }
        pending.clear();
        return true;
    };

    std::optional<rosterpick::UniformSource> uniform;
    rosterpick::Picker *picker = nullptr;
    if (!options.names) {
        uniform = options.seed ? rosterpick::UniformSource(*options.seed) : rosterpick::UniformSource::from_system();
        picker = &rosterpick::process_picker();
    }
    for (long long line = 0; line < count; ++line) {
        if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed)) {
            outcome.end = RunEnd::Stopped;
            break;
        }
        const std::size_t lineStart = pending.size();
        try {
            if (picker != nullptr) {
                const double uFirst = (*uniform)();
                const double uLast = (*uniform)();
                picker->append_full_name(options.gender, uFirst, uLast, pending);
            } else {
                pending += options.names();
            }
        } catch (const std::exception &error) {
            // Half a name never reaches the file.
            pending.resize(lineStart);
            outcome.end = RunEnd::PickerFailed;
            outcome.error = QString::fromUtf8(error.what());
            break;
        }
        pending += kLineEnd;
        ++outcome.written;
        if (pending.size() >= kWriteChunk && !write_pending())
            return outcome;
        if (options.progress && outcome.written % kProgressEvery == 0)
            options.progress(outcome.written);
    }
    if (!write_pending())
        return outcome;
    if (options.progress)
        options.progress(outcome.written);
    return outcome;
}

NameListOutcome write_name_list(const fs::path &target, long long count, const NameListOptions &options)
{
    const fs::path file = followed(target);
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
        // A terminal, a pipe or a device cannot be replaced whole: write to it as it is.
        QFile direct(q_path(file));
        if (!direct.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return {RunEnd::CannotOpen, 0, direct.errorString()};
        return write_name_list(direct, count, options);
    }

    QSaveFile save(q_path(file));
    if (!save.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {RunEnd::CannotOpen, 0, save.errorString()};
    NameListOutcome outcome = write_name_list(save, count, options);
    if (outcome.end == RunEnd::WriteFailed || outcome.end == RunEnd::Stopped) {
        save.cancelWriting();
        return outcome; // the temporary file goes with `save`
    }
    if (!save.commit()) {
        outcome.end = RunEnd::WriteFailed;
        outcome.error = save.errorString();
    }
    return outcome;
}

RunEnd write_name_list(const fs::path &file, const QString &countText, const NameSource &nextName)
{
    const std::optional<long long> count = parse_count(countText);
    if (!count)
        return RunEnd::BadCount;
    NameListOptions options;
    options.names = nextName;
    return write_name_list(file, *count, options).end;
}

} // namespace rollcall
