// In-process sound conversion between the phone's sound files and ordinary
// WAV files. Every operation takes a whole file held in memory and returns a
// whole new file; an empty result means "not converted" and never leaves a
// partial file behind. Nothing here talks to the user.
//
// Callers: the uploads re-code a WAV into the phone's ADPCM before sending it
// (an empty result means: send the file unchanged); retrieval makes PCM copies
// of fetched AMR and phone-ADPCM sounds and uses ReadWavFormatTag to tell the
// phone's ADPCM from other WAV files.
//
// The operations keep no state between calls and may run on several threads
// at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace phonora {

// Format tag of the phone's own ADPCM coding in a WAV `fmt ` chunk.
inline constexpr std::uint16_t kPhoneAdpcmFormatTag = 257;

// Re-codes a mono WAV (PCM 8/16 bits, A-law, mu-law or IMA ADPCM, at about
// 8000, 11025, 16000 or 22050 Hz) into the phone's ADPCM. Empty when the file
// is not acceptable, when it already is in the phone's ADPCM, or when the
// result would be exactly as long as the input.
std::vector<std::uint8_t> ConvertWavToPhoneAdpcm(std::span<const std::uint8_t> wav) noexcept;

// Decodes an AMR-NB file ("#!AMR\n" and frames in storage format) into a
// 16-bit mono PCM WAV at 8000 Hz. Frames are taken up to the first empty
// header byte, invalid frame type or truncated frame; the magic alone gives a
// WAV without samples. Empty on failure.
std::vector<std::uint8_t> ConvertAmrToPcmWav(std::span<const std::uint8_t> amr) noexcept;

// Decodes a WAV in PCM, A-law, mu-law, IMA ADPCM or the phone's ADPCM into a
// 16-bit PCM WAV with the same sample rate and channel count. Empty on
// failure.
std::vector<std::uint8_t> ConvertWavToPcmWav(std::span<const std::uint8_t> wav) noexcept;

// The format tag of the WAV header at the start of `data` (looked for within
// its first 44 bytes), or 0 when there is no header that can be parsed.
std::uint16_t ReadWavFormatTag(std::span<const std::uint8_t> data) noexcept;

}  // namespace phonora
