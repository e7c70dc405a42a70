// Times the sound conversions as whole processes beside ffmpeg and sox doing
// the same conversions on the same files, and prints the ratios.
//
//   bench_sound [minutes] [runs]      (default: 10-minute files, 5 runs each)
//
// Inputs are made once in a temporary folder: a mono 16-bit PCM WAV at
// 8000 Hz (a speech-like synthetic signal), an IMA ADPCM WAV made from it by
// ffmpeg, and an AMR-NB file (12.2 kbit/s) made from it by the opencore-amr
// encoder. Each command runs `runs` times; the median wall time is shown.
// Ratio = peer time / our time: above 1 means we are faster.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencore-amrnb/interf_enc.h>

// The child processes started by posix_spawnp inherit this environment, so PATH decides which
// ffmpeg and sox are timed.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every input file uses this rate. The WAV header's byte rate and the 160-sample AMR frames are
// both derived from it.
constexpr std::uint32_t kRate = 8000;

// The seed is fixed at 1, so every run of the benchmark gets the same samples and the same input
// files.
std::vector<std::int16_t> Signal(std::size_t count) {
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<std::int16_t> samples(count);
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // A voice-like pitch wandering between 120 and 600 Hz with syllables.
        const double frequency = 360.0 + 240.0 * std::sin(2 * std::numbers::pi * 0.3 * t);
        // The phase is summed step by step rather than computed as frequency times t, so the
        // changing pitch never makes the wave jump. At t = 0 the frequency is 360 Hz, which adds
        // about 0.283 radians per sample.
        phase += 2 * std::numbers::pi * frequency / kRate;
        // The loudness swings between 0.1 and 1.0 four times a second, like syllables.
        const double envelope = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 4.0 * t);
        const double value =
            envelope * (9000.0 * std::sin(phase) + 3000.0 * std::sin(2.7 * phase)) + 600.0 * noise(random);
        // The peak is about 12000 plus noise with a standard deviation of 600. The clamp only
        // catches rare noise spikes before rounding to 16 bits.
        samples[i] = static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
    }
    return samples;
}

// Writes the lowest `bytes` bytes of `value`, low byte first. For example, 8000 with 4 bytes gives
// 0x40 0x1F 0x00 0x00.
void Put(std::ofstream &out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>(value >> (8 * i)));
}

void WritePcmWav(const fs::path &path, const std::vector<std::int16_t> &samples) {
    std::ofstream out(path, std::ios::binary);
    // Each mono 16-bit sample takes 2 bytes. For example, 10 minutes is 4,800,000 samples, or
    // 9,600,000 data bytes.
    const auto dataLength = static_cast<std::uint32_t>(2 * samples.size());
    out.write("RIFF", 4);
    // The RIFF size counts everything after this field: the 36 header bytes that follow plus the
    // data.
    Put(out, 36 + dataLength, 4);
    out.write("WAVEfmt ", 8);
    // The fmt chunk is 16 bytes long, followed by format tag 1 (PCM) and 1 channel.
    Put(out, 16, 4);
    Put(out, 1, 2);
    Put(out, 1, 2);
    Put(out, kRate, 4);
    // The byte rate is rate × 2 bytes per sample. Next come the block alignment (2) and bits per
    // sample (16).
    Put(out, 2 * kRate, 4);
    Put(out, 2, 2);
    Put(out, 16, 2);
    out.write("data", 4);
    Put(out, dataLength, 4);
    out.write(reinterpret_cast<const char *>(samples.data()), dataLength);  // little-endian host
}

bool WriteAmr(const fs::path &path, const std::vector<std::int16_t> &samples) {
    struct Deleter {
        void operator()(void *state) const { Encoder_Interface_exit(state); }
    };
    // Passing 0 turns discontinuous transmission off. The unique_ptr releases the encoder on every
    // return path.
    const std::unique_ptr<void, Deleter> encoder(Encoder_Interface_init(0));
    if (!encoder)
        return false;
    std::ofstream out(path, std::ios::binary);
    // The AMR-NB storage file header goes before the first frame.
    out.write("#!AMR\n", 6);
    // Each frame is 160 samples (20 ms at 8000 Hz). A trailing partial frame is dropped. For
    // example, 4,800,000 samples give 30,000 frames.
    for (std::size_t at = 0; at + 160 <= samples.size(); at += 160) {
        unsigned char frame[64];
        const int length = Encoder_Interface_Encode(encoder.get(), MR122, samples.data() + at, frame, 0);
        if (length <= 0)
            return false;
        out.write(reinterpret_cast<const char *>(frame), length);
    }
    // The result is false if any write to the stream failed.
    return static_cast<bool>(out);
}

// Runs the command with its output thrown away; the wall time in
// milliseconds, or a negative value when it failed.
double TimeProcess(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The clock starts before the spawn, so the time includes process start-up as well as the
    // conversion.
    const auto start = Clock::now();
    pid_t pid = 0;
    // posix_spawnp looks the program up on PATH. The child's standard streams are all /dev/null.
    const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    // waitpid is retried when a signal interrupts it. Any other error counts as a failed run.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // A nonzero exit or a death by signal turns the time into -1, so a failed conversion is never
    // shown as a fast one.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double Median(const std::vector<std::string> &argv, int runs) {
    std::vector<double> times;
    // One failed run makes the whole median -1.
    for (int i = 0; i < runs; ++i) {
        const double ms = TimeProcess(argv);
        if (ms < 0)
            return -1;
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    // For an odd count this is the middle run (run 3 of 5). For an even count it is the upper of
    // the two middle runs. main keeps `runs` at 1 or more, so `times` is never empty.
    return times[times.size() / 2];
}

struct Row {
    std::string what;
    std::vector<std::string> ours, ffmpeg, sox;  // empty: the tool has no such conversion
};

void PrintTime(double ms) {
    if (ms < 0) {
        std::printf(" %10s", "n/a");
    } else {
        std::printf(" %10.1f", ms);
    }
}

void PrintRatio(double peer, double ours) {
    // A failed peer, or our time being zero or negative, shows n/a instead of dividing.
    if (peer < 0 || ours <= 0) {
        std::printf(" %8s", "n/a");
    } else {
        std::printf(" %8.2f", peer / ours);
    }
}

}  // namespace

int main(int argc, char **argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    // Values below 1, including unparsable ones that atoi reads as 0, become 1 run.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string tool = PHONORA_SOUNDCONV;

    std::string pattern = (fs::temp_directory_path() / "phonora-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside `pattern` itself, so `dir` is built from the filled-in name.
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path dir = pattern;
    const auto path = [&](const char *name) { return (dir / name).string(); };

    const std::vector<std::int16_t> samples = Signal(static_cast<std::size_t>(minutes * 60 * kRate));
    WritePcmWav(path("pcm.wav"), samples);
    // 800 samples is 0.1 s, small enough that this row mostly measures process start-up.
    WritePcmWav(path("tiny.wav"), Signal(800));
    // TimeProcess is used here only for its success check: a negative time means ffmpeg could not
    // make ima.wav.
    const bool madeIma = TimeProcess({"ffmpeg", "-nostdin", "-y", "-i", path("pcm.wav"), "-c:a",
                                      "adpcm_ima_wav", path("ima.wav")}) >= 0;
    const bool madeAmr = WriteAmr(path("speech.amr"), samples);
    if (!madeIma || !madeAmr) {
        std::fprintf(stderr, "bench_sound: could not make the input files in %s\n", dir.c_str());
        return 1;
    }
    std::printf(
        "inputs: %.1f min at %u Hz mono; pcm.wav %ju bytes, ima.wav %ju bytes, speech.amr %ju bytes; "
        "median of %d runs\n",
        minutes, kRate, std::uintmax_t{fs::file_size(path("pcm.wav"))},
        std::uintmax_t{fs::file_size(path("ima.wav"))}, std::uintmax_t{fs::file_size(path("speech.amr"))},
        runs);

    const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i"};
    const auto with = [](std::vector<std::string> base, std::initializer_list<std::string> more) {
        base.insert(base.end(), more);
        return base;
    };
    // All rows write to the same out_*.wav names, so each run overwrites the previous output.
    const std::vector<Row> rows = {
        {"IMA ADPCM WAV -> PCM WAV",
         {tool, "wav2pcm", path("ima.wav"), path("out_ours.wav")},
         with(ffmpeg, {path("ima.wav"), "-c:a", "pcm_s16le", path("out_ffmpeg.wav")}),
         {"sox", path("ima.wav"), "-e", "signed-integer", "-b", "16", path("out_sox.wav")}},
        {"AMR-NB -> PCM WAV",
         {tool, "amr2pcm", path("speech.amr"), path("out_ours.wav")},
         with(ffmpeg, {path("speech.amr"), "-c:a", "pcm_s16le", path("out_ffmpeg.wav")}),
         {}},
        {"PCM WAV -> ADPCM WAV (ours: phone ADPCM, peers: IMA ADPCM)",
         {tool, "wav2adpcm", path("pcm.wav"), path("out_ours.wav")},
         with(ffmpeg, {path("pcm.wav"), "-c:a", "adpcm_ima_wav", path("out_ffmpeg.wav")}),
         {"sox", path("pcm.wav"), "-e", "ima-adpcm", path("out_sox.wav")}},
        {"start-up only: 0.1 s PCM WAV -> PCM WAV",
         {tool, "wav2pcm", path("tiny.wav"), path("out_ours.wav")},
         with(ffmpeg, {path("tiny.wav"), "-c:a", "pcm_s16le", path("out_ffmpeg.wav")}),
         {"sox", path("tiny.wav"), "-e", "signed-integer", "-b", "16", path("out_sox.wav")}},
    };

    std::printf("%-60s %10s %10s %8s %10s %8s\n", "conversion (wall ms, median)", "ours", "ffmpeg", "ratio",
                "sox", "ratio");
    int failures = 0;
    for (const Row &row : rows) {
        const double ours = Median(row.ours, runs);
        const double ff = Median(row.ffmpeg, runs);
        // A row without a sox command gets -1, which prints as n/a.
        const double sx = row.sox.empty() ? -1 : Median(row.sox, runs);
        // Only our own failures affect the exit status. A failed peer just shows n/a.
        if (ours < 0)
            ++failures;
        std::printf("%-60s", row.what.c_str());
        PrintTime(ours);
        PrintTime(ff);
        PrintRatio(ff, ours);
        PrintTime(sx);
        PrintRatio(sx, ours);
        std::printf("%s\n", row.sox.empty() ? "   (sox on Debian has no AMR handler)" : "");
    }
    // The folder and every input and output file are removed only after all rows are done.
    fs::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
