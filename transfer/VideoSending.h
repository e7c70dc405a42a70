// The MP4 copy of a video, made before it is sent to the phone model that
// plays only that form.
#pragma once

#include "connection/PhoneConnection.h"
#include "media/VideoConverter.h"
#include "transfer/TransferJob.h"

#include <functional>
#include <optional>
#include <string>

namespace phonora {

// At the start of a download-object send of item `index` of the job: when
// the plan asked for the MP4 copy (SendConversion::Mp4Copy), the phone is the
// video model and an encoder is installed, asks the video conversion
// (TransferJob::ShouldConvert) and on yes encodes an MP4 copy beside the
// source (VideoTargetPath), with progress on the job's gauge. The copy is
// written under a hidden temporary name and renamed into place only when the
// encoder succeeded and wrote something; a failure or a cancel leaves nothing
// behind. Then the item's path, name and type name the copy, and it asks for
// no more conversion. True to go on sending (without an encoder the video
// goes as it is); false when the conversion was chosen and failed or was
// cancelled, its outcome recorded as the item's.
bool ConvertVideoForSending(TransferJob &job, size_t index, const std::string &modelName,
                            const std::optional<VideoEncoder> &encoder);

// How the form below finds the encoder (the maker's or ffmpeg): asked at
// each conversion, so that an encoder installed or removed while the program
// runs counts. Set by the front end; none until then. Any thread.
void SetVideoEncoderLookup(std::function<std::optional<VideoEncoder>()> lookup);
// A lookup that always gives `encoder`.
void SetVideoEncoder(std::optional<VideoEncoder> encoder);
// The lookup's answer now.
std::optional<VideoEncoder> ConfiguredVideoEncoder();

// The same for the connected phone, with the encoder looked up now: the
// download-object upload's first step for each item.
bool ConvertVideoForSending(TransferJob &job, size_t index, PhoneConnection &connection);

}  // namespace phonora
