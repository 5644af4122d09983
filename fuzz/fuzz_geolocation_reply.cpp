// A geolocation reply body and the formatting of its values. Run with a -max_len
// (fuzz_geolocation_reply.options) long enough for replies nested thousands deep.
#include "addrlens/geolocation_reply.h"

#include "jsonread/bounded_json.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view body(reinterpret_cast<const char *>(data), size);
    const addrlens::GeolocationReading reading = addrlens::read_geolocation(body);
    if (reading.ok()) {
        for (std::size_t i = 0; i < addrlens::RESULT_LINES.size(); ++i) {
            (void)addrlens::result_line(addrlens::RESULT_LINES[i], reading.values[i]);
            // The command line's JSON object is built from these texts.
            if (!jsonread::read(reading.json_values[i]).ok())
                std::abort();
        }
    } else {
        (void)addrlens::failure_line(reading.error);
    }
    if (size == sizeof(double)) {
        double d = 0;
        std::memcpy(&d, data, sizeof d);
        (void)addrlens::format_double(d);
    }
    return 0;
}
