// The Photos library: finding it, and the stored dates.
#include "ai/photos/photos.hpp"
#include "photos_library_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvila;
using namespace corvila::test;

namespace {

TEST(PhotoDate, FollowsTheTruncationAndLeapSecondRules) {
    // Stored values are seconds from the start of 2001, in UTC. Fractions print with three, six or
    // nine digits, as many as they need: 0.5 gives .500 and 0.000001 gives .000001. For -1.5 the
    // whole part -1 gives 23:59:59, and then .5 is added. Years outside 0 to 9999 carry a sign,
    // and values too large for a date give none.
    const struct {
        std::optional<double> stored;
        std::optional<std::string> date;
    } cases[] = {
        {0.0, "2001-01-01T00:00:00+00:00"},
        {0.5, "2001-01-01T00:00:00.500+00:00"},
        {0.000001, "2001-01-01T00:00:00.000001+00:00"},
        {0.123456789, "2001-01-01T00:00:00.123456789+00:00"},
        // Truncated toward zero, the fraction's magnitude added: not floored.
        {-1.5, "2000-12-31T23:59:59.500+00:00"},
        {-0.25, "2001-01-01T00:00:00.250+00:00"},
        // Rounds up to a whole second at second 0: no such time.
        {0.9999999999, std::nullopt},
        // At second 59 the same is a leap second.
        {59.9999999999, "2001-01-01T00:00:60+00:00"},
        {59.5, "2001-01-01T00:00:59.500+00:00"},
        {252423993600.0, "+10000-01-01T00:00:00+00:00"},
        {-63177062400.0, "-0001-01-01T00:00:00+00:00"},
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(photos::photo_date(c.stored), c.date) << (c.stored ? std::to_string(*c.stored) : "NULL");
}

TEST(FindPhotosLibrary, TakesTheExactExtensionOnlyAndNeedsHome) {
    PhotosHome home;
    EXPECT_EQ(photos::find_photos_library(), std::nullopt);

    // Near misses: wrong case, a leading dot that makes the whole name a stem without extension,
    // no dot at all, and a different last extension.
    for (const char* other : {"Test.PhotosLibrary", ".photoslibrary", "photoslibrary", "Test.photoslibrary.zip"})
        std::filesystem::create_directories(home.pictures() / other);
    EXPECT_EQ(photos::find_photos_library(), std::nullopt);

    // Not checked to be a folder.
    write_text(home.pictures() / "Plain.photoslibrary", "");
    // A plain file with the right extension is accepted.
    EXPECT_EQ(photos::find_photos_library(), (home.pictures() / "Plain.photoslibrary").string());

    ::unsetenv("HOME");
    EXPECT_EQ(photos::find_photos_library(), std::nullopt);
    ::setenv("HOME", "/nonexistent-\xff", 1);
    // This HOME is a missing folder whose name is not valid UTF-8; the answer is still "none" and
    // not an exception.
    EXPECT_EQ(photos::find_photos_library(), std::nullopt);
}

TEST(FindPhotosLibrary, WithTwoLibrariesTakesOneOfThem) {
    PhotosHome home;
    std::filesystem::create_directories(home.pictures() / "One.photoslibrary");
    std::filesystem::create_directories(home.pictures() / "Two.photoslibrary");
    // Directory order is unspecified, so either library is a correct answer and the test must not
    // expect a particular one.
    const auto found = photos::find_photos_library();
    ASSERT_TRUE(found);
    EXPECT_TRUE(*found == (home.pictures() / "One.photoslibrary").string() ||
                *found == (home.pictures() / "Two.photoslibrary").string())
        << *found;
}

} // namespace
