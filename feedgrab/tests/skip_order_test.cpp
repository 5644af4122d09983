// The order in which the entries of one video decide whether it is saved already.

#include "feedgrab/download/skip_order.h"

#include "feed_entry_json.h"
#include "feedgrab/download/download_options.h"
#include "feedgrab/download/entry_download.h"

#include <gtest/gtest.h>

#include <memory>

using feedgrab::SkipOrder;
using feedgrab_test::feed_entry;

namespace {

// The folder is the same for each key made here, so the id alone decides whether two entries share
// a key.
SkipOrder::Key key(const std::string &id)
{
    return {"/w/Downloads/Ann", id};
}

} // namespace

// The chain is per key: v2, handed over between the two v1 entries, neither waits nor is waited
// for. Being done is checked through the chain, so a turn marked done still counts as under way
// while the one before it is.
TEST(SkipOrder, AnEntryWaitsForTheLastOneOfItsKeyUntilThatOneIsDoneWith)
{
    SkipOrder order;
    const SkipOrder::TurnPtr first = order.hand_over(key("v1"));
    const SkipOrder::TurnPtr other = order.hand_over(key("v2"));
    const SkipOrder::TurnPtr second = order.hand_over(key("v1"));
    EXPECT_EQ(first->before, nullptr);
    EXPECT_EQ(other->before, nullptr);
    EXPECT_EQ(second->before, first);
    EXPECT_FALSE(SkipOrder::done_with(second.get()));
    second->done = true;
    EXPECT_FALSE(SkipOrder::done_with(second.get())) << "the one it waits for is under way";
    first->done = true;
    EXPECT_TRUE(SkipOrder::done_with(second.get()));
    EXPECT_TRUE(SkipOrder::done_with(nullptr));
}

// A turn already done is not linked to its successor. Forgetting first changes nothing since
// second has taken its place as the last of the key, and third still waits for second.
TEST(SkipOrder, AnEntryAfterOneDoneWithWaitsForNothingAndADoneKeyIsForgotten)
{
    SkipOrder order;
    const SkipOrder::TurnPtr first = order.hand_over(key("v1"));
    first->done = true;
    const SkipOrder::TurnPtr second = order.hand_over(key("v1"));
    EXPECT_EQ(second->before, nullptr);
    // Only the last one of a key lets it go.
    order.forget(first);
    const SkipOrder::TurnPtr third = order.hand_over(key("v1"));
    EXPECT_EQ(third->before, second);
    third->done = second->done = true;
    order.forget(third);
    EXPECT_EQ(order.hand_over(key("v1"))->before, nullptr);
}

// The settings share the options object, so setting skip_existing afterwards is seen through them.
// The slash in "v/1" is dropped, which gives the id "v1", and an entry without any fields has no
// key even then.
TEST(SkipOrder, OnlyAnEntryThatIsLookedForHasAKey)
{
    auto options = std::make_shared<feedgrab::DownloadOptions>();
    options->working_dir = "/w";
    const feedgrab::EntrySettings settings{.options = options};
    EXPECT_FALSE(SkipOrder::key_of(feed_entry("Ann", "v1"), settings).has_value());
    options->skip_existing = true;
    const std::optional<SkipOrder::Key> found = SkipOrder::key_of(feed_entry("Ann", "v/1"), settings);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first, std::filesystem::path("/w/Downloads/Ann"));
    EXPECT_EQ(found->second, "v1");
    EXPECT_FALSE(SkipOrder::key_of(nlohmann::json::object(), settings).has_value());
}
