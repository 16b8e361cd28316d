#include "vesk/cmd/vesk-dump/run.h"

#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "vesk/cmd/vesk-dump/abspath.h"
#include "vesk/cmd/vesk-dump/listing.h"
#include "vesk/cmd/vesk-dump/options.h"
#include "vesk/cmd/vesk-dump/tz/timefmt.h"
#include "vesk/fqueue/fqueue.h"
#include "vesk/io/posfile.h"

namespace vesk::dump {

namespace {

template <typename Int>
std::string Str(Int v) {
  return std::to_string(v);
}

// Diagnostics go out one line per write; a failure to write them is ignored.
void Say(Sink& err, std::string_view line) { (void)err.Write(line); }

// The report is buffered and goes out in large writes: before every read of
// the queue file (a read may wait for data, and what is listed so far must
// not wait with it), before every diagnostic (so that standard output and
// standard error keep the order of the run), when the buffer is full, and
// at the end. Before a diagnostic and at the end, the sink also settles
// what it holds back (Sink::Settle).
class Runner {
 public:
  Runner(const Env& env, Sink& out, Sink& err, FileSystem& fs)
      : env_(env), out_(out), err_(err), fs_(fs) {}

  int Run(std::span<const std::string> argv);

  // For a run that cannot go on (out of memory): writes the complete blocks
  // still buffered and drops the one being built.
  void WriteCompleteBlocks() {
    out_.FlushMarked();
    out_.Settle();
  }

 private:
  // Writes the buffered report out and settles the sink. False, with the
  // failure reported, when this or an earlier write of the report failed.
  bool Flush();
  // False, with the failure reported, when a write of the report failed.
  bool OutputOk();
  // Writes a diagnostic line after the report so far; false when the
  // report could not be written (the line is then not written).
  bool Diagnose(std::string_view line);
  void PrintHeader(const FQueue& queue, const FQueueHeader& header);

  const Env& env_;
  Output out_;
  Sink& err_;
  FileSystem& fs_;
  Options opts_;
};

bool Runner::Flush() {
  out_.Settle();
  return OutputOk();
}

bool Runner::OutputOk() {
  if (out_.error().ok()) return true;
  Say(err_, "failed to write output: " + out_.error().text() + "\n");
  return false;
}

bool Runner::Diagnose(std::string_view line) {
  if (!Flush()) return false;
  Say(err_, line);
  return true;
}

void Runner::PrintHeader(const FQueue& queue, const FQueueHeader& header) {
  std::unique_ptr<TimeZone> zone = LoadLocalZone(fs_, env_.tz);
  out_.Append("File: " + queue.String() + "\n");
  out_.Append("Dest: " + queue.Dest() + "\n");
  out_.Append("Method: " + queue.Method() + "\n");
  out_.Append("Header.MaxCount: " + Str(header.MaxCount) + "\n");
  out_.Append("Header.CreatedTime: " + FormatTime(header.CreatedTime, *zone) + " (" +
              Str(header.CreatedTime) + ")\n");
  out_.Append("Header.OutdateTime: " + FormatTime(header.OutdateTime, *zone) + " (" +
              Str(header.OutdateTime) + ")\n");
  out_.MarkBlockEnd();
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
  if (Error err = AbsPath(opts_.file, fs_, env_.pwd, &path)) {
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
  if (Error err = queue.OpenRead(fs_, env_.now_unix_nanos, &file, &header)) {
    Say(err_, "failed to open file: " + err.text() + "\n");
    return kExitFailure;
  }

  if (opts_.header) PrintHeader(queue, header);

  if (!opts_.pos.empty()) {
    // Opening a position file that is a FIFO waits for its writer.
    if (!Flush()) return kExitFailure;
    Position pos;
    if (Error err = ReadPosFile(fs_, opts_.pos, &pos)) {
      if (!Diagnose("warning: failed to read pos file: " + err.text() + "\n")) {
        return kExitFailure;
      }
    } else {
      int64_t at = 0;
      if (Error err = file->Seek(pos.offset, SEEK_SET, &at)) {
        Diagnose("failed to seek to offset " + Str(pos.offset) + ": " + err.text() + "\n");
        return kExitFailure;
      }
      out_.Append("Using pos file " + opts_.pos + ": offset=" + Str(pos.offset) +
                  ", processed_events=" + Str(pos.processed_events) + "\n");
      out_.MarkBlockEnd();
    }
  }

  // The listing's reader is made after any move of the file: it takes the
  // file's position once.
  const ListingResult listed = ListFrames(*file, ListingOptions{opts_.limit, opts_.pretty}, out_);
  if (!OutputOk()) return kExitFailure;
  if (listed.read_error) {
    if (!Diagnose("read error at offset " + Str(listed.error_offset) + ": " +
                  listed.read_error.text() + "\n")) {
      return kExitFailure;
    }
  }
  out_.Append("Total messages: " + Str(listed.count) + "\n");
  if (!Flush()) return kExitFailure;
  (void)file->Close();
  return kExitOk;
}

}  // namespace

int Run(std::span<const std::string> argv, const Env& env, Sink& out, Sink& err, FileSystem& fs) {
  std::unique_ptr<Runner> runner;
  try {
    runner = std::make_unique<Runner>(env, out, err, fs);
    return runner->Run(argv);
  } catch (const std::bad_alloc&) {
    // The report ends with the last complete block, and the message comes
    // after it.
    if (runner) runner->WriteCompleteBlocks();
    Say(err, "out of memory\n");
    return kExitFailure;
  }
}

}  // namespace vesk::dump
