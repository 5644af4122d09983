#include "page_download.h"

namespace feedgrab {

void download_page(const nlohmann::json & /*feeds*/, DownloadRun & /*run*/)
{
    // The videos are not fetched yet; the run goes on to the next page.
}

} // namespace feedgrab
