// The MP4 copy of a video, made before it is sent to the phone model that
// plays only that form.
#pragma once

#include "media/VideoConverter.h"
#include "transfer/TransferJob.h"

#include <optional>
#include <string>

namespace phonora {

// At the start of a single-file send (job.location is the file): for a video
// file going to the video model, asks the video conversion (TransferJob::
// ShouldConvert) and on yes encodes an MP4 copy beside the source
// (VideoTargetPath), with progress on the job's gauge. The copy is written
// under a hidden temporary name and renamed into place only when the encoder
// succeeded and wrote something; a failure or a cancel leaves nothing behind.
// Then job.location, job.fileName and job.typeId name the copy.
// True to go on sending; false when the conversion was chosen and failed, was
// cancelled, or no encoder is installed.
bool ConvertVideoForSending(TransferJob &job, const std::string &modelName,
                            const std::optional<VideoEncoder> &encoder);

}  // namespace phonora
