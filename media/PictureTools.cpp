/*
 * Picture helpers: a proportional fit of one size into another, and an in-place jpegtran
 * transform. The transform is built on RunChild, a private temporary folder and PartFile.
 */
#include "media/PictureTools.h"

#include "media/ChildProcess.h"
#include "base/LocalFiles.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace phonora {

std::optional<PictureSize> FitPictureSize(PictureSize picture, PictureSize room) {
    if (picture.width <= 0 || picture.height <= 0 || room.width <= 0 || room.height <= 0)
        return std::nullopt;
    // The larger ratio decides, so the limiting side fills the room. Example: 800 x 600 in 200 x
    // 200 gives scale 4 and 200 x 150; 100 x 50 in 200 x 200 gives scale 0.5 and 200 x 100.
    const double scale = std::max(static_cast<double>(picture.width) / room.width,
                                  static_cast<double>(picture.height) / room.height);
    PictureSize fitted{static_cast<int>(picture.width / scale), static_cast<int>(picture.height / scale)};
    // Sizes are truncated, so a very thin picture can come out below one pixel, and then nothing
    // is returned.
    if (fitted.width < 1 || fitted.height < 1)
        return std::nullopt;
    return fitted;
}

std::vector<std::string> JpegtranArguments(const std::string &jpegtran, const std::string &option,
                                           const std::string &output, const std::string &input) {
    std::vector<std::string> arguments{jpegtran, "-copy", "all"};
    // The option is one of the viewer's own ("-rotate 90"): its words.
    size_t start = 0;
    while (start < option.size()) {
        size_t end = option.find(' ', start);
        if (end == std::string::npos)
            end = option.size();
        // Repeated spaces give no empty words.
        if (end > start)
            arguments.push_back(option.substr(start, end - start));
        start = end + 1;
    }
    arguments.insert(arguments.end(), {"-outfile", output, input});
    return arguments;
}

bool TransformJpeg(const std::string &jpegtran, const std::string &option, const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path input = fs::absolute(path, error);
    if (error || !IsExecutableFile(jpegtran))
        return false;
    const char *tmp = std::getenv("TMPDIR");
    // The folder goes under TMPDIR when it is set and not empty, otherwise under /tmp; mkdtemp
    // replaces the X's and creates the folder.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/phonora-picture-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return false;
    const fs::path folder = pattern;
    const fs::path output = folder / "turned.jpg";
    const ChildRun run =
        RunChild(JpegtranArguments(jpegtran, option, output.string(), input.string()), nullptr, nullptr);
    bool replaced = false;
    std::vector<uint8_t> turned;
    int readError = 0;
    // A missing, unreadable or empty output leaves the picture untouched.
    if (run.started && run.exitCode == 0 && ReadWholeFile(output.string(), turned, readError) && !turned.empty()) {
        // Beside the picture first, made durable, then one rename over it
        // that keeps the picture's permission bits.
        PartFile part(input.string());
        replaced = part.Create() && part.Write(turned.data(), turned.size()) &&
                   part.Commit(true) == PartFile::Put::Done;
    }
    // The temporary folder is removed in every case; failing to remove it does not change the
    // result.
    fs::remove_all(folder, error);
    return replaced;
}

}  // namespace phonora
