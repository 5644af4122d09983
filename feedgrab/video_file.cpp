#include "video_file.h"

#include "video_path.h"

#include <QFile>
#include <QString>

#include <cstddef>
#include <string_view>
#include <system_error>

namespace feedgrab {

namespace fs = std::filesystem;

std::string save_video(const fs::path &folder, const std::string &file_name, const VideoSource &source)
{
    const fs::path target = (folder / utf8_path(file_name)).lexically_normal();
    if (!directly_inside(folder, target))
        return "the file name " + file_name + " leaves its folder";
    fs::path part = target;
    part += ".part";

    std::error_code error;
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

    // Whatever an earlier fetch, or anyone else, left at the temporary name goes: a link
    // there is removed, never followed, and the file is made new (O_EXCL, CREATE_NEW).
    fs::remove(part, error);
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        const std::string why = "could not write " + utf8_text(part) + ": " + file.errorString().toStdString();
        tidy_up();
        return why;
    }
    std::string write_error;
    const http::BodySink sink = [&](std::string_view chunk) {
        // A short write (the disk just filled) is tried again for the rest, so that the
        // failing write is the one that carries the system's reason.
        while (!chunk.empty()) {
            const qint64 written = file.write(chunk.data(), static_cast<qint64>(chunk.size()));
            if (written <= 0) {
                write_error = "could not write " + utf8_text(part) + ": " + file.errorString().toStdString();
                return false;
            }
            chunk.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    };
    std::string failure = source(sink);
    file.close();
    if (!write_error.empty())
        failure = write_error; // the fetch's own text only says that the sink refused
    if (failure.empty()) {
        fs::rename(part, target, error);
        if (error)
            failure = "could not save " + utf8_text(target) + ": " + error.message();
    }
    if (!failure.empty())
        tidy_up();
    return failure;
}

} // namespace feedgrab
