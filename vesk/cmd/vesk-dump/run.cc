#include "vesk/cmd/vesk-dump/run.h"

#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "vesk/cmd/vesk-dump/listing.h"
#include "vesk/cmd/vesk-dump/options.h"
#include "vesk/cmd/vesk-dump/report.h"
#include "vesk/cmd/vesk-dump/tz/timefmt.h"
#include "vesk/fqueue/fqueue.h"
#include "vesk/io/posfile.h"
#include "vesk/path.h"

namespace vesk::dump {

namespace {

template <typename Int>
std::string Str(Int v) {
  return std::to_string(v);
}

// Diagnostics go out one line per write; a failure to write them is ignored.
void Say(Sink& err, std::string_view line) { (void)err.Write(line); }

// One run. The report is buffered by the rule of Output (output.h); before
// a diagnostic and at the end, the sink also settles what it holds back
// (Sink::Settle).
class Runner {
 public:
  Runner(const Env& env, Sink& out, Sink& err, FileSystem& fs, const ListingTuning& tuning)
      : env_(env), out_(out), err_(err), fs_(fs), tuning_(tuning) {}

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
  const ListingTuning& tuning_;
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
  AppendHeaderReport(out_, queue, header, *zone);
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
      AppendPositionLine(out_, opts_.pos, pos);
    }
  }

  const ListingResult listed = ListFrames(*file,
                                          ListingOptions{.limit = opts_.limit,
                                                         .pretty = opts_.pretty,
                                                         .cpus = env_.cpus,
                                                         .tuning = tuning_,
                                                         .memory_limit = env_.memory_limit,
                                                         .cgroup_limit = env_.cgroup_limit},
                                          out_);
  if (!OutputOk()) return kExitFailure;
  if (listed.read_error) {
    if (!Diagnose("read error at offset " + Str(listed.error_offset) + ": " +
                  listed.read_error.text() + "\n")) {
      return kExitFailure;
    }
  }
  AppendTotal(out_, listed.count);
  if (!Flush()) return kExitFailure;
  (void)file->Close();
  return kExitOk;
}

}  // namespace

int Run(std::span<const std::string> argv, const Env& env, Sink& out, Sink& err, FileSystem& fs,
        const ListingTuning& tuning) {
  std::unique_ptr<Runner> runner;
  try {
    runner = std::make_unique<Runner>(env, out, err, fs, tuning);
    return runner->Run(argv);
  } catch (const std::bad_alloc&) {
    // The report ends with the last complete block, and the message comes
    // after it.
    if (runner) runner->WriteCompleteBlocks();
    Say(err, "out of memory\n");
    return kExitFailure;
  } catch (const std::exception& e) {
    // Nothing the run does throws anything else on purpose; whatever does
    // ends the run the same way, with its own text.
    if (runner) runner->WriteCompleteBlocks();
    Say(err, std::string("internal error: ") + e.what() + "\n");
    return kExitFailure;
  }
}

}  // namespace vesk::dump
