/*
 * Holds the command-line tool's user-facing text as two fixed strings: the full manual and a
 * one-line reminder of the call forms. Both functions take no input, share no state and build a
 * new std::string on each call, so they can be called in any order and from several threads.
 * Neither prints anything; choosing the stream is left to the caller. Both texts name the same
 * four commands, and nothing in the code ties them together, so a command that is added, renamed
 * or dropped has to be changed in both. The reminder ends by pointing to --help, which the manual
 * lists as the way to show it.
 */
#include "help.h"

namespace varnoskel::cli {

// No values are filled in: defaults, limits and column names are typed by hand. If the default of
// --panels (12), --block (4096) or --max-length (20 ms) changes where options are handled, this
// text has to change too, and the compiler will not notice a mismatch. The section on detect's
// options serves three commands: plot takes it without --format and --jobs, repair without
// --format. An option added there is therefore promised to all three unless those sentences
// exclude it. Under repair, the entries for --output and --in-place form one sentence across the
// dots, so they have to stay next to each other.
std::string helpText()
{
    // A raw string keeps line breaks, quotes and backslashes as typed. It ends at the first
    // closing parenthesis directly followed by a double quote, so text that needs this pair calls
    // for a custom delimiter. The text starts right after the opening parenthesis, which avoids an
    // empty first line, and it already ends with a line break. Spaces are printed as they stand,
    // so indenting the literal with the code would shift its columns. Two sets of numbers belong
    // together: 0x103 and 259 are one method id (256 + 3), and the statuses for interruption are
    // 128 plus the signal number, as 128 + 2 = 130 for SIGINT.
    return R"(varnoskel: finds clicks in audio files.

Usage:
  varnoskel methods
      Lists every detection method (built-in and plug-in): index, id, name,
      category, description, and each parameter's id, name, description,
      default and valid range.
  varnoskel detect [options] FILE...
      Runs click detection over each FILE (WAV, FLAC, AIFF, OGG and every
      other format libsndfile reads; "-" is standard input) and writes where
      the clicks are and which channels marked each.
  varnoskel plot [options] FILE --output FILE.png
      Draws one PNG (1600 pixels wide) for reviewing FILE's clicks: every
      channel's waveform over the whole file with each click marked and
      counted, and under it close-ups of a few milliseconds around the
      clicks, each with the click's span shaded and its time and length.
      Takes detect's options (not --format or --jobs) and:
        --panels N   Close-ups to draw, 0 to 200. Default 12.
        --largest    Close-ups of the longest clicks instead of the first.
        --repaired   Draws over each close-up, in green, the samples as
                     `varnoskel repair` would write them, and labels it
                     with what the repair did ("repaired", or "left
                     alone" and why); the labels also go to stderr.
          varnoskel plot --panels 8 --largest side-a.flac -o side-a.png
  varnoskel repair [options] FILE --output OUT
      Detects the clicks in FILE and writes OUT, a copy with each click
      replaced by an interpolation from the audio around it (least-squares
      autoregressive). Every other sample is copied exactly where OUT's
      coding holds it. OUT's format follows its name (.wav, .flac, .aiff,
      .caf, .au, .w64, .rf64, .ogg, .opus, .mp3), keeping FILE's sample
      format where that format holds it, or --output-format; a name
      without one of these keeps FILE's format. OUT keeps FILE's rate,
      channels, metadata strings and WAV broadcast extension. An integer
      coding holds at full scale what goes past it (counted), writes NaN
      as 0 (counted), and a bit depth below FILE's gets TPDF dither (the
      same bits on every run). The summary counts the samples that differ
      in the written file and names a lossy coding decoded or re-encoded.
      Takes detect's options (not --format). One decision over each run's
      features (how the repair changes it against the error the model
      expects, whether the audio after it continues the audio before it)
      says whether to replace it; runs longer than --max-length, and runs
      whose shape came just before (the edges of a synthetic bass), are
      left alone and reported. Also:
        --output OUT   The repaired file, or an existing folder for several
                       FILEs (each keeps its name). Never FILE itself...
        --in-place     ...unless this is given instead of --output.
        --report CSV   The runs, with detect's csv columns, `repaired`
                       (yes/no), `reason` and the samples replaced,
                       `repaired_start` to `repaired_end` (end exclusive;
                       a long click's tail may reach past its run) and
                       `channels`, the run's channel numbered from 1,
                       and `repaired_from`: its own channel, another
                       channel copied (the same around it) or another
                       channel as evidence (related: a stereo mix), and
                       `found_by`: "run", or "difference with channel
                       N" for a span where two channels of a mono
                       source differ (no run needed).
        --output-format MAJOR[:SUBTYPE]
                       The format whatever OUT's name says:
                       wav, wavex, rf64, w64, aiff, caf, au, flac, ogg, mp3;
                       pcm8, pcm16, pcm24, pcm32, float, double, vorbis, opus.
        --no-dither    Rounds instead of dithering when the bit depth falls.
        --runs FILE    Repairs the runs of FILE instead of detecting: detect's
                       csv or a --report (their positions on the timeline,
                       as --start gives it; rows of other files skipped), a
                       csv with start,end,channel (frames from the file's
                       first, end exclusive, channel from 1), or a label
                       track (Audacity's or detect's: start and end in
                       seconds; channels from "ch 1, 2" in the label, else
                       all). Every run given is repaired: delete the rows
                       that are not clicks.
        --strength gentle|normal|strong|N
                       How sure the decision must be (0.5, 1, 2 or a
                       number from 0.01 to 100 that multiplies its odds;
                       default normal).
        --max-length MS  Longest run repaired, milliseconds (default 20).
        --difference FILE.wav
                       Also writes input minus output (32-bit float WAV):
                       the clicks taken away, to listen to. One FILE only.
        --dry-run      Writes no audio: the summary and --report only.
        --channels-apart
                       Repairs each channel from itself alone: no run takes
                       another channel's samples (copied where the channels
                       are the same around it) or that channel as evidence
                       (where the two are related: a stereo mix).
      FILE "-" (standard input) is kept in a temporary file for the
      second reading, removed when the run ends.
          varnoskel repair side-a.flac --output side-a-repaired.flac --report side-a.csv
  varnoskel --help
      Shows this text.

Options of detect:
  -m, --method ID|NAME   Detection method, by id (hex or decimal) or by name
                         in any letter case. Default, for detect, plot and
                         repair alike: "Predictive Click Detection" (0x501)
                         where its plug-in is installed, else 0x102.
                           --method 0x103
                           --method 259
                           --method "digital click detection"
  -p, --param NAME=VALUE Sets a parameter by the name `varnoskel methods`
                         shows; may be repeated. Parameters not given keep
                         the method's defaults. A value outside the
                         parameter's range is a usage error.
                           --param "Detection Width=0.7"
      --threshold VALUE  Short for --param "Threshold=VALUE".
                           --threshold 0.3
      --detection VALUE  Short for --param "Detection=VALUE".
                           --detection 0.4
      --width VALUE      Short for --param "Detection Width=VALUE".
                           --width 0.7
  -b, --block N          Samples per channel handed to the library at a time,
                         1 to 1048576. Default 4096.
                           --block 8192
  -s, --start N          Timeline position of each file's first sample, a
                         64-bit whole number; event positions and times count
                         from it. Default 0.
                           --start 44100
  -f, --format FORMAT    table (default): for people, times as h:mm:ss.mmm,
                           channels by number, a summary per file.
                         csv: one row per click under the header
                           file,method,start,end,length,channel_mask,start_seconds,end_seconds,score,channels
                           (channels: the numbers joined by ";", as 1;40;
                           score: higher is more certain where the method
                           scores clicks, as 0x501 does, else 1)
                         json: one document with each file's sample rate,
                           channels, frames, method, parameters and clicks.
                         labels: a label track for audio editors (start and
                           end in seconds from the file's first sample, a
                           tab, "click ch 1, 2"); several files need
                           --output-dir.
                           --format csv
  -o, --output FILE      Writes the results to FILE instead of standard
                         output. Messages and summaries always go to stderr.
                         FILE is replaced only by a complete result: a run
                         that fails for every file, or is interrupted,
                         leaves it as it was.
                           --output side-a.csv
      --output-dir DIR   Writes one file per input into DIR, named after
                         the input (side-a.flac gives side-a.csv; .txt for
                         table and labels).
                           --output-dir labels
  -j, --jobs N           Files analysed at the same time, 1 to 256. Default:
                         the number of cores. Output keeps the order of the
                         command line, and results do not depend on N.
                           --jobs 1
  -h, --help             Shows this text.

Positions and lengths are in samples, exactly as the library reports them;
times are derived from them and the file's sample rate. A progress bar
appears on stderr when stderr is a terminal and the work takes a while
(with the time so far and an estimate of the time left), and each file
ends with a summary line there (clicks, duration, speed).

Every output (--output, --output-dir's files, --report) is written through
a temporary file in its folder, renamed into place when complete; a
symbolic link is followed and the file it names keeps its permissions; a
device or a pipe (/dev/null) is written directly. An output that is an
input of the run (by any name, a link or a hard link) or another output of
it is refused before any work.

Warnings (on stderr, and in json) tell when a method cannot serve a file:
too quiet for the click detectors' onset floor, or a sample rate at which
0x101's or 0x102's band is too narrow. A file cut short by damage gives the
clicks found before the damage, then the error.

Exit status: 0 when every file was analysed, 1 when any file failed (the
others are still analysed), 2 for a usage error, 130, 143, 129 or 141
when interrupted (SIGINT, SIGTERM, SIGHUP, SIGPIPE).

Example:
  varnoskel detect --format labels --output side-a.txt side-a.flac
)";
}

// Gives the call forms as a single line. Unlike helpText, the result has no line break at its end,
// so a caller that wants one has to add it. Square brackets mark what may be left out, and the
// dots after FILE mean that several may follow. The line shows one plain form for each command and
// leaves the variants to the manual: repair, for example, also accepts --in-place instead of
// --output, and several files when OUT is an existing folder. A new option therefore needs no
// change here unless a command cannot run without it.
std::string usageHint()
{
    // The compiler joins these neighbouring literals into one string and puts nothing between
    // them. The space after the bar at the end of the first two pieces is therefore needed;
    // without it the bar and the next "varnoskel" would run together. A piece added in the middle
    // needs the same ending, and a comma between pieces would no longer join them.
    return "usage: varnoskel methods | varnoskel detect [options] FILE... | "
           "varnoskel plot [options] FILE --output FILE.png | "
           "varnoskel repair [options] FILE --output OUT (see varnoskel --help)";
}

}  // namespace varnoskel::cli
