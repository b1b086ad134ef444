// Preloading the images when the last one is missing beside the program.
#include "qv_player/widgets/Helpers.h"
#include "qv_player/app/VlcQvPlayer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(MediaImagesMissing, LoadingStopsAtTheMissingFileAfterCachingTheOthers) {
    EXPECT_THROW(VlcQvPlayer::loadImages(), std::filesystem::filesystem_error);
    for (int i = 0; i < 6; ++i)
        EXPECT_NO_THROW(getCacheImg(std::string("images/") + PLAYER_IMAGE_FILES[i])) << PLAYER_IMAGE_FILES[i];
    EXPECT_THROW(getCacheImg("images/calendar.png"), std::runtime_error);
}

}  // namespace
