#pragma once

// Draws first and last names at random, weighted by their share in the name-frequency lists
// (`dist.male.first`, `dist.female.first`, `dist.all.last`) that lie in a folder named `rosterpick`
// beside the program or, installed, in share/ombriva/rosterpick under the program's prefix.

#include "rollcall/rosterpick/draw_basics.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

namespace rosterpick {

// "first:male", "first:female" and "last" to the absolute paths of the lists in the data folder.
extern const std::map<std::string, std::filesystem::path> FILES;

// The absolute path of `filename` in the data folder, whatever the working directory.
std::filesystem::path full_path(std::string_view filename);

// The data folder of a program in `program_folder`: `rosterpick` beside it when that folder exists (a build
// tree, Windows, a macOS bundle), else share/ombriva/rosterpick under its prefix when that exists (an install
// on Linux, an unpacked archive), else the folder beside it.
std::filesystem::path data_folder_for(const std::filesystem::path &program_folder);

// The top 53 bits of a 64-bit random word as a fraction in [0, 1): exactly representable, never 1.
inline double unit_from_bits(std::uint64_t bits)
{
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

// The process's one random source: uniform in [0, 1), safe to call from several threads.
double process_uniform();

// A random source for one thread. For one seed its values are the same with every compiler and library:
// std::mt19937_64's output is fixed by the C++ standard, and the fraction is made from it by unit_from_bits.
class UniformSource {
public:
    explicit UniformSource(std::uint64_t seed) : m_engine(seed) {}
    // Seeded from the system's random device: differs from run to run.
    static UniformSource from_system();
    double operator()() { return unit_from_bits(m_engine()); }
    // Passes over the next `count` values.
    void discard(unsigned long long count) { m_engine.discard(count); }

private:
    explicit UniformSource(std::mt19937_64 engine) : m_engine(engine) {}
    std::mt19937_64 m_engine;
};

enum class Gender { Male, Female };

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

    // Appends the full name that the draws `u_first` and `u_last` (each in [0, 1)) pick; the picker's own
    // random source is not used.
    void append_full_name(Gender gender, double u_first, double u_last, std::string &out);
    // The same for many names: line i is the full name that u[2i] and u[2i + 1] pick, followed by `line_end`.
    // The lists are compared with their files once for the whole call. Returns the number of lines appended; at a
    // failure, the lines before it are appended, the failing one is not, and `error` gets the failure's text.
    std::size_t append_full_names(Gender gender, const double *u, std::size_t count, std::string_view line_end,
                                  std::string &out, std::string &error);

private:
    ListIndex &list_for(const std::filesystem::path &filename);
    ListIndex &list_for_key(ListIndex *list, std::string_view key);
    void draw(ListIndex &list, bool capitalise, std::string &out);
    ListIndex &first_list(Gender gender);
    void draw_first_name(std::string_view gender, std::string &out);

    std::map<std::string, std::filesystem::path> m_files;
    Uniform m_uniform;
    std::unique_ptr<ChangeWatcher> m_watcher;
    std::mutex m_lists_mutex;
    std::map<std::filesystem::path, std::unique_ptr<ListIndex>> m_lists;
    ListIndex *m_first_male = nullptr;
    ListIndex *m_first_female = nullptr;
    ListIndex *m_last = nullptr;
};

// The process-wide picker over FILES, made at its first use.
Picker &process_picker();

std::string get_name(const std::filesystem::path &filename);
std::string get_first_name(std::string_view gender = {});
std::string get_last_name();
std::string get_full_name(std::string_view gender = {});

} // namespace rosterpick
