// The transfer core's converter settings (never / ask / always for the PCM
// copies and the video re-encoding) over the main dialog's three records. A
// ticked "do not ask again" changes the record and saves it at once.
//
// Threads: transfer workers call it; the records are otherwise changed only
// by the settings dialog, which is modal while no transfer runs.
#pragma once

#include "app/ConverterChoice.h"
#include "transfer/TransferJob.h"

#include <mutex>

class ConverterSettings final : public phonora::TransferSettings {
public:
    ConverterSettings(ConverterChoice &adpcm, ConverterChoice &amr, ConverterChoice &video)
        : adpcm_(adpcm), amr_(amr), video_(video) {}

    phonora::ConverterMode GetConverterMode(phonora::Conversion which) override;
    void SetConverterMode(phonora::Conversion which, phonora::ConverterMode mode) override;

private:
    ConverterChoice &Record(phonora::Conversion which);

    std::mutex lock_;
    ConverterChoice &adpcm_;
    ConverterChoice &amr_;
    ConverterChoice &video_;
};
