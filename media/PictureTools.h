// The picture viewer's GUI-free pieces: fitting a picture into the room it
// has, and the lossless transforms done by jpegtran.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace phonora {

struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize &) const = default;
};

// The size at which a picture of `picture` fits in `room` with its proportions
// kept (enlarged when smaller); nothing when either size is empty.
std::optional<PictureSize> FitPictureSize(PictureSize picture, PictureSize room);

// jpegtran's arguments for one transform ("-rotate 90", "-flip horizontal",
// "-grayscale"): every marker kept, output to `output`, input `input`. Both
// paths must be absolute, so that no file name is read as an option.
std::vector<std::string> JpegtranArguments(const std::string &jpegtran, const std::string &option,
                                           const std::string &output, const std::string &input);

// Transforms `path` in place with jpegtran: its output goes to a private
// temporary folder, is checked (not empty) and replaces the file by a rename
// from beside it, so that a failure leaves the file as it was. False when
// jpegtran is missing or fails, or the file could not be replaced.
bool TransformJpeg(const std::string &jpegtran, const std::string &option, const std::string &path);

}  // namespace phonora
