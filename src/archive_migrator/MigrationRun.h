#pragma once
// The one-off import of release-2.2.0.1 recordings into the video store and
// the metadata database. Everything runs on the calling thread; messages go to
// the program's default log.
#include <filesystem>

class CDatabaseConnection;

// Imports one recording: verifies its signature, writes its video bytes into
// the video store (replacing a file of the same name atomically) and adds its
// row to VideoMetaData on the open connection. A failing step is logged and
// skips the recording; nothing is thrown.
void importRecording(const std::filesystem::path& recording, CDatabaseConnection& database);

// The whole program: starts the logging, opens "plugin.db" of the per-user
// directory, imports every *.ogg directly in the "video" directory beside the
// executable in name order, renames that directory to "video.processed" and
// stops the logging. Returns the exit code: 0 after a complete run, -1 when
// the database cannot be opened, 1 when the source directory cannot be
// created or listed (it is then left where it is).
int runMigration();
