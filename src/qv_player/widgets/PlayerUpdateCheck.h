#pragma once
// Whether the update repository publishes a newer player than this one. The
// player only tells the user where to download it.
#include <string>

#include "Utils/Version.h"

// The repository's base: the per-user override QV_NEXUS_RAW_URL, else the
// built-in base.
std::string updateRepositoryBase();

// The page of the update notice on the procurement portal.
std::string updateNoticeUrl();

// The repository's latest player version (0.0.0.0 when it cannot be read),
// logged with the local one. A repository answer that is not a version, or
// any other failure, is logged and gives 0.0.0.0: it never ends the player.
CVersion latestPublishedPlayerVersion(const CVersion& local);

// Checks and, when the repository holds a newer version, shows the update
// notice and returns when the user closed it. GUI thread.
void checkPlayerUpdate(const CVersion& local);
