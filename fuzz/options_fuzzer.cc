// The option parser and path cleaning on any argument vector (the input
// split at NUL bytes).
//
// Options that parse are written back in two canonical spellings, which
// must parse to the same values, and a trailing "--" with junk after it
// changes nothing; errors start with one of the parser's five lines.
// Cleaning is idempotent; an absolute path cleans to one with no empty,
// "." or ".." element and no trailing slash, and so does every path made
// absolute against a directory, which is the path joined to the working
// directory; the name rule agrees with a model of it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "testing/fault_fs.h"
#include "vesk/cmd/vesk-dump/options.h"
#include "vesk/fqueue/fqueue.h"
#include "vesk/path.h"

namespace vesk::fuzz {
namespace {

using dump::Options;
using dump::ParseOptions;
using dump::ParseOutcome;

bool IsCleanAbsolute(std::string_view p) {
  if (p == "/") return true;
  if (p.empty() || p.front() != '/' || p.back() == '/') return false;
  for (size_t i = 1; i <= p.size();) {
    const size_t j = std::min(p.find('/', i), p.size());
    const std::string_view elem = p.substr(i, j - i);
    if (elem.empty() || elem == "." || elem == "..") return false;
    i = j + 1;
  }
  return true;
}

// A relative path cleans to "." or to elements none of which is empty or
// ".", with ".." only at the front.
bool IsCleanRelative(std::string_view p) {
  if (p == ".") return true;
  if (p.empty() || p.front() == '/' || p.back() == '/') return false;
  bool leading = true;
  for (size_t i = 0; i <= p.size();) {
    const size_t j = std::min(p.find('/', i), p.size());
    const std::string_view elem = p.substr(i, j - i);
    if (elem.empty() || elem == ".") return false;
    if (elem == "..") {
      if (!leading) return false;
    } else {
      leading = false;
    }
    i = j + 1;
  }
  return true;
}

// The name rule, straight from its description.
void CheckNameRule(const std::string& path) {
  FQueue q;
  const bool ok = OpenFQueue(path, &q).ok();
  bool want = !path.empty() && path.front() == '/' && path.ends_with("log");
  const std::string name = path.substr(path.rfind('/') + 1);
  std::vector<std::string> segments(1);
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '.' && i > 0) {
      segments.emplace_back();
    } else {
      segments.back().push_back(name[i]);
    }
  }
  want = want && segments.size() == 5;
  FUZZ_CHECK(ok == want);
  if (!ok) return;
  FUZZ_CHECK_EQ(q.Dest(), segments[1]);
  FUZZ_CHECK_EQ(q.Method(), segments[2]);
  FUZZ_CHECK_EQ(q.String(), CleanPath(path));
}

void CheckPath(const std::string& a) {
  const std::string c = CleanPath(a);
  FUZZ_CHECK_EQ(CleanPath(c), c);
  if (!a.empty() && a.front() == '/') {
    FUZZ_CHECK(IsCleanAbsolute(c));
    FUZZ_CHECK_EQ(JoinPath(DirPath(c), BasePath(c)), c);
  } else {
    FUZZ_CHECK(IsCleanRelative(c));
  }
  const std::string j = JoinPath("/w/d", a);
  FUZZ_CHECK(IsCleanAbsolute(j));
  FUZZ_CHECK_EQ(CleanPath(j), j);
  // Made absolute in a working directory of its own, /w/d.
  test::FaultFileSystem fs;
  fs.SetId(".", FileId{1, 1});
  fs.SetCurrentDir("/w/d");
  std::string abs;
  FUZZ_CHECK(AbsPath(a, fs, std::nullopt, &abs).ok());
  FUZZ_CHECK_EQ(abs, !a.empty() && a.front() == '/' ? c : j);
  std::string again;
  FUZZ_CHECK(AbsPath(abs, fs, std::nullopt, &again).ok());
  FUZZ_CHECK_EQ(again, abs);
  CheckNameRule(abs);
  CheckNameRule(a);
}

void CheckOptions(const std::vector<std::string>& args) {
  Options opts;
  const auto result = ParseOptions(args, &opts);
  if (result.outcome == ParseOutcome::kError) {
    const std::string& m = result.message;
    FUZZ_CHECK(m.starts_with("bad flag syntax: ") ||
               m.starts_with("flag provided but not defined: -") ||
               m.starts_with("flag needs an argument: -") || m.starts_with("invalid value \"") ||
               m.starts_with("invalid boolean value \""));
    return;
  }
  if (result.outcome != ParseOutcome::kOk) return;
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  const std::vector<std::vector<std::string>> spellings = {
      {"-file=" + opts.file, "-pos=" + opts.pos, "-limit=" + std::to_string(opts.limit),
       "-header=" + b(opts.header), "-pretty=" + b(opts.pretty)},
      {"--pretty=" + b(opts.pretty), "--header=" + b(opts.header), "--limit",
       std::to_string(opts.limit), "--pos", opts.pos, "--file", opts.file, "stop", "-x"},
  };
  for (const auto& s : spellings) {
    Options again;
    FUZZ_CHECK(ParseOptions(s, &again).outcome == ParseOutcome::kOk);
    FUZZ_CHECK(again == opts);
  }
  std::vector<std::string> longer = args;
  longer.insert(longer.end(), {"--", "-bogus"});
  Options again;
  FUZZ_CHECK(ParseOptions(longer, &again).outcome == ParseOutcome::kOk);
  FUZZ_CHECK(again == opts);
}

}  // namespace
}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk::fuzz;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (size_t i = 0; i <= in.size() && args.size() < 32;) {
    const size_t j = std::min(in.find('\0', i), in.size());
    args.emplace_back(in.substr(i, j - i));
    i = j + 1;
  }
  CheckOptions(args);
  for (const std::string& a : args) CheckPath(a);
  return 0;
}
