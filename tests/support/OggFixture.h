#pragma once
// Tiny real Ogg/Theora videos made at run time: a few frames of a moving
// pattern, playable by libvlc.
#include <filesystem>
#include <string>

namespace qvtest {

// Whether this build can encode Theora (libtheoraenc and libogg present).
bool haveOggEncoder();

// The bytes of an Ogg/Theora stream of `frames` frames at `fps` frames per
// second; `seed` shifts the pattern so that fragments differ. Empty when no
// encoder is available.
std::string makeOggVideo(int width = 160, int height = 120, int frames = 25, int fps = 25, int seed = 0);

// Writes makeOggVideo(...) to `file`; false when no encoder is available or
// the file cannot be written.
bool writeOggVideo(const std::filesystem::path& file, int width = 160, int height = 120, int frames = 25,
                   int fps = 25, int seed = 0);

// A clip of one solid colour (RGB), so that a pixel sample of the drawn video
// tells which clip is shown. Empty / false without an encoder.
std::string makeSolidOggVideo(unsigned char r, unsigned char g, unsigned char b, int width = 64,
                              int height = 48, int frames = 10, int fps = 10);
bool writeSolidOggVideo(const std::filesystem::path& file, unsigned char r, unsigned char g, unsigned char b,
                        int width = 64, int height = 48, int frames = 10, int fps = 10);

}  // namespace qvtest
