// The usage text of `phonora --help`: the same words as the manual page and
// the README.
#pragma once

namespace phonora::cli {

// Printed exactly as written by --help; the raw string keeps every line break and space, so the
// description columns are aligned by hand with spaces. The exit statuses and the category and
// option names listed here are plain text: nothing in the code ties them to the exit constants,
// the category words or the options defined on the command line. A change to either side has to be
// copied into this text, and the text ends with a newline so the shell prompt starts on a line of
// its own.
inline constexpr const char *kUsage =
    R"(Usage: phonora [OPTIONS] COMMAND [ARGS]

Commands
  detect                     find a phone and print what it is
  info                       connect and print what the main window shows, plus the protocol version and the categories
  ports                      the ports detection would probe, with their driver and kind
  ls [CATEGORY...]           list objects (every category the phone has, or those named)
  get OBJECT... | --all [CATEGORY...]   fetch objects into the output folder
  put FILE...                send files as the send command does: one file over the download-object
                             channel, several as object writes (the video and sound conversions included)
  rm OBJECT...               delete objects
  backup DIR                 keep every object of the phone in DIR/MODEL-IMEI/CATEGORY/, with a manifest;
                             a later run fetches only what is new or changed (--dry-run: what it would fetch)
  restore DIR [CATEGORY...]  send back the objects of a backup that the phone does not have (--dry-run)
  mount DIR                  the phone as a folder (FUSE), served in the background until
                             fusermount3 -u DIR; -f, --foreground: in this terminal, Ctrl-C ends it
  caps                       the formats the phone accepts
  convert IN OUT             sound conversion without a phone, chosen by the two files' forms
  doctor                     explain every serial port and what to do about it

Options (before or after the command)
  -p, --port PATH            probe only PATH (no discovery); also PHONORA_PORT
  -t, --timeout SECONDS      how long to look for a phone (default 20)
  -o, --output DIR           where get writes, made if missing (default: the current folder)
  -y, --yes                  replace existing files without asking
      --convert=never|ask|always   PCM copies of ADPCM/AMR sounds (default: the saved setting; "ask" only on a terminal, otherwise never)
      --json                 one JSON document on standard output
  -q, --quiet                no progress
  -v, --verbose              the core's log lines (a listing's replies) on standard error
      --trace[=FILE]         the exchange with the phone (as PHONORA_TRACE)
  -h, --help; -V, --version

CATEGORY: pictures, animations, sounds, videos, ringtones, vcards, vcalendars.
OBJECT: the display name as ls prints it, or CATEGORY/NAME when it is ambiguous.
Exit status: 0 done, 1 failed, 2 usage, 3 no phone found, 4 phone lost,
5 local file missing or not writable, 130 interrupted.
)";

}  // namespace phonora::cli
