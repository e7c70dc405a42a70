/*
 * Gives the transfer core a per-conversion converter mode, backed by three ConverterChoice records
 * and guarded by one mutex. Record picks the record, GetConverterMode narrows the stored int to
 * Never, Always or Ask, and SetConverterMode stores and saves at once.
 */
#include "mainwindow/ConverterSettings.h"

ConverterChoice &ConverterSettings::Record(phonora::Conversion which) {
    switch (which) {
    case phonora::Conversion::AdpcmToPcm:
        return adpcm_;
    case phonora::Conversion::AmrToPcm:
        return amr_;
    case phonora::Conversion::Video:
        break;
    }
    // Video, and any value not named by a case, gets the video record.
    return video_;
}

phonora::ConverterMode ConverterSettings::GetConverterMode(phonora::Conversion which) {
    std::lock_guard<std::mutex> guard(lock_);
    const int mode = Record(which).mode;
    // A stored value outside the three modes asks.
    if (mode == ConverterChoice::Never || mode == ConverterChoice::Always)
        return static_cast<phonora::ConverterMode>(mode);
    return phonora::ConverterMode::Ask;
}

void ConverterSettings::SetConverterMode(phonora::Conversion which, phonora::ConverterMode mode) {
    std::lock_guard<std::mutex> guard(lock_);
    ConverterChoice &record = Record(which);
    record.mode = static_cast<int>(mode);
    record.Save();
}
