// Oscilloscope files: the sheet and its tracks as one model, and the two
// encodings it is saved in, ".osc" (binary) and ".oscx" (XML). The layout of
// both is docs/oscilloscope-files.md; this header is their only reader and
// writer.
//
// Readers take the whole file as bytes and decide the encoding by content,
// never by the name. A file is either read whole into an OscFile or refused
// with one reason; nothing is half read, so the caller can parse first and
// touch its graph only after the read succeeded. Qt Core only (no widgets,
// no libxml2), so the fuzz targets link small.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace osc {

// What a reader accepts. A file beyond these is refused, not cut down.
constexpr int kVersion = 1; // the version this program writes and the newest it reads
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;
constexpr int kMaxTracks = 8;
constexpr int kMinBuffer = 500;
constexpr int kMaxBuffer = 100000; // samples a track, also the most a file may hold
constexpr int kMaxTextBytes = 4096; // UTF-8 bytes of a name, unit or note

// Time base of the time bar: milliseconds from the start, time since the
// start as h:mm:ss.zzz, or wall-clock time.
enum class TimeBase : uint8_t { Milliseconds = 0, Relative = 1, Absolute = 2 };
// Lines between samples: holding each value until the next ("square") or
// straight from one to the next.
enum class LineType : uint8_t { Step = 0, Straight = 1 };

struct Sample {
    double ms = 0; // from the start of the acquisition
    double value = 0;
    bool operator==(const Sample&) const = default;
};

struct Track {
    QString name; // a parameter's name or short description, binds the track on load
    QString unit;
    QString note;
    double scale = 1; // value per vertical division, never 0
    double offset = 0; // added to the value before scaling
    bool visible = true;
    std::vector<Sample> samples; // times never decrease
    bool operator==(const Track&) const = default;
};

struct Sheet {
    double msPerDiv = 500; // horizontal scale, > 0
    int bufferSize = 10000; // kMinBuffer .. kMaxBuffer samples a track
    TimeBase timeBase = TimeBase::Milliseconds;
    LineType lineType = LineType::Step;
    bool grid = true;
    bool trackList = true;
    bool timeBar = true;
    bool samples = false; // marks at the samples
    bool measureBars = false;
    bool split = false; // each track in its own band
    qint64 startMsSinceEpoch = 0; // wall-clock start (UTC) of the acquisition, 0 unknown
    bool operator==(const Sheet&) const = default;
};

struct File {
    Sheet sheet;
    std::vector<Track> tracks;
    bool operator==(const File&) const = default;
};

enum class Encoding { Binary, Xml };

// The bytes of the file. The caller writes them atomically.
QByteArray Encode(const File& file, Encoding encoding);

struct ReadResult {
    bool ok = false;
    QString reason; // why it was refused, in English, without the file name
    Encoding encoding = Encoding::Binary;
    File file;
};

// Reads either encoding, by content: the binary one by its magic, XML by
// its first non-blank character '<'.
ReadResult Decode(const QByteArray& bytes);

// Reads the file at path: refuses one over kMaxFileBytes before reading it.
// The reason names neither the path (the caller adds it).
ReadResult ReadFile(const QString& path);

// The text with every character XML cannot carry (controls, U+FFFE,
// U+FFFF) replaced by a blank: what a track's texts may hold, so both
// encodings carry the same texts.
QString CleanText(const QString& text);

// The check every reader and the graph share: empty when the file may be
// shown, else the reason (too many tracks, samples beyond the buffer, a
// number that is not finite, a scale of 0, times that go back).
QString Validate(const File& file);

} // namespace osc
