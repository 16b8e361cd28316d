// Writes the benchmark queue files, the same bytes for the same seed and size.
//
// Usage:
//   make_queue_files set DIR SIZE [SEED]
//     DIR/bench.dump.events.0001.log  realistic JSON events of 100 B to 4 KiB,
//                                     SIZE bytes or a little more
//     DIR/bench.dump.text.0001.log    as many log-line texts, of the same lengths
//     DIR/bench.dump.tiny.0001.log    payloads of 10 to 50 B, SIZE/8 bytes
//     DIR/events.jsonl                the events' payloads, one a line
//   make_queue_files events FILE SIZE [SEED]
//     only the events file, written to FILE
//   make_queue_files worst DIR [PAYLOAD_SIZE]
//     DIR/worst.dump.NAME.0001.log, one frame each, for every name of
//     WorstPayloadNames(); PAYLOAD_SIZE defaults to the frame limit
//   make_queue_files large DIR [DIVISOR]
//     DIR/large.dump.export.0001.log     one API export document of about 3 MB
//     DIR/large.dump.documents.0001.log  a hundred such documents of about 2 MiB
//     DIR/slow.backlog                   a queue file's header and a backlog of
//                                        frames: 512 KiB of events, a 2 MiB
//                                        document, 512 KiB of events
//     DIR/slow.more                      frames that follow: 512 KiB of events
//     DIR/large.dump.many.0001.log       200,000 events, then sixteen 10 MiB
//                                        payloads of zeros, then one 10 MiB
//                                        payload of each other worst name
//     DIR/large.dump.exports.0001.log    about 128 MB of documents of 1 to 4
//                                        MB, five shapes of export in turn
//     DIR/large.dump.mixed.0001.log      about 128 MB of documents of 0.1 to
//                                        3.3 MB, of six shapes at random: API
//                                        exports and feeds, feature collections
//                                        of 17-digit coordinates, catalogues,
//                                        meshes, and objects of 3.3 MB of
//                                        projects
//     DIR/large.dump.projects.0001.log   forty such objects of 3.3 MB
//     DIR/limits.dump.string.0001.log    200,000 events, then one 8 MiB JSON
//                                        string
//     DIR/limits.dump.ends.0001.log      8 MiB payloads at the start, in the
//                                        middle and at the end of 200,000
//                                        events
//     DIR/limits.dump.sixteen.0001.log   sixteen payloads of 4 to 10 MiB, each
//                                        of another shape, among 200,000 events
//     DIR/limits.dump.numbers.0001.log   one 8 MiB array of numbers
//     every size and count divided by DIVISOR (default 1), for quick checks
//   make_queue_files shapes DIR SIZE
//     DIR/shape.dump.NAME.0001.log, SIZE bytes or a little more of documents
//     of about 2 MB of one shape each: export, features, catalogue, feed,
//     mesh, products (a catalogue of many small objects whose keys are not
//     in order); not made by dump_bench.sh
//   make_queue_files colliding FILE KEYS [SEED]
//     one frame: an object of 300 members, one key repeated, then KEYS
//     distinct 16-byte keys that share one value of the key table's hash
//     (or keys of the same shape that don't, with SEED 0); not made by
//     dump_bench.sh
// SIZE takes a K, M or G suffix (powers of 1024). SEED defaults to 1.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/payloads.h"
#include "testing/colliding_keys.h"
#include "testing/queue_writer.h"
#include "vesk/io/frame.h"

namespace {

using vesk::bench::Rng;

// A file written through a large buffer; exits the program on failure.
class OutFile {
 public:
  explicit OutFile(const std::string& path) : path_(path), f_(std::fopen(path.c_str(), "wb")) {
    if (f_ == nullptr) Die("cannot create");
    std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
  }
  ~OutFile() {
    if (std::fclose(f_) != 0) Die("cannot write");
  }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  void Write(std::string_view s) {
    if (std::fwrite(s.data(), 1, s.size(), f_) != s.size()) Die("cannot write");
    bytes_ += s.size();
  }
  size_t bytes() const { return bytes_; }

 private:
  [[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "%s %s: %s\n", what, path_.c_str(), std::strerror(errno));
    std::exit(1);
  }

  std::string path_;
  FILE* f_;
  size_t bytes_ = 0;
};

class QueueOut {
 public:
  // With `header`, the file begins with a queue file's header block; without,
  // it holds frames that continue one.
  explicit QueueOut(const std::string& path, bool header = true) : file_(path) {
    if (header) file_.Write(vesk::test::HeaderBlock(vesk::test::SampleHeader()));
  }
  void Add(std::string_view payload) {
    file_.Write(vesk::test::FramePrefix(static_cast<uint32_t>(payload.size())));
    file_.Write(payload);
  }
  size_t bytes() const { return file_.bytes(); }

 private:
  OutFile file_;
};

bool ParseSize(const char* text, size_t* size) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text) return false;
  int shift = 0;
  if (*end == 'K' || *end == 'k') shift = 10;
  if (*end == 'M' || *end == 'm') shift = 20;
  if (*end == 'G' || *end == 'g') shift = 30;
  if (shift != 0) ++end;
  if (*end != '\0') return false;
  *size = static_cast<size_t>(v) << shift;
  return true;
}

uint32_t Seed(int argc, char** argv, int at) {
  return argc > at ? static_cast<uint32_t>(std::strtoul(argv[at], nullptr, 10)) : 1;
}

int Usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s set DIR SIZE [SEED]\n"
               "       %s events FILE SIZE [SEED]\n"
               "       %s worst DIR [PAYLOAD_SIZE]\n"
               "       %s large DIR [DIVISOR]\n"
               "       %s shapes DIR SIZE\n"
               "       %s colliding FILE KEYS [SEED]\n",
               argv0, argv0, argv0, argv0, argv0, argv0);
  return 2;
}

void WriteSet(const std::string& dir, size_t size, uint32_t seed) {
  QueueOut events(dir + "/bench.dump.events.0001.log");
  QueueOut text(dir + "/bench.dump.text.0001.log");
  OutFile lines(dir + "/events.jsonl");
  // Separate streams, so that each file is the same whatever the others hold.
  Rng event_rng(seed);
  Rng text_rng(seed + 1000003u);
  while (events.bytes() < size) {
    const std::string p = vesk::bench::RealisticPayload(event_rng);
    events.Add(p);
    lines.Write(p);
    lines.Write("\n");
    text.Add(vesk::bench::TextPayload(text_rng, p.size()));
  }
  QueueOut tiny(dir + "/bench.dump.tiny.0001.log");
  Rng tiny_rng(seed + 2000003u);
  while (tiny.bytes() < size / 8) tiny.Add(vesk::bench::TinyPayload(tiny_rng));
}

// Documents of 0.1 to 3.3 MB, and the objects of projects of 3.3 MB alone.
void WriteMixed(const std::string& dir, size_t divisor) {
  using Shape = std::string (*)(Rng&, size_t);
  static constexpr Shape kShapes[] = {
      vesk::bench::ExportDocument, vesk::bench::PostFeed,     vesk::bench::PreciseFeatureCollection,
      vesk::bench::EventCatalogue, vesk::bench::MeshDocument, vesk::bench::ProjectIndex};
  const size_t projects = 3'300'000 / divisor;
  {
    QueueOut mixed(dir + "/large.dump.mixed.0001.log");
    Rng rng(4);
    while (mixed.bytes() < 128'000'000 / divisor) {
      const Shape shape = kShapes[rng() % std::size(kShapes)];
      const size_t size = (100'000 + rng() % 3'200'001) / divisor;
      mixed.Add(shape(rng, shape == vesk::bench::ProjectIndex ? projects : size));
    }
  }
  QueueOut alone(dir + "/large.dump.projects.0001.log");
  Rng rng(5);
  for (int i = 0; i < 40; ++i) alone.Add(vesk::bench::ProjectIndex(rng, projects));
}

// The files of payloads of 4 to 10 MiB among small events, for runs under a
// memory limit.
void WriteLimits(const std::string& dir, size_t divisor) {
  auto events = [divisor](QueueOut& out, Rng& rng, size_t count) {
    for (size_t i = 0; i < count / divisor; ++i) out.Add(vesk::bench::RealisticPayload(rng));
  };
  const size_t mib8 = std::max<size_t>(16, (8 << 20) / divisor);
  {
    QueueOut out(dir + "/limits.dump.string.0001.log");
    Rng rng(6);
    events(out, rng, 200'000);
    out.Add(vesk::bench::LongString(rng, mib8));
  }
  {
    QueueOut out(dir + "/limits.dump.ends.0001.log");
    Rng rng(7);
    out.Add(vesk::bench::WorstPayload("doubles", mib8));
    events(out, rng, 100'000);
    out.Add(vesk::bench::ExportDocument(rng, mib8));
    events(out, rng, 100'000);
    out.Add(vesk::bench::WorstPayload("shuffled-keys", mib8));
  }
  {
    // The worst shapes but the deep nests, whose renderings are a thousand
    // times their payloads, and three documents.
    QueueOut out(dir + "/limits.dump.sixteen.0001.log");
    Rng rng(8);
    std::vector<std::string_view> names;
    for (std::string_view name : vesk::bench::WorstPayloadNames()) {
      if (name != "nested-100" && name != "nested-1000") names.push_back(name);
    }
    names.insert(names.end(), {"export", "features", "projects"});
    for (std::string_view name : names) {
      events(out, rng, 200'000 / names.size());
      const size_t size = std::max<size_t>(16, ((4 << 20) + rng() % ((6 << 20) + 1)) / divisor);
      if (name == "export") {
        out.Add(vesk::bench::ExportDocument(rng, size));
      } else if (name == "features") {
        out.Add(vesk::bench::PreciseFeatureCollection(rng, size));
      } else if (name == "projects") {
        out.Add(vesk::bench::ProjectIndex(rng, size));
      } else {
        out.Add(vesk::bench::WorstPayload(name, size));
      }
    }
  }
  QueueOut(dir + "/limits.dump.numbers.0001.log").Add(vesk::bench::WorstPayload("zeros", mib8));
}

void WriteLarge(const std::string& dir, size_t divisor) {
  Rng rng(1);
  QueueOut(dir + "/large.dump.export.0001.log")
      .Add(vesk::bench::ExportDocument(rng, 3'000'000 / divisor));
  {
    QueueOut documents(dir + "/large.dump.documents.0001.log");
    for (int i = 0; i < 100; ++i)
      documents.Add(vesk::bench::ExportDocument(rng, (2 << 20) / divisor));
  }
  auto events = [&rng](QueueOut& out, size_t bytes) {
    for (const size_t end = out.bytes() + bytes; out.bytes() < end;)
      out.Add(vesk::bench::RealisticPayload(rng));
  };
  QueueOut backlog(dir + "/slow.backlog");
  events(backlog, (512 << 10) / divisor);
  backlog.Add(vesk::bench::ExportDocument(rng, (2 << 20) / divisor));
  events(backlog, (512 << 10) / divisor);
  QueueOut more(dir + "/slow.more", false);
  events(more, (512 << 10) / divisor);

  // The files below draw from streams of their own: the ones above stay the
  // same bytes.
  {
    QueueOut many(dir + "/large.dump.many.0001.log");
    Rng event_rng(2);
    for (size_t i = 0; i < 200'000 / divisor; ++i)
      many.Add(vesk::bench::RealisticPayload(event_rng));
    const size_t size = std::max<size_t>(16, vesk::kMaxMessageSize / divisor);
    const std::string zeros = vesk::bench::WorstPayload("zeros", size);
    for (int i = 0; i < 16; ++i) many.Add(zeros);
    for (std::string_view name : vesk::bench::WorstPayloadNames()) {
      if (name != "zeros") many.Add(vesk::bench::WorstPayload(name, size));
    }
  }
  using Shape = std::string (*)(Rng&, size_t);
  static constexpr Shape kShapes[] = {vesk::bench::ExportDocument, vesk::bench::FeatureCollection,
                                      vesk::bench::EventCatalogue, vesk::bench::PostFeed,
                                      vesk::bench::MeshDocument};
  QueueOut exports(dir + "/large.dump.exports.0001.log");
  Rng export_rng(3);
  for (size_t i = 0; exports.bytes() < 128'000'000 / divisor; ++i) {
    const size_t size = (1'000'000 + export_rng() % 3'000'001) / divisor;
    exports.Add(kShapes[i % std::size(kShapes)](export_rng, size));
  }
  WriteMixed(dir, divisor);
  WriteLimits(dir, divisor);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage(argv[0]);
  const std::string_view mode = argv[1];
  size_t size = 0;
  if (mode == "set" || mode == "events") {
    if (argc < 4 || !ParseSize(argv[3], &size)) return Usage(argv[0]);
    const uint32_t seed = Seed(argc, argv, 4);
    if (mode == "set") {
      WriteSet(argv[2], size, seed);
    } else {
      QueueOut events(argv[2]);
      Rng rng(seed);
      while (events.bytes() < size) events.Add(vesk::bench::RealisticPayload(rng));
    }
    return 0;
  }
  if (mode == "worst") {
    size = vesk::kMaxMessageSize;
    if (argc > 3 && (!ParseSize(argv[3], &size) || size < 16 || size > vesk::kMaxMessageSize))
      return Usage(argv[0]);
    for (std::string_view name : vesk::bench::WorstPayloadNames()) {
      QueueOut out(std::string(argv[2]) + "/worst.dump." + std::string(name) + ".0001.log");
      out.Add(vesk::bench::WorstPayload(name, size));
    }
    return 0;
  }
  if (mode == "large") {
    const unsigned long divisor = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1;
    if (divisor == 0) return Usage(argv[0]);
    WriteLarge(argv[2], divisor);
    return 0;
  }
  if (mode == "shapes") {
    if (argc < 4 || !ParseSize(argv[3], &size)) return Usage(argv[0]);
    using Shape = std::string (*)(Rng&, size_t);
    static constexpr std::pair<const char*, Shape> kShapes[] = {
        {"export", vesk::bench::ExportDocument},    {"features", vesk::bench::FeatureCollection},
        {"catalogue", vesk::bench::EventCatalogue}, {"feed", vesk::bench::PostFeed},
        {"mesh", vesk::bench::MeshDocument},        {"products", vesk::bench::ProductCatalogue}};
    for (const auto& [name, shape] : kShapes) {
      QueueOut out(std::string(argv[2]) + "/shape.dump." + name + ".0001.log");
      Rng rng(4);
      while (out.bytes() < size) out.Add(shape(rng, 2'000'000));
    }
    return 0;
  }
  if (mode == "colliding") {
    if (argc < 4 || !ParseSize(argv[3], &size)) return Usage(argv[0]);
    const uint32_t seed = Seed(argc, argv, 4);
    std::vector<std::string> keys;
    if (seed == 0) {
      Rng rng(1);
      keys.assign(size, std::string(16, ' '));
      for (std::string& k : keys) {
        for (char& c : k) {
          do c = static_cast<char>(0x20 + rng() % 95);
          while (c == '"' || c == '\\');
        }
      }
    } else {
      keys = vesk::test::CollidingKeys(size, 0x5EED0000u ^ seed, seed);
    }
    QueueOut out(argv[2]);
    out.Add(vesk::test::CollidingKeysObject(299, keys));
    return 0;
  }
  return Usage(argv[0]);
}
