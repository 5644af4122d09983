#pragma once

// The plain draw that reads a list from its start on every call; the indexed picker must agree with it.

#include "rollcall/rosterpick/rosterpick.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rosterpick::reference {

// The name of the first line whose cumulative value is strictly greater than `x`, "" past the end.
inline std::string name_at(const std::filesystem::path &file, double x)
{
    std::ifstream in(file);
    if (!in)
        throw PickError("cannot open " + file.string());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream split(line);
        std::vector<std::string> fields;
        for (std::string field; split >> field;)
            fields.push_back(field);
        if (fields.size() != 4)
            throw PickError("four fields expected in " + file.string());
        std::size_t used = 0;
        const double cumulative = std::stod(fields[2], &used);
        if (used != fields[2].size())
            throw PickError("not a number in " + file.string());
        if (cumulative > x)
            return fields[0];
    }
    return {};
}

} // namespace rosterpick::reference
