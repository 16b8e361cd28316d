#include "vesk/cmd/vesk-dump/run.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>

#include "vesk/cmd/vesk-dump/abspath.h"
#include "vesk/cmd/vesk-dump/options.h"
#include "vesk/cmd/vesk-dump/posfile.h"
#include "vesk/cmd/vesk-dump/prettyjson.h"
#include "vesk/cmd/vesk-dump/timefmt.h"
#include "vesk/fqueue/fqueue.h"
#include "vesk/io/buffered_reader.h"
#include "vesk/io/frame.h"

namespace vesk::dump {

namespace {

template <typename Int>
void AppendInt(Output& out, Int v) {
  char* p = out.Reserve(24);
  out.Commit(static_cast<size_t>(std::to_chars(p, p + 24, v).ptr - p));
}

template <typename Int>
std::string Str(Int v) {
  return std::to_string(v);
}

// Diagnostics go out one line per write; a failure to write them is ignored.
void Say(Sink& err, std::string_view line) { (void)err.Write(line); }

class Runner {
 public:
  Runner(Sink& out, Sink& err, FileSystem& fs) : out_(out), err_(err), fs_(fs) {}

  int Run(std::span<const std::string> argv);

 private:
  // Writes the buffered report out; false (and the message said) when the
  // write failed.
  bool Flush();
  void PrintHeader(const FQueue& queue, const FQueueHeader& header);
  int64_t ListMessages(File& file);

  Output out_;
  Sink& err_;
  FileSystem& fs_;
  Options opts_;
};

bool Runner::Flush() {
  out_.Flush();
  if (out_.error().ok()) return true;
  Say(err_, "failed to write output: " + out_.error().text() + "\n");
  return false;
}

void Runner::PrintHeader(const FQueue& queue, const FQueueHeader& header) {
  std::unique_ptr<TimeZone> zone = LoadLocalZone(std::getenv("TZ"));
  out_.Append("File: " + queue.String() + "\n");
  out_.Append("Dest: " + queue.Dest() + "\n");
  out_.Append("Method: " + queue.Method() + "\n");
  out_.Append("Header.MaxCount: " + Str(header.MaxCount) + "\n");
  out_.Append("Header.CreatedTime: " + FormatTime(header.CreatedTime, *zone) + " (" +
              Str(header.CreatedTime) + ")\n");
  out_.Append("Header.OutdateTime: " + FormatTime(header.OutdateTime, *zone) + " (" +
              Str(header.OutdateTime) + ")\n");
}

int Runner::Run(std::span<const std::string> argv) {
  const std::string argv0 = argv.empty() ? std::string() : argv[0];
  ParseResult parsed = ParseOptions(argv.empty() ? argv : argv.subspan(1), &opts_);
  switch (parsed.outcome) {
    case ParseOutcome::kHelp:
      Say(err_, Usage(argv0));
      return kExitOk;
    case ParseOutcome::kError:
      Say(err_, parsed.message + "\n" + Usage(argv0));
      return kExitUsage;
    case ParseOutcome::kOk:
      break;
  }
  if (opts_.file.empty()) {
    Say(err_, "-file is required\n");
    return kExitUsage;
  }

  std::string path;
  if (Error err = AbsPath(opts_.file, &path)) {
    Say(err_, "failed to resolve path: " + err.text() + "\n");
    return kExitFailure;
  }
  FQueue queue;
  if (Error err = OpenFQueue(path, &queue)) {
    Say(err_, "invalid vesk file: " + err.text() + "\n");
    return kExitFailure;
  }
  std::unique_ptr<File> file;
  FQueueHeader header;
  if (Error err = queue.OpenRead(fs_, &file, &header)) {
    Say(err_, "failed to open file: " + err.text() + "\n");
    return kExitFailure;
  }

  if (opts_.header) {
    PrintHeader(queue, header);
    if (!Flush()) return kExitFailure;
  }

  if (!opts_.pos.empty()) {
    Position pos;
    if (Error err = readPosFile(fs_, opts_.pos, &pos)) {
      Say(err_, "warning: failed to read pos file: " + err.text() + "\n");
    } else {
      int64_t at = 0;
      if (Error err = file->Seek(pos.offset, SEEK_SET, &at)) {
        Say(err_, "failed to seek to offset " + Str(pos.offset) + ": " + err.text() + "\n");
        return kExitFailure;
      }
      out_.Append("Using pos file " + opts_.pos + ": offset=" + Str(pos.offset) +
                  ", processed_events=" + Str(pos.processed_events) + "\n");
      if (!Flush()) return kExitFailure;
    }
  }

  const int64_t count = ListMessages(*file);
  if (count < 0) return kExitFailure;
  out_.Append("Total messages: " + Str(count) + "\n");
  if (!Flush()) return kExitFailure;
  (void)file->Close();
  return kExitOk;
}

// Lists frames from the file's current position; returns the number listed,
// or -1 when the output failed.
int64_t Runner::ListMessages(File& file) {
  BufferedReader reader(file);
  std::array<char, FqueuePrefixSize> prefix;
  std::string payload;
  JsonRenderer renderer;
  int64_t count = 0;
  while (opts_.limit <= 0 || count < opts_.limit) {
    int64_t offset = 0;
    if (reader.Position(&offset)) offset = 0;
    size_t consumed = 0;
    Error err = ReadFqueueData(reader, prefix, &payload, &consumed);
    if (err) {
      // A damaged or truncated frame reads as the end of the file.
      if (err.Is(ErrEOF()) || err.Is(ErrUnexpectedEOF())) break;
      Say(err_, "read error at offset " + Str(offset) + ": " + err.text() + "\n");
      break;
    }
    ++count;
    out_.Append("#");
    AppendInt(out_, count);
    out_.Append(" offset=");
    AppendInt(out_, offset);
    out_.Append(" length=");
    AppendInt(out_, consumed);
    out_.Append('\n');
    if (!opts_.pretty || !renderer.Render(payload, out_)) out_.Append(payload);
    out_.Append('\n');
    if (!Flush()) return -1;
  }
  return count;
}

}  // namespace

int Run(std::span<const std::string> argv, Sink& out, Sink& err, FileSystem& fs) {
  try {
    Runner runner(out, err, fs);
    return runner.Run(argv);
  } catch (const std::bad_alloc&) {
    // What was buffered but not written goes with the runner: the report
    // ends at the last block written, and the message comes after it.
    Say(err, "out of memory\n");
    return kExitFailure;
  }
}

}  // namespace vesk::dump
