#pragma once

// Draws first and last names at random, weighted by their share in the name-frequency lists
// (`dist.male.first`, `dist.female.first`, `dist.all.last`) that lie in a folder named `rosterpick`
// beside the program.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rosterpick {

// A list that is missing or unreadable, or a malformed line reached by a draw.
class PickError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "first:male", "first:female" and "last" to the absolute paths of the lists in the data folder.
extern const std::map<std::string, std::filesystem::path> FILES;

// The absolute path of `filename` in the data folder, whatever the working directory.
std::filesystem::path full_path(std::string_view filename);

// The process's one random source: uniform in [0, 1), safe to call from several threads.
double process_uniform();

// First character upper case, every other character lower case.
std::string capitalised(std::string_view name);

class ChangeWatcher;
class ListIndex;

class Picker {
public:
    using Uniform = std::function<double()>;

    // How a draw learns that a list changed on disk since it was read.
    enum class Freshness {
        // A watcher thread is told of every change in the lists' folders; a draw costs no system call.
        // Falls back to StatEveryDraw where the system cannot watch a folder.
        Watch,
        // Every draw compares the list's size, times and inode with those it was read with.
        StatEveryDraw,
    };

    explicit Picker(std::map<std::string, std::filesystem::path> files, Uniform uniform = process_uniform,
                    Freshness freshness = Freshness::Watch);
    ~Picker();
    Picker(const Picker &) = delete;
    Picker &operator=(const Picker &) = delete;

    // One name from the list at `filename`, spelled as in the file, or "" when no line qualifies.
    std::string get_name(const std::filesystem::path &filename);
    // `gender` is "male" or "female"; anything else picks one of the two at random.
    std::string get_first_name(std::string_view gender = {});
    std::string get_last_name();
    // First name, one blank, last name; the first name is drawn first.
    std::string get_full_name(std::string_view gender = {});

private:
    ListIndex &list_for(const std::filesystem::path &filename);
    ListIndex &list_for_key(ListIndex *list, std::string_view key);
    void draw(ListIndex &list, bool capitalise, std::string &out);
    void draw_first_name(std::string_view gender, std::string &out);

    std::map<std::string, std::filesystem::path> m_files;
    Uniform m_uniform;
    std::unique_ptr<ChangeWatcher> m_watcher;
    std::mutex m_listsMutex;
    std::map<std::filesystem::path, std::unique_ptr<ListIndex>> m_lists;
    ListIndex *m_firstMale = nullptr;
    ListIndex *m_firstFemale = nullptr;
    ListIndex *m_last = nullptr;
};

// The process-wide picker over FILES, made at its first use.
Picker &process_picker();

std::string get_name(const std::filesystem::path &filename);
std::string get_first_name(std::string_view gender = {});
std::string get_last_name();
std::string get_full_name(std::string_view gender = {});

} // namespace rosterpick
