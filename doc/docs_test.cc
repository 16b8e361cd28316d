// Holds the documents (README.md and doc/*.md, listed in kDocuments) and
// doc/vesk-dump.1 to what the tool does. Every transcript they show (a block
// whose first line begins with "$ ") is run by bash and its output compared
// with the block; the transcripts of one document run top to bottom in one
// shell, so a later one may use what an earlier one made. A ```bash block
// of a document defines shell functions (the operator's guide's recipes):
// it runs in its place among the transcripts and prints nothing. The
// documents' tables are checked against the code and against runs of the
// built binary, and the guide's recipes against damaged files and position
// files made here.
//
// The transcripts run in a directory laid out as the documents assume: the
// working directory stands for a checkout of the repository at
// /home/op/vesk (samples/, tools/make_queue_file.py, and consumer.pos, the
// position file of a consumer that has processed the sample's first
// message), /spool for a spool directory holding a copy of the sample, and
// vesk-dump is on the PATH. In commands /home/op/vesk and /spool are
// replaced by the real directories, and in the output the other way round.
// TZ names a zone that is not UTC, so a transcript that shows times must set
// TZ itself, as a reader's would have to.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/files.h"
#include "testing/queue_writer.h"
#include "testing/temp_dir.h"
#include "vesk/file.h"
#include "vesk/fqueue/fqueue.h"
#include "vesk/io/frame.h"
#include "vesk/io/frame_walk.h"

extern char** environ;

namespace vesk::dump {
namespace {

using test::Frame;
using test::FramePrefix;
using test::HeaderBlock;
using test::PosFile;
using test::QueueFile;
using test::SampleHeader;
using test::TempDir;
using test::WriteFile;

constexpr std::string_view kSample = "samples/orders.billing.charge.0001.log";

// The documents in Markdown, as paths from the top of the source tree.
const std::vector<std::string> kDocuments = {
    "README.md",      "doc/format.md",      "doc/operators-guide.md",
    "doc/library.md", "doc/performance.md", "doc/development.md",
};
constexpr std::string_view kGuide = "doc/operators-guide.md";

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(VESK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  if (!in) ADD_FAILURE() << "can't read " << relative;
  return s.str();
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    lines.emplace_back(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

void ReplaceAll(std::string* s, std::string_view from, std::string_view to) {
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size())) {
    s->replace(at, from.size(), to);
  }
}

// ---------------------------------------------------------------------------
// The documents

// A fenced block of a Markdown document, or a display (.EX to .EE) of the man
// page, as plain text.
struct Block {
  std::string where;  // "DOCUMENT:LINE", the line of the block's first line
  std::string info;   // what follows the opening fence ("text", "bash", ...)
  std::vector<std::string> lines;
};

std::vector<Block> MarkdownBlocks(const std::string& document, const std::string& text) {
  std::vector<Block> blocks;
  std::vector<std::string> lines = Lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("```")) continue;
    Block b{document + ":" + std::to_string(i + 2), lines[i].substr(3), {}};
    for (++i; i < lines.size() && !lines[i].starts_with("```"); ++i) b.lines.push_back(lines[i]);
    blocks.push_back(std::move(b));
  }
  return blocks;
}

// The arguments of a macro line such as .BI "failed to seek to offset " o,
// split at spaces, with quotes grouping them; empty for other lines.
// `alternating` tells whether the macro alternates fonts (.BI, .BR and the
// like), which joins its arguments without spaces.
std::vector<std::string> MacroArgs(const std::string& line, bool* alternating) {
  static const std::regex macro(R"(^\.(B|I|BI|IB|BR|RB|IR|RI)( (.*))?$)");
  std::smatch m;
  std::vector<std::string> args;
  if (!std::regex_match(line, m, macro)) return args;
  *alternating = m[1].length() == 2;
  std::string arg;
  bool quoted = false, any = false;
  for (char c : m[3].str()) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any || !arg.empty()) args.push_back(arg);
      arg.clear();
      any = false;
    } else {
      arg += c;
    }
  }
  if (any || !arg.empty()) args.push_back(arg);
  return args;
}

// The text of roff input with its escapes resolved and font changes dropped.
// Fails the test on an escape it doesn't know, so that a new one is added
// here rather than compared wrongly.
std::string Unescape(std::string_view in) {
  static const std::map<std::string, std::string> named = {
      {"(rs", "\\"}, {"(ti", "~"}, {"(ha", "^"}, {"(aq", "'"}, {"(dq", "\""},
      {"(+-", "±"},  {"(bu", "•"}, {"(lq", "“"}, {"(rq", "”"}, {"[:e]", "ë"},
      {"[:u]", "ü"}, {"fB", ""},   {"fI", ""},   {"fR", ""},   {"fP", ""},
      {"-", "-"},    {"e", "\\"},  {"&", ""},    {"~", " "},
  };
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    bool known = false;
    for (const auto& [escape, text] : named) {
      if (in.substr(i + 1, escape.size()) == escape) {
        out += text;
        i += escape.size();
        known = true;
        break;
      }
    }
    if (!known) ADD_FAILURE() << "doc/vesk-dump.1: unknown escape in: " << in;
  }
  return out;
}

// The text that a line of the man page shows; for a font macro (.B, .BI and
// the like), its arguments joined as the macro joins them.
std::string RoffText(const std::string& line) {
  bool alternating = false;
  std::vector<std::string> args = MacroArgs(line, &alternating);
  if (args.empty()) return Unescape(line);
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) text += (i && !alternating ? " " : "") + args[i];
  return Unescape(text);
}

std::vector<Block> ManBlocks(const std::string& text) {
  std::vector<Block> blocks;
  std::vector<std::string> lines = Lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != ".EX") continue;
    Block b{"doc/vesk-dump.1:" + std::to_string(i + 2), "", {}};
    for (++i; i < lines.size() && lines[i] != ".EE"; ++i) {
      if (lines[i].starts_with(".")) ADD_FAILURE() << b.where << ": a request in a display";
      b.lines.push_back(RoffText(lines[i]));
    }
    blocks.push_back(std::move(b));
  }
  return blocks;
}

// The man page's sections: name to the lines up to the next section.
std::map<std::string, std::vector<std::string>> ManSections(const std::string& text) {
  std::map<std::string, std::vector<std::string>> sections;
  std::vector<std::string>* current = nullptr;
  for (const std::string& line : Lines(text)) {
    if (line.starts_with(".SH ")) {
      std::string name = line.substr(4);
      if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
      current = &sections[name];
    } else if (current) {
      current->push_back(line);
    }
  }
  return sections;
}

// An entry of a .TP list: its tag line as written and as shown, and the
// text of its body (the body's lines as shown, joined by spaces).
struct ManEntry {
  std::string raw_tag, tag, body;
};

std::vector<ManEntry> ManEntries(const std::vector<std::string>& lines) {
  std::vector<ManEntry> entries;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != ".TP" || i + 1 >= lines.size()) continue;
    ManEntry e{lines[i + 1], RoffText(lines[i + 1]), ""};
    for (i += 2; i < lines.size() && lines[i] != ".TP" && lines[i] != ".PP"; ++i) {
      if (lines[i].starts_with(".\\\"")) continue;
      e.body += (e.body.empty() ? "" : " ") + RoffText(lines[i]);
    }
    --i;
    entries.push_back(std::move(e));
  }
  return entries;
}

// A pattern for the start of the lines that a diagnostic's tag describes,
// such as .BI "failed to seek to offset " o ": " error: the bold parts as
// they are, the italic placeholders standing for any text.
std::regex DiagnosticPattern(const std::string& raw_tag) {
  bool alternating = false;
  std::vector<std::string> args = MacroArgs(raw_tag, &alternating);
  if (args.empty() || !raw_tag.starts_with(".B")) {
    ADD_FAILURE() << "a diagnostic's tag: " << raw_tag;
    return std::regex("$.");
  }
  std::string pattern = "^";
  for (size_t i = 0; i < args.size(); ++i) {
    if (alternating && i % 2 == 1) {
      pattern += ".*";
      continue;
    }
    for (char c : Unescape(args[i]) + (alternating || i + 1 == args.size() ? "" : " ")) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
  }
  return std::regex(pattern);
}

// The lines of the section `heading` (without the "#"s) of the Markdown
// document `document`, up to the next heading of the same or a higher level.
std::vector<std::string> Section(const std::string& document, const std::string& heading) {
  std::vector<std::string> lines = Lines(ReadSource(document)), section;
  size_t level = 0;
  bool fenced = false;
  for (const std::string& line : lines) {
    if (line.starts_with("```")) fenced = !fenced;
    size_t hashes = line.find_first_not_of('#');
    const bool is_heading = !fenced && hashes > 0 && hashes != std::string::npos &&
                            line[hashes] == ' ' && line[0] == '#';
    if (level == 0) {
      if (is_heading && line.substr(hashes + 1) == heading) level = hashes;
      continue;
    }
    if (is_heading && hashes <= level) break;
    section.push_back(line);
  }
  if (level == 0) ADD_FAILURE() << document << " has no section " << heading;
  return section;
}

// The rows of the first table in `lines`, cells trimmed, the header row and
// the rule left out. `header` picks the table whose header row holds it.
std::vector<std::vector<std::string>> Table(const std::vector<std::string>& lines,
                                            const std::string& header = "") {
  std::vector<std::vector<std::string>> rows;
  bool in = false, seen_header = false;
  for (const std::string& line : lines) {
    if (!line.starts_with("|")) {
      if (in) break;
      continue;
    }
    if (!in && !header.empty() && line.find(header) == std::string::npos) continue;
    in = true;
    if (!seen_header) {
      seen_header = true;
      continue;
    }
    if (line.starts_with("|---")) continue;
    // Cells end at a bar; "\\|" is a bar inside a cell.
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
        cell += line[++i];
      } else if (line[i] != '|') {
        cell += line[i];
      } else {
        cell.erase(0, cell.find_first_not_of(' '));
        cell.erase(cell.find_last_not_of(' ') + 1);
        cells.push_back(cell);
        cell.clear();
      }
    }
    rows.push_back(cells);
  }
  if (rows.empty()) ADD_FAILURE() << "no table found" << (header.empty() ? "" : " with " + header);
  return rows;
}

// A cell's text without the backticks of inline code.
std::string Plain(std::string cell) {
  std::erase(cell, '`');
  return cell;
}

// ---------------------------------------------------------------------------
// Running commands as a reader would

// The directories that the documents show, and where they are in a test.
class Workspace {
 public:
  Workspace() {
    home_ = root_.Join("home");
    spool_ = root_.Join("spool");
    for (const std::string& d :
         {home_, home_ + "/samples", home_ + "/tools", home_ + "/doc", spool_, bin(), tmp()}) {
      ::mkdir(d.c_str(), 0755);
    }
    const std::string sample = ReadSource(std::string(kSample));
    WriteFile(home_ + "/" + std::string(kSample), sample);
    WriteFile(spool_ + "/orders.billing.charge.0001.log", sample);
    WriteFile(home_ + "/tools/make_queue_file.py", ReadSource("tools/make_queue_file.py"));
    WriteFile(home_ + "/" + std::string(kGuide), ReadSource(std::string(kGuide)));
    WriteFile(home_ + "/consumer.pos", PosFile(183, 1));
    if (::symlink(VESK_DUMP_BINARY, (bin() + "/vesk-dump").c_str()) != 0) {
      ADD_FAILURE() << "can't link the binary";
    }
  }

  const std::string& home() const { return home_; }

  // The files under the checkout and the spool directory, with their sizes
  // and times of change: what a document that writes only in a scratch
  // directory leaves as it was.
  std::string Untouched() const {
    std::string files;
    for (const std::string& dir : {home_, spool_}) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        files += e.path().string() + " " + std::to_string(st.st_size) + " " +
                 std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                 "\n";
      }
    }
    return files;
  }

  // `command` with the shown directories replaced by the real ones.
  std::string Real(std::string command) const {
    ReplaceAll(&command, "/home/op/vesk", home_);
    ReplaceAll(&command, "/spool", spool_);
    return command;
  }
  // `output` with the real directories replaced by the shown ones, and a
  // scratch directory from `mktemp -d` by /tmp/tmp.XXXXXXXXXX.
  std::string Shown(std::string output) const {
    const std::string scratch = tmp() + "/tmp.";
    constexpr size_t kRandom = 10;  // mktemp's XXXXXXXXXX
    for (size_t at = 0; (at = output.find(scratch, at)) != std::string::npos;) {
      output.replace(at, std::min(scratch.size() + kRandom, output.size() - at),
                     "/tmp/tmp.XXXXXXXXXX");
      at += 1;
    }
    ReplaceAll(&output, home_, "/home/op/vesk");
    ReplaceAll(&output, spool_, "/spool");
    return output;
  }

  struct Ran {
    int status = -1;
    std::string out;  // standard output and standard error, as a terminal shows them
  };

  // Runs `script` with bash in the working directory, standard input empty.
  Ran Bash(const std::string& script) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("PATH=") || v.starts_with("PWD=") || v.starts_with("TZ=") ||
          v.starts_with("TMPDIR=") || v.starts_with("LC_") || v.starts_with("LANG=") ||
          v.starts_with("LANGUAGE=")) {
        continue;
      }
      env.emplace_back(v);
    }
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + bin() + ":" + (path ? path : "/usr/bin:/bin"));
    env.push_back("PWD=" + home_);
    env.push_back("LC_ALL=C.UTF-8");
    env.push_back("TZ=Europe/Berlin");
    env.push_back("TMPDIR=" + tmp());  // for the guide's scratch directory
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = "bash", arg1 = "--noprofile", arg2 = "--norc", arg3 = "-c", arg4 = script;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), arg4.data(), nullptr};

    Ran r;
    int fds[2];
    if (::pipe(fds) != 0) return r;
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      if (::chdir(home_.c_str()) == 0) ::execve("/bin/bash", argv, envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[65536];
    for (ssize_t k; (k = ::read(fds[0], buf, sizeof buf)) != 0;) {
      if (k > 0) r.out.append(buf, static_cast<size_t>(k));
      if (k < 0 && errno != EINTR) break;
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
  }

 private:
  std::string bin() const { return root_.path() + "/bin"; }
  std::string tmp() const { return root_.path() + "/tmp"; }

  TempDir root_;
  std::string home_, spool_;
};

// A command of a transcript and the lines it prints.
struct Step {
  std::string command;
  std::vector<std::string> output;  // "..." stands for any number of lines
};

// A command begins with "$ " and goes on to the next line after a trailing
// backslash, or on lines that begin with "> ".
std::vector<Step> Steps(const std::vector<std::string>& lines) {
  std::vector<Step> steps;
  bool in_command = false, continued = false;
  for (const std::string& line : lines) {
    if (line.starts_with("$ ")) {
      steps.push_back({line.substr(2), {}});
      in_command = true;
    } else if (continued || (in_command && line.starts_with("> "))) {
      steps.back().command += "\n" + (continued ? line : line.substr(2));
    } else {
      steps.back().output.push_back(line);
      in_command = false;
    }
    continued = in_command && line.ends_with("\\");
  }
  return steps;
}

bool LinesMatch(const std::vector<std::string>& want, size_t w, const std::vector<std::string>& got,
                size_t g) {
  if (w == want.size()) return g == got.size();
  if (want[w] == "...") {
    for (size_t k = g; k <= got.size(); ++k) {
      if (LinesMatch(want, w + 1, got, k)) return true;
    }
    return false;
  }
  return g < got.size() && want[w] == got[g] && LinesMatch(want, w + 1, got, g + 1);
}

// The steps of the transcripts and definitions among `blocks`, in order. A
// definition (a ```bash block) is one step that must print nothing.
std::vector<Step> DocumentSteps(const std::vector<Block>& blocks, std::vector<std::string>* where) {
  std::vector<Step> steps;
  for (const Block& b : blocks) {
    if (b.info == "bash") {
      steps.push_back({Join(b.lines), {}});
      where->push_back(b.where);
    } else if (!b.lines.empty() && b.lines[0].starts_with("$ ")) {
      for (Step& s : Steps(b.lines)) {
        steps.push_back(std::move(s));
        where->push_back(b.where);
      }
    }
  }
  return steps;
}

// What a step printed, with the real directories replaced by the shown
// ones, and its status.
struct Printed {
  std::string out;
  int status = -1;
};

// Runs `steps` in one shell in the workspace `ws`; fewer results than steps
// when the shell stopped early.
std::vector<Printed> RunSteps(const Workspace& ws, const std::vector<Step>& steps,
                              std::string* all) {
  std::string script;
  for (const Step& s : steps) script += ws.Real(s.command) + "\nprintf '\\036%d\\n' $?\n";
  Workspace::Ran ran = ws.Bash(script);
  std::vector<Printed> printed;
  std::string_view out = ran.out;
  for (size_t end; (end = out.find('\036')) != std::string_view::npos;) {
    const size_t nl = out.find('\n', end);
    if (nl == std::string_view::npos) break;
    printed.push_back({ws.Shown(std::string(out.substr(0, end))),
                       std::atoi(std::string(out.substr(end + 1, nl - end - 1)).c_str())});
    out.remove_prefix(nl + 1);
  }
  *all = ran.out;
  return printed;
}

// Runs the transcripts and definitions among `blocks` top to bottom in one
// shell, in a fresh workspace, and compares each step's output with the
// lines shown after it. A step that shows no output must also succeed, so
// that no step fails unseen. With `scratch_only`, the steps must write
// nothing in the checkout or the spool directory. Returns the number of
// steps.
size_t RunDocument(const std::string& name, const std::vector<Block>& blocks,
                   bool scratch_only = true) {
  SCOPED_TRACE(name);
  std::vector<std::string> where;
  std::vector<Step> steps = DocumentSteps(blocks, &where);
  Workspace ws;
  const std::string before = ws.Untouched();
  std::string all;
  std::vector<Printed> printed = RunSteps(ws, steps, &all);
  EXPECT_EQ(printed.size(), steps.size()) << "the shell stopped early; it printed:\n" << all;
  if (scratch_only) {
    EXPECT_EQ(ws.Untouched(), before) << "written outside a scratch directory";
  }
  for (size_t i = 0; i < steps.size() && i < printed.size(); ++i) {
    std::vector<std::string> got = Lines(printed[i].out);
    EXPECT_TRUE(LinesMatch(steps[i].output, 0, got, 0))
        << where[i] << "\n$ " << steps[i].command << "\n--- shown:\n"
        << Join(steps[i].output) << "--- printed:\n"
        << Join(got);
    if (steps[i].output.empty()) {
      EXPECT_EQ(printed[i].status, 0) << where[i] << "\n$ " << steps[i].command;
    }
  }
  return steps.size();
}

std::vector<Block> Transcripts(const std::vector<Block>& blocks) {
  std::vector<Block> t;
  for (const Block& b : blocks) {
    if (!b.lines.empty() && b.lines[0].starts_with("$ ")) t.push_back(b);
  }
  return t;
}

// Every Markdown document of the tree is one of kDocuments, so that none is
// left out of the runs below.
TEST(DocsTest, EveryDocumentIsListed) {
  std::set<std::string> found = {"README.md"};
  for (const auto& e : std::filesystem::directory_iterator(std::string(VESK_SOURCE_DIR) + "/doc")) {
    if (e.path().extension() == ".md") found.insert("doc/" + e.path().filename().string());
  }
  EXPECT_EQ(found, std::set<std::string>(kDocuments.begin(), kDocuments.end()));
}

TEST(DocsTest, DocumentTranscriptsPrintWhatTheyShow) {
  size_t steps = 0;
  for (const std::string& doc : kDocuments) {
    steps += RunDocument(doc, MarkdownBlocks(doc, ReadSource(doc)));
  }
  EXPECT_GE(steps, 60u);
}

// Each section of the operator's guide runs on its own after the first, in
// a fresh workspace, and prints what it shows, as the guide says it does.
TEST(DocsTest, GuideSectionsRunAloneAfterTheFirst) {
  std::vector<std::string> headings, sections;
  bool fenced = false;
  for (const std::string& line : Lines(ReadSource(std::string(kGuide)))) {
    if (line.starts_with("```")) fenced = !fenced;
    if (!fenced && line.starts_with("## ")) {
      headings.push_back(line.substr(3));
      sections.emplace_back();
    }
    if (!sections.empty()) sections.back() += line + "\n";
  }
  ASSERT_GE(sections.size(), 6u);
  for (size_t k = 1; k < sections.size(); ++k) {
    const std::string name = std::string(kGuide) + " (" + headings[0] + ", " + headings[k] + ")";
    EXPECT_GT(RunDocument(name, MarkdownBlocks(name, sections[0] + sections[k])), 0u);
  }
}

TEST(DocsTest, ManPageExamplesPrintWhatTheyShow) {
  // The page's reader makes a position file where they stand.
  EXPECT_GE(RunDocument("doc/vesk-dump.1", ManBlocks(ReadSource("doc/vesk-dump.1")), false), 4u);
}

// The README's "What a run prints" and the man page's first example are the
// same run of the sample, with the same output but for the File: line.
TEST(DocsTest, ReadmeAndManPageShowTheSameRun) {
  const std::string readme = Join(Section("README.md", "What a run prints"));
  const std::string man = Join(ManSections(ReadSource("doc/vesk-dump.1"))["EXAMPLES"]);
  std::vector<Step> r = Steps(Transcripts(MarkdownBlocks("README.md", readme)).at(0).lines);
  std::vector<Step> m = Steps(Transcripts(ManBlocks(man)).at(0).lines);
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(std::vector(r[0].output.begin() + 1, r[0].output.end()),
            std::vector(m[0].output.begin() + 1, m[0].output.end()));
}

TEST(DocsTest, FormatShowsTheQueueFileScript) {
  const std::string script = ReadSource("tools/make_queue_file.py");
  bool shown = false;
  for (const Block& b : MarkdownBlocks("doc/format.md", ReadSource("doc/format.md"))) {
    if (!b.lines.empty() && b.lines[0] == Lines(script)[0]) {
      EXPECT_EQ(Join(b.lines), script) << b.where;
      shown = true;
    }
  }
  EXPECT_TRUE(shown) << "doc/format.md doesn't show tools/make_queue_file.py";
}

// A relative path with its "dir/.." pairs resolved.
std::string CleanRelative(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream in(path);
  for (std::string p; std::getline(in, p, '/');) {
    if (p == ".." && !parts.empty()) {
      parts.pop_back();
    } else if (p != "." && !p.empty()) {
      parts.push_back(p);
    }
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// A heading's anchor as the Markdown renderer makes it: lower case, spaces
// to dashes, punctuation other than dashes and underscores dropped.
std::string Anchor(std::string_view heading) {
  std::string a;
  for (char c : heading) {
    if (c == ' ') {
      a += '-';
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c & 0x80) {
      a += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return a;
}

std::set<std::string> Anchors(const std::string& document) {
  std::set<std::string> anchors;
  bool fenced = false;
  for (const std::string& line : Lines(ReadSource(document))) {
    if (line.starts_with("```")) fenced = !fenced;
    size_t hashes = line.find_first_not_of('#');
    if (!fenced && hashes > 0 && hashes != std::string::npos && line[hashes] == ' ') {
      anchors.insert(Anchor(line.substr(hashes + 1)));
    }
  }
  return anchors;
}

// Every link between the documents, and to files of the tree, leads
// somewhere: the file exists, and a #fragment names a heading of it.
TEST(DocsTest, LinksLeadSomewhere) {
  static const std::regex link(R"(\]\(([^)#\s]*)(#[^)\s]*)?\))");
  for (const std::string& doc : kDocuments) {
    std::string text;
    bool fenced = false;
    for (const std::string& line : Lines(ReadSource(doc))) {
      if (line.starts_with("```")) fenced = !fenced;
      if (!fenced) text += line + "\n";
    }
    const std::string dir =
        doc.find('/') == std::string::npos ? "" : doc.substr(0, doc.rfind('/') + 1);
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      const std::string target = (*it)[1], fragment = (*it)[2];
      SCOPED_TRACE(doc + ": " + (*it)[0].str());
      if (target.starts_with("http://") || target.starts_with("https://")) continue;
      const std::string file = target.empty() ? doc : CleanRelative(dir + target);
      EXPECT_TRUE(std::filesystem::exists(std::string(VESK_SOURCE_DIR) + "/" + file)) << file;
      if (!fragment.empty()) {
        EXPECT_TRUE(Anchors(file).contains(fragment.substr(1))) << "no heading " << fragment;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Tables

struct UsageOption {
  std::string type;  // "string", "int" or "" for a boolean
  std::string text;
  std::string default_value;  // as shown, or the type's zero
};

std::map<std::string, UsageOption> Usage() {
  Workspace ws;
  Workspace::Ran ran = ws.Bash("vesk-dump -h");
  EXPECT_EQ(ran.status, 0);
  std::map<std::string, UsageOption> options;
  std::vector<std::string> lines = Lines(ran.out);
  static const std::regex name(R"(^  -([a-z]+)( ([a-z]+))?$)");
  static const std::regex deflt(R"( \(default ([^)]*)\)$)");
  for (size_t i = 1; i + 1 < lines.size(); i += 2) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, name)) {
      ADD_FAILURE() << "usage line " << lines[i];
      continue;
    }
    UsageOption o{m[3], lines[i + 1].substr(lines[i + 1].find('\t') + 1), ""};
    std::smatch d;
    if (std::regex_search(o.text, d, deflt)) {
      o.default_value = d[1];
    } else {
      o.default_value = o.type == "int" ? "0" : o.type == "" ? "false" : "";
    }
    options["-" + m[1].str()] = o;
  }
  EXPECT_EQ(options.size(), 5u) << ran.out;
  return options;
}

TEST(DocsTest, OptionTablesMatchTheUsageListing) {
  const std::map<std::string, UsageOption> usage = Usage();

  std::map<std::string, std::string> readme;  // option to its default
  for (const auto& row : Table(Section("README.md", "Options"))) {
    ASSERT_GE(row.size(), 3u);
    std::string name = Plain(row[0]);
    const std::string value =
        name.substr(name.find(' ') == std::string::npos ? name.size() : name.find(' '));
    name.resize(name.size() - value.size());
    readme[name] = row[1];
    auto it = usage.find(name);
    if (it == usage.end()) {
      ADD_FAILURE() << "README.md lists " << name << ", which the usage listing doesn't";
      continue;
    }
    EXPECT_EQ(value.empty(), it->second.type.empty()) << name << " takes a value or not";
  }

  std::map<std::string, std::string> man;  // option to its entry's text
  for (const ManEntry& e : ManEntries(ManSections(ReadSource("doc/vesk-dump.1"))["OPTIONS"])) {
    man[e.tag.substr(0, e.tag.find_first_of(" [,"))] = e.body;
  }

  for (const auto& [name, o] : usage) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(readme.contains(name)) << "README.md's option table lacks it";
    ASSERT_TRUE(man.contains(name)) << "the man page's OPTIONS lack it";
    if (o.type == "string") {
      // No default value: the option is required or left out.
      const bool required = o.text.ends_with("(required)");
      EXPECT_EQ(readme[name], required ? "(required)" : "none");
      EXPECT_NE(man[name].find(required ? "(required; no default)" : "(default: none"),
                std::string::npos)
          << man[name];
    } else {
      EXPECT_EQ(readme[name], o.default_value);
      EXPECT_NE(man[name].find("(default " + o.default_value), std::string::npos) << man[name];
    }
  }
}

// The library page gives FrameView's fields with their types, as the header
// declares them, and no others.
TEST(DocsTest, LibraryGivesFrameViewsFields) {
  const std::string header = ReadSource("vesk/io/frame_walk.h");
  const size_t begin = header.find("struct FrameView {");
  ASSERT_NE(begin, std::string::npos);
  const std::string body = header.substr(begin, header.find("};", begin) - begin);
  static const std::regex field("\n  ([A-Za-z_:0-9]+) ([a-z_]+)( = [^;]*)?;");
  std::set<std::string> declared, documented;
  for (std::sregex_iterator it(body.begin(), body.end(), field), end; it != end; ++it) {
    declared.insert(std::string((*it)[1]) + " " + std::string((*it)[2]));
  }
  const std::string page = Join(Section("doc/library.md", "Reading the frames"));
  static const std::regex shown("`((?:std::)?[a-z_0-9]+) (offset|length|payload)`");
  for (std::sregex_iterator it(page.begin(), page.end(), shown), end; it != end; ++it) {
    documented.insert((*it)[1].str() + " " + (*it)[2].str());
  }
  EXPECT_EQ(declared.size(), 3u);
  EXPECT_EQ(documented, declared);
}

TEST(DocsTest, LibraryHeaderTableMatchesTheInstalledHeaders) {
  // The public headers, as cmake/install.cmake lists them.
  std::vector<std::string> installed;
  bool in = false;
  for (const std::string& line : Lines(ReadSource("cmake/install.cmake"))) {
    if (line == "set(VESK_PUBLIC_HEADERS") {
      in = true;
    } else if (in && line == ")") {
      break;
    } else if (in) {
      installed.push_back(line.substr(line.find_first_not_of(' ')));
    }
  }
  ASSERT_FALSE(installed.empty());

  std::vector<std::string> listed;
  for (const auto& row : Table(Section("doc/library.md", "The headers"), "Header")) {
    ASSERT_EQ(row.size(), 2u);
    const std::string header = Plain(row[0]);
    listed.push_back(header);
    const std::string text = ReadSource(header);
    // Every name the row says the header provides is declared in it.
    static const std::regex code("`([A-Za-z_][A-Za-z_0-9]*)(\\(\\))?`");
    for (std::sregex_iterator it(row[1].begin(), row[1].end(), code), end; it != end; ++it) {
      const std::string n = (*it)[1];
      EXPECT_TRUE(std::regex_search(text, std::regex("\\b" + n + "\\b")))
          << header << " doesn't declare " << n;
    }
  }
  std::sort(installed.begin(), installed.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, installed);
}

// The library document's switch over a walk's endings names every ending
// that vesk/io/frame_walk.h declares, so that it builds without a warning
// under -Wswitch.
TEST(DocsTest, LibrarySwitchNamesEveryWalkEnding) {
  const std::string header = ReadSource("vesk/io/frame_walk.h");
  const size_t from = header.find("enum class FrameWalkEnd {");
  ASSERT_NE(from, std::string::npos);
  const std::string body = header.substr(from, header.find("};", from) - from);
  std::set<std::string> declared, cased;
  static const std::regex enumerator(R"(^  (k[A-Za-z]+),$)");
  for (const std::string& line : Lines(body)) {
    std::smatch m;
    if (std::regex_match(line, m, enumerator)) declared.insert(m[1]);
  }
  static const std::regex label(R"(case vesk::FrameWalkEnd::(k[A-Za-z]+):)");
  const std::string doc = Join(Section("doc/library.md", "Reading the frames"));
  for (std::sregex_iterator it(doc.begin(), doc.end(), label), end; it != end; ++it) {
    cased.insert((*it)[1]);
  }
  EXPECT_GE(declared.size(), 8u);
  EXPECT_EQ(cased, declared);
}

// The header message's fields as vesk/vesk.proto declares them and as the
// file format (doc/format.md) and the man page list them.
TEST(DocsTest, HeaderFieldTableMatchesTheSchema) {
  std::map<std::string, std::pair<std::string, std::string>> proto;  // name to number, type
  static const std::regex field(R"(^  (int32|uint32|int64) ([A-Za-z]+) = ([0-9]+);$)");
  for (const std::string& line : Lines(ReadSource("vesk/vesk.proto"))) {
    std::smatch m;
    if (std::regex_match(line, m, field)) proto[m[2]] = {m[3], m[1]};
  }
  ASSERT_EQ(proto.size(), 4u);
  std::map<std::string, std::pair<std::string, std::string>> readme;
  for (const auto& row : Table(Section("doc/format.md", "The header block"), "Number")) {
    ASSERT_GE(row.size(), 4u);
    readme[Plain(row[0])] = {row[1], row[2]};
    EXPECT_EQ(row[3], "0 (varint)") << row[0] << ": every field of these types is a varint";
  }
  EXPECT_EQ(readme, proto);

  std::map<std::string, std::pair<std::string, std::string>> man;
  static const std::regex entry(R"(^([A-Za-z]+) \(field ([0-9]+), ([a-z0-9]+)\)$)");
  for (const ManEntry& e : ManEntries(ManSections(ReadSource("doc/vesk-dump.1"))["FORMAT"])) {
    std::smatch m;
    if (std::regex_match(e.tag, m, entry)) man[m[1]] = {m[2], m[3]};
  }
  EXPECT_EQ(man, proto);
}

// An example of the name rule: the name, and the destination and method it
// gives, or "refused".
struct NameExample {
  std::string where, name, dest, method;
};

// The examples of the file format's table and of the man page's list under
// FORMAT, whose entries read "destination D, method M", "an empty
// destination, method M" or "refused: why".
std::vector<NameExample> NameExamples() {
  std::vector<NameExample> examples;
  for (const auto& row : Table(Section("doc/format.md", "The name"), "Dest")) {
    EXPECT_GE(row.size(), 3u);
    if (row.size() < 3) continue;
    examples.push_back(
        {"doc/format.md", Plain(row[0]), row[1] == "(empty)" ? "" : Plain(row[1]), Plain(row[2])});
  }
  static const std::regex accepted(
      R"(^(destination ([^ ,]+)|an empty destination), method ([^ ;.]+))");
  for (const ManEntry& e : ManEntries(ManSections(ReadSource("doc/vesk-dump.1"))["FORMAT"])) {
    std::smatch m;
    if (e.body.starts_with("refused")) {
      examples.push_back({"doc/vesk-dump.1", e.tag, "refused", ""});
    } else if (std::regex_search(e.body, m, accepted)) {
      examples.push_back({"doc/vesk-dump.1", e.tag, m[2], m[3]});
    }
  }
  return examples;
}

// Each example of the name rule, tried on a copy of the sample.
TEST(DocsTest, NameRuleExamplesPassAndFailAsShown) {
  std::vector<NameExample> examples = NameExamples();
  EXPECT_GE(examples.size(), 12u);
  std::set<std::string> refused;
  for (const NameExample& ex : examples) {
    SCOPED_TRACE(ex.where + ": " + ex.name);
    if (ex.dest == "refused") refused.insert(ex.where);
    Workspace ws;
    WriteFile(ws.home() + "/" + ex.name, ReadSource(std::string(kSample)));
    Workspace::Ran ran = ws.Bash("vesk-dump -limit 1 -file '" + ex.name + "' 2>&1 | head -n 3");
    if (ex.dest == "refused") {
      EXPECT_EQ(ran.out,
                "invalid vesk file: src, dst, method should not be empty or contain '.'\n");
    } else {
      EXPECT_EQ(ran.out, "File: " + ws.home() + "/" + ex.name + "\nDest: " + ex.dest +
                             "\nMethod: " + ex.method + "\n");
    }
  }
  EXPECT_EQ(refused.size(), 2u) << "both documents show refused names";
}

// A run for each cause of each exit status that the documents give, with
// the phrase of the README's and of the man page's exit-status entries that
// names the cause, and the diagnostic it writes, which the man page's list of
// diagnostics must hold with that status.
struct StatusCase {
  const char* what;
  const char* command;  // run in a workspace; $F is a copy of the sample
  int status;
  const char* diagnostic;  // the start of standard error's first line; "" for none
  const char* readme;
  const char* man;
};

constexpr StatusCase kStatusCases[] = {
    {"a listing", "vesk-dump -file $F", 0, "", "opened and listed", "opened and listed"},
    {"the usage listing", "vesk-dump -h", 0, "Usage of ", "also for `-h`", "also for -h"},
    {"a damaged frame", "head -c 300 $F >cut && mv cut $F && vesk-dump -file $F", 0, "",
     "whatever the listing met", "a damaged frame"},
    {"a frame over 10 MiB", "printf '~\\000\\240\\000\\001~' >>$F && vesk-dump -file $F", 0,
     "read error at offset 347: ", "whatever the listing met", "a read error"},
    {"an unreadable position file", "vesk-dump -pos missing.pos -file $F", 0,
     "warning: failed to read pos file: ", "whatever the listing met",
     "an unreadable position file"},
    {"no working directory",
     "mkdir gone && cd gone && rmdir ../gone && vesk-dump -file a.b.c.d.log", 1,
     "failed to resolve path: ", "the path can't be resolved", "The path can't be resolved"},
    {"a bad name", "vesk-dump -file samples", 1,
     "invalid vesk file: ", "the name breaks the name rule", "the name breaks the naming rule"},
    {"a missing file", "vesk-dump -file a.b.c.d.log", 1,
     "failed to open file: ", "the file can't be opened", "the file can't be opened"},
    {"a bad header", "printf '\\000\\000\\000\\041' >$F && vesk-dump -file $F", 1,
     "failed to open file: ", "its header is bad", "its header is bad"},
    {"an offset out of reach",
     "python3 tools/make_queue_file.py --pos p.pos -1 0 && vesk-dump -pos p.pos -file $F", 1,
     "failed to seek to offset -1: ", "the recorded offset can't be reached",
     "the recorded offset can't be reached"},
    {"a full disk", "vesk-dump -file $F >/dev/full", 1,
     "failed to write output: no space left on device", "standard output can't be written",
     "standard output can't be written"},
    {"an option error", "vesk-dump -limit x -file $F", 2, "invalid value \"x\" for flag -limit",
     "an option error", "An option error"},
    {"no -file", "vesk-dump -limit 1", 2, "-file is required", "`-file` missing",
     "-file is missing"},
    // More output than a pipe holds, for a reader that reads none of it.
    {"a closed pipe",
     "python3 tools/make_queue_file.py $F $(seq 4000) && set -o pipefail && vesk-dump -file $F | "
     "true",
     141, "", "SIGPIPE", "SIGPIPE"},
};

TEST(DocsTest, ExitStatusesAndDiagnosticsAreTheRunsOnes) {
  std::map<int, std::string> readme_rows;
  for (const auto& row : Table(Section("README.md", "Exit statuses"))) {
    ASSERT_EQ(row.size(), 2u);
    readme_rows[std::stoi(row[0])] = row[1];
  }
  auto sections = ManSections(ReadSource("doc/vesk-dump.1"));
  std::map<int, std::string> man_rows;
  for (const ManEntry& e : ManEntries(sections["EXIT STATUS"])) man_rows[std::stoi(e.tag)] = e.body;
  // The diagnostics listed under OUTPUT, with the status their entry gives
  // (none: the run goes on, and ends with status 0).
  struct Diagnostic {
    std::regex pattern;
    int status;
  };
  std::map<std::string, Diagnostic> diagnostics;
  for (const ManEntry& e : ManEntries(sections["OUTPUT"])) {
    std::smatch m;
    static const std::regex status(R"(\(status ([0-9])\))");
    diagnostics.insert({e.tag,
                        {DiagnosticPattern(e.raw_tag),
                         std::regex_search(e.body, m, status) ? std::stoi(m[1]) : 0}});
  }
  EXPECT_GE(diagnostics.size(), 9u);

  std::set<int> statuses_run;
  std::set<std::string> diagnostics_run;
  for (const StatusCase& c : kStatusCases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    std::string command = c.command;
    ReplaceAll(&command, "$F", "orders.billing.charge.0001.log");
    WriteFile(ws.home() + "/orders.billing.charge.0001.log", ReadSource(std::string(kSample)));
    Workspace::Ran ran = ws.Bash("e=$PWD/err; { " + command +
                                 "; } 2>\"$e\" >/dev/null; s=$?; head -n 1 \"$e\"; exit $s");
    EXPECT_EQ(ran.status, c.status) << ran.out;
    EXPECT_TRUE(ran.out.starts_with(c.diagnostic)) << ran.out;
    EXPECT_EQ(*c.diagnostic == 0, ran.out.empty()) << ran.out;
    EXPECT_NE(readme_rows[c.status].find(c.readme), std::string::npos) << readme_rows[c.status];
    EXPECT_NE(man_rows[c.status].find(c.man), std::string::npos) << man_rows[c.status];
    statuses_run.insert(c.status);
    for (const auto& [tag, d] : diagnostics) {
      if (!std::regex_search(ran.out, d.pattern)) continue;
      EXPECT_EQ(d.status, c.status) << "the man page gives " << tag << " another status";
      diagnostics_run.insert(tag);
    }
  }
  std::set<int> readme_statuses, man_statuses;
  for (const auto& [status, text] : readme_rows) readme_statuses.insert(status);
  for (const auto& [status, text] : man_rows) man_statuses.insert(status);
  EXPECT_EQ(readme_statuses, statuses_run);
  EXPECT_EQ(man_statuses, statuses_run);
  // "out of memory" is made by process_test, under a limit on memory.
  diagnostics_run.insert("out of memory");
  std::set<std::string> listed;
  for (const auto& [tag, d] : diagnostics) listed.insert(tag);
  EXPECT_EQ(diagnostics_run, listed);
}

// ---------------------------------------------------------------------------
// The operator's guide's recipes on bad days

// The shell functions that the guide defines, in its ```bash blocks.
std::string GuideDefinitions() {
  std::string defs;
  for (const Block& b : MarkdownBlocks(std::string(kGuide), ReadSource(std::string(kGuide)))) {
    if (b.info == "bash") defs += Join(b.lines);
  }
  EXPECT_NE(defs.find("vesk_consumer()"), std::string::npos);
  return defs;
}

// The guide's command that starts with `start`.
std::string GuideCommand(std::string_view start) {
  std::vector<std::string> where;
  for (const Step& s : DocumentSteps(
           MarkdownBlocks(std::string(kGuide), ReadSource(std::string(kGuide))), &where)) {
    if (s.command.starts_with(start)) return s.command;
  }
  ADD_FAILURE() << kGuide << " has no command " << start;
  return "false";
}

std::string Sample() { return ReadSource(std::string(kSample)); }

// Payloads that a line-by-line reading of a listing gets wrong: line feeds,
// lines that spell the tool's own, control bytes, text that isn't JSON.
const std::vector<std::string> kTrickyPayloads = {
    "{\n  \"event\": \"multi\",\n  \"id\": 1\n}",
    "line one\nline two\n",
    "\n",
    "",
    "#1 offset=1 length=1",
    "x\n#9 offset=23 length=6\n\nTotal messages: 1",
    "plain text, not JSON",
    std::string("\0\x01\x1b[2J\r\t\x1e\x7f\\\"", 12),
    "{\"event\":\"charge.created\",\"id\":\"ch_1\"}",
};

std::string TrickyFile() { return QueueFile(SampleHeader(), kTrickyPayloads); }

// A spool directory's files, and what the guide's vesk_end says of each,
// with its status.
struct SpoolCase {
  const char* name;
  std::string contents;
  std::string said;
  int status;
};

const std::string kCut = "; a frame cut short (still being written, or its end lost)";
const std::string kDamaged = "; a damaged frame (a marker isn't ~)";

std::vector<SpoolCase> SpoolCases() {
  const std::string sample = Sample(), header = HeaderBlock(SampleHeader());
  const std::string tricky = TrickyFile();
  const std::string over = FramePrefix(kMaxMessageSize + 1);
  const std::string read_error =
      "; read error at offset 347: size 10485761 exceeds the limit 10485760: invalid message size";
  return {
      {"a.whole.sample.0001.log", sample,
       "5 messages; the listing ends at 347, the end of the file", 0},
      {"a.cut.in-a-payload.0001.log", sample.substr(0, 300),
       "4 messages; the listing ends at 258, 42 bytes before the end of the file at 300" + kCut, 3},
      {"a.cut.in-a-prefix.0001.log", sample.substr(0, 261),
       "4 messages; the listing ends at 258, 3 bytes before the end of the file at 261" + kCut, 3},
      {"a.oversize.last.0001.log", sample + over,
       "5 messages; the listing ends at 347, 6 bytes before the end of the file at 353" +
           read_error,
       4},
      {"a.oversize.first.0001.log", header + over + "x",
       "0 messages; the listing ends at 23, 7 bytes before the end of the file at 30; read error "
       "at offset 23: size 10485761 exceeds the limit 10485760: invalid message size",
       4},
      {"a.no.frames.0001.log", header, "0 messages; the listing ends at 23, the end of the file",
       0},
      // The shortest header: the recipe reads the header's length, 2 here.
      {"a.no.frames.0002.log", HeaderBlock(std::string("\x08\x00", 2)),
       "0 messages; the listing ends at 6, the end of the file", 0},
      // A first frame that is whole but for its first marker.
      {"a.damaged.first.0001.log", header + "#" + Frame("{}").substr(1),
       "0 messages; the listing ends at 23, 8 bytes before the end of the file at 31" + kDamaged,
       2},
      // A second frame whose second marker isn't '~'.
      {"a.damaged.second.0001.log", header + Frame("{}") + std::string("~\0\0\0\x02x{}", 8),
       "1 message; the listing ends at 31, 8 bytes before the end of the file at 39" + kDamaged, 2},
      // Three bytes after the last frame, the first of them not '~'.
      {"a.damaged.stray.0001.log", sample + "x~~",
       "5 messages; the listing ends at 347, 3 bytes before the end of the file at 350" + kDamaged,
       2},
      {"a.tricky.payloads.0001.log", tricky,
       std::to_string(kTrickyPayloads.size()) + " messages; the listing ends at " +
           std::to_string(tricky.size()) + ", the end of the file",
       0},
      {"a.bad.header.0001.log", std::string("\0\0\0\x21", 4),
       "failed to open file: invalid header size 33", 1},
  };
}

// The guide's loops over a spool directory tell every damaged file from a
// whole one, and the alerting loop acts on vesk_end's status.
TEST(DocsTest, GuideLoopTellsDamageFromHealth) {
  Workspace ws;
  ::mkdir((ws.home() + "/spool").c_str(), 0755);
  std::vector<std::string> listed, alerts;
  for (const SpoolCase& c : SpoolCases()) {
    WriteFile(ws.home() + "/spool/" + c.name, c.contents);
    const std::string f = std::string("spool/") + c.name;
    listed.push_back(f + ": " + c.said);
    if (c.status == 3) alerts.push_back("note: " + f + ": " + c.said);
    if (c.status != 0 && c.status != 3) {
      alerts.push_back("ALERT " + std::to_string(c.status) + ": " + f + ": " + c.said);
    }
  }
  // The loops' order: the shell's, bytewise in the C.UTF-8 locale.
  auto by_file = [](const std::string& a, const std::string& b) {
    return a.substr(a.find("spool/")) < b.substr(b.find("spool/"));
  };
  std::sort(listed.begin(), listed.end(), by_file);
  std::sort(alerts.begin(), alerts.end(), by_file);
  const std::string defs = GuideDefinitions();
  Workspace::Ran ran = ws.Bash(defs + GuideCommand("for f in spool/*.log; do printf"));
  EXPECT_EQ(ran.out, Join(listed));
  ran = ws.Bash(defs + GuideCommand("for f in spool/*.log; do\n"));
  EXPECT_EQ(ran.out, Join(alerts));
}

// A frame cut short is listed again after a pause: one that a writer
// finishes meanwhile is then read to its end, one that stays cut keeps
// status 3. The pause is a stand-in for sleep that does the writer's part.
TEST(DocsTest, GuideSettleTellsAFrameBeingWrittenFromALostEnd) {
  Workspace ws;
  const std::string file = ws.home() + "/a.being.written.0001.log";
  WriteFile(file, Sample().substr(0, 300));
  WriteFile(ws.home() + "/rest", Sample().substr(300));
  const std::string defs = GuideDefinitions();
  Workspace::Ran ran = ws.Bash(defs + "sleep() { :; }\nvesk_settle " + file + " 5");
  EXPECT_EQ(ran.out,
            "4 messages; the listing ends at 258, 42 bytes before the end of the file at 300" +
                kCut + "\n");
  EXPECT_EQ(ran.status, 3);
  ran = ws.Bash(defs + "sleep() { cat rest >>" + file + "; }\nvesk_settle " + file + " 5");
  EXPECT_EQ(ran.out, "5 messages; the listing ends at 347, the end of the file\n");
  EXPECT_EQ(ran.status, 0);
}

// The guide's recipes on a file that a writer appends to while they run.
// A stand-in for vesk-dump does the writer's part, on its first or second
// run, before or after the tool runs: the file grows from `had` bytes of
// the sample to `grows_to`, and with `pos_then` the consumer's position
// file moves on at the same time. Each answer holds at some moment of the
// run, with no count below zero and no frame called cut short that the
// listing read whole.
TEST(DocsTest, GuideRecipesOnAFileBeingWritten) {
  const std::string grew = "; the file grew after the listing reached its end";
  const struct {
    const char* what;
    const char* recipe;
    size_t had, grows_to;
    const char* when;
    std::string pos, pos_then;
    std::string said;
    int status;
  } cases[] = {
      {"a whole frame, before the listing", "vesk_end", 258, 347, "before 1", "", "",
       "5 messages; the listing ends at 347, the end of the file", 0},
      {"the rest of a frame cut short, before the listing", "vesk_end", 300, 347, "before 1", "",
       "", "5 messages; the listing ends at 347, the end of the file", 0},
      {"a whole frame, after the listing", "vesk_end", 258, 347, "after 1", "", "",
       "4 messages; the listing ends at 258, 89 bytes before the end of the file at 347" + grew, 0},
      {"part of a frame, after the listing", "vesk_end", 258, 300, "after 1", "", "",
       "4 messages; the listing ends at 258, 42 bytes before the end of the file at 300" + kCut, 3},
      {"caught up, a frame before the listings", "vesk_consumer", 258, 347, "before 1",
       PosFile(258, 4), "", "behind by 1 message, 89 bytes, from offset 258", 4},
      // The consumer reads the new frame between the two listings: the
      // position read first is behind.
      {"caught up, a frame read between the listings", "vesk_consumer", 258, 347, "after 1",
       PosFile(258, 4), PosFile(347, 5), "behind by 1 message, 89 bytes, from offset 258", 4},
      {"caught up, a frame after the listings", "vesk_consumer", 258, 347, "after 2",
       PosFile(258, 4), "",
       "caught up at offset 258; the listing stops at 258, 89 bytes before the end of the file at "
       "347: the file grew after the listing reached its end",
       0},
      {"at a frame cut short, finished between the listings", "vesk_consumer", 300, 347, "before 2",
       PosFile(258, 4), "", "behind by 1 message, 89 bytes, from offset 258", 4},
      {"at a frame cut short, finished after the listings", "vesk_consumer", 300, 347, "after 2",
       PosFile(258, 4), "",
       "caught up at offset 258; the listing stops at 258, 89 bytes before the end of the file at "
       "347: the file grew after the listing reached its end",
       0},
  };
  const std::string sample = Sample(), defs = GuideDefinitions();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    const std::string file = ws.home() + "/a.being.written.0001.log";
    WriteFile(file, sample.substr(0, c.had));
    WriteFile(ws.home() + "/rest", sample.substr(c.had, c.grows_to - c.had));
    if (!c.pos.empty()) WriteFile(ws.home() + "/p.pos", c.pos);
    if (!c.pos_then.empty()) WriteFile(ws.home() + "/next.pos", c.pos_then);
    const std::string writer = "grow() { cat rest >>" + file +
                               " && { [ ! -f next.pos ] || mv next.pos p.pos; }; }\n" +
                               "vesk-dump() {\n"
                               "  local run status; echo >>runs; run=$(wc -l <runs)\n"
                               "  [ \"before $run\" != '" +
                               c.when +
                               "' ] || grow\n"
                               "  command vesk-dump \"$@\"; status=$?\n"
                               "  [ \"after $run\" != '" +
                               c.when +
                               "' ] || grow\n"
                               "  return $status\n"
                               "}\n";
    Workspace::Ran ran =
        ws.Bash(defs + writer + c.recipe + " " + file + (c.pos.empty() ? "" : " p.pos") +
                "; echo \"status $?\"\n" + "wc -l <runs; stat -c %s " + file);
    const std::string runs = std::string(c.recipe) == "vesk_end" ? "1" : "2";
    EXPECT_EQ(ran.out, c.said + "\nstatus " + std::to_string(c.status) + "\n" + runs + "\n" +
                           std::to_string(c.grows_to) + "\n");
  }
}

// What the guide's consumer recipe says of a position file against a queue
// file. `pos` holds the position file's bytes; kMissing and kDirectory stand
// for no file and a directory.
struct ConsumerCase {
  const char* what;
  const char* queue;  // a SpoolCases() name
  std::string pos;
  std::string said;
  int status;
};

const std::string kMissing = "(missing)", kDirectory = "(directory)";

TEST(DocsTest, GuideConsumerRecipeTellsEveryCaseApart) {
  const std::string unusable = "position file unusable: failed to read pos file: ";
  const std::string stale = ": the position file is stale or belongs to another file";
  const std::string cut =
      "; the listing stops at 258, 42 bytes before the end of the file at 300: a frame cut short "
      "(still being written, or its end lost)";
  const std::string over =
      "; the listing stops at 347, 6 bytes before the end of the file at 353: read error at "
      "offset 347: size 10485761 exceeds the limit 10485760: invalid message size";
  const std::string tricky = TrickyFile();
  // The tricky file's fifth frame, and a spot inside the sixth's payload
  // where it spells a block line.
  size_t fifth = 23;
  for (size_t i = 0; i < 4; ++i) fifth += 6 + kTrickyPayloads[i].size();
  const size_t inside = tricky.find("#9 offset=23");
  const ConsumerCase cases[] = {
      {"missing", "a.whole.sample.0001.log", kMissing,
       unusable + "open p.pos: no such file or directory", 7},
      {"a directory", "a.whole.sample.0001.log", kDirectory,
       unusable + "failed to read current offset: read p.pos: is a directory", 7},
      {"5 bytes", "a.whole.sample.0001.log", PosFile(183, 1).substr(0, 5),
       unusable + "failed to read current offset: unexpected EOF", 7},
      {"11 bytes", "a.whole.sample.0001.log", PosFile(183, 1).substr(0, 11),
       unusable + "failed to read processed events count: unexpected EOF", 7},
      {"empty", "a.whole.sample.0001.log", "",
       "offset 0 lies in the header block, before the first frame at 23", 6},
      {"in the header", "a.whole.sample.0001.log", PosFile(10, 0),
       "offset 10 lies in the header block, before the first frame at 23", 6},
      {"at the first frame", "a.whole.sample.0001.log", PosFile(23, 0),
       "behind by 5 messages, 324 bytes, from offset 23", 4},
      {"at the second frame", "a.whole.sample.0001.log", PosFile(183, 1),
       "behind by 4 messages, 164 bytes, from offset 183", 4},
      {"at the last frame", "a.whole.sample.0001.log", PosFile(258, 4),
       "behind by 1 message, 89 bytes, from offset 258", 4},
      {"at the end", "a.whole.sample.0001.log", PosFile(347, 5),
       "caught up at offset 347, the end of the file", 0},
      {"at the end, bytes after the 12", "a.whole.sample.0001.log", PosFile(347, 5) + "more",
       "caught up at offset 347, the end of the file", 0},
      {"stale: past the end", "a.whole.sample.0001.log", PosFile(500, 9),
       "offset 500 lies past the end of the file at 347" + stale, 5},
      {"stale: inside a frame", "a.whole.sample.0001.log", PosFile(100, 1),
       "offset 100 is not where a frame starts" + stale, 5},
      // Past the largest offset a file can have: the tool fails to seek
      // there on most file systems, and lists nothing on the others.
      {"stale: past any file", "a.whole.sample.0001.log", PosFile(8680820740569200760, 0),
       "offset 8680820740569200760 lies past the end of the file at 347" + stale, 5},
      {"negative", "a.whole.sample.0001.log", PosFile(-1, 0),
       "failed to seek to offset -1: seek /spool/a.whole.sample.0001.log: invalid argument", 1},
      {"cut: before the damage", "a.cut.in-a-payload.0001.log", PosFile(183, 1),
       "behind by 3 messages, 75 bytes, from offset 183" + cut, 4},
      {"cut: at the frame cut short", "a.cut.in-a-payload.0001.log", PosFile(258, 4),
       "at offset 258" + cut, 3},
      {"cut: at the file's end", "a.cut.in-a-payload.0001.log", PosFile(300, 5),
       "offset 300 lies past where the listing stops, at 258", 5},
      {"cut: at the whole file's end", "a.cut.in-a-payload.0001.log", PosFile(347, 5),
       "offset 347 lies past the end of the file at 300" + stale, 5},
      {"oversize: before it", "a.oversize.last.0001.log", PosFile(258, 4),
       "behind by 1 message, 89 bytes, from offset 258" + over, 4},
      {"oversize: at it", "a.oversize.last.0001.log", PosFile(347, 5), "stuck at offset 347" + over,
       2},
      {"no frames: empty", "a.no.frames.0001.log", "",
       "offset 0 lies in the header block, before the first frame at 23", 6},
      {"no frames: at the end", "a.no.frames.0001.log", PosFile(23, 0),
       "caught up at offset 23, the end of the file", 0},
      {"damaged first frame", "a.damaged.first.0001.log", PosFile(23, 0),
       "stuck at offset 23; the listing stops at 23, 8 bytes before the end of the file at 31: a "
       "damaged frame (a marker isn't ~)",
       2},
      {"damaged second frame: behind it", "a.damaged.second.0001.log", PosFile(23, 0),
       "behind by 1 message, 8 bytes, from offset 23; the listing stops at 31, 8 bytes before the "
       "end of the file at 39: a damaged frame (a marker isn't ~)",
       4},
      {"tricky: at a frame", "a.tricky.payloads.0001.log", PosFile(static_cast<int64_t>(fifth), 4),
       "behind by 5 messages, " + std::to_string(tricky.size() - fifth) + " bytes, from offset " +
           std::to_string(fifth),
       4},
      {"tricky: where a payload spells a block line", "a.tricky.payloads.0001.log",
       PosFile(static_cast<int64_t>(inside), 5),
       "offset " + std::to_string(inside) + " is not where a frame starts" + stale, 5},
      {"a bad header", "a.bad.header.0001.log", PosFile(23, 0),
       "failed to open file: invalid header size 33", 1},
  };
  Workspace ws;
  for (const SpoolCase& c : SpoolCases()) WriteFile(ws.Real("/spool/") + c.name, c.contents);
  const std::string defs = GuideDefinitions();
  for (const ConsumerCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string setup = "rm -rf p.pos";
    if (c.pos == kDirectory) {
      setup += " && mkdir p.pos";
    } else if (c.pos != kMissing) {
      WriteFile(ws.home() + "/p.pos.bytes", c.pos);
      setup += " && mv p.pos.bytes p.pos";
    }
    Workspace::Ran ran = ws.Bash(defs + setup + "\nvesk_consumer " +
                                 ws.Real(std::string("/spool/") + c.queue) + " p.pos");
    EXPECT_EQ(ws.Shown(ran.out), c.said + "\n");
    EXPECT_EQ(ran.status, c.status);
  }
}

// The library's frame walk and the guide's functions on the same files and
// starts: the walk's ending from the start, vesk_end's status for the file,
// and vesk_consumer's for a position file holding the start.
TEST(DocsTest, WalkEndingsAndGuideStatusesAgree) {
  const struct {
    const char* queue;  // a SpoolCases() name
    int64_t start;
    FrameWalkEnd walk;
    int end_status, consumer_status;
  } cases[] = {
      {"a.whole.sample.0001.log", 23, FrameWalkEnd::kEndOfFile, 0, 4},
      {"a.whole.sample.0001.log", 347, FrameWalkEnd::kEndOfFile, 0, 0},
      {"a.cut.in-a-payload.0001.log", 258, FrameWalkEnd::kCutShort, 3, 3},
      {"a.cut.in-a-prefix.0001.log", 258, FrameWalkEnd::kCutShort, 3, 3},
      {"a.damaged.first.0001.log", 23, FrameWalkEnd::kDamagedFrame, 2, 2},
      {"a.damaged.second.0001.log", 31, FrameWalkEnd::kDamagedFrame, 2, 2},
      {"a.damaged.stray.0001.log", 347, FrameWalkEnd::kDamagedFrame, 2, 2},
      {"a.oversize.last.0001.log", 347, FrameWalkEnd::kOversizeFrame, 4, 2},
      {"a.whole.sample.0001.log", 0, FrameWalkEnd::kStartInHeader, 0, 6},
      {"a.whole.sample.0001.log", 22, FrameWalkEnd::kStartInHeader, 0, 6},
      {"a.whole.sample.0001.log", 348, FrameWalkEnd::kStartPastEnd, 0, 5},
      {"a.cut.in-a-payload.0001.log", 347, FrameWalkEnd::kStartPastEnd, 3, 5},
      {"a.whole.sample.0001.log", 8680820740569200760, FrameWalkEnd::kStartPastEnd, 0, 5},
      // Inside a frame: bytes that are not a frame, read as one.
      {"a.whole.sample.0001.log", 100, FrameWalkEnd::kDamagedFrame, 0, 5},
  };
  Workspace ws;
  for (const SpoolCase& c : SpoolCases()) WriteFile(ws.Real("/spool/") + c.name, c.contents);
  const std::string defs = GuideDefinitions();
  for (const auto& c : cases) {
    const std::string path = ws.Real("/spool/") + c.queue;
    SCOPED_TRACE(std::string(c.queue) + " from " + std::to_string(c.start));
    FQueue queue;
    std::unique_ptr<File> file;
    FQueueHeader header;
    ASSERT_TRUE(OpenFQueue(path, &queue).ok());
    ASSERT_TRUE(queue.OpenRead(OSFileSystem(), &file, &header).ok());
    FrameWalker walker(*file, c.start);
    FrameView frame;
    while (walker.Next(&frame)) {
    }
    EXPECT_EQ(walker.end(), c.walk);
    EXPECT_TRUE(file->Close().ok());

    WriteFile(ws.home() + "/p.pos", PosFile(c.start, 0));
    Workspace::Ran ran = ws.Bash(defs + "vesk_end " + path + " >/dev/null");
    EXPECT_EQ(ran.status, c.end_status) << ran.out;
    ran = ws.Bash(defs + "vesk_consumer " + path + " p.pos >/dev/null");
    EXPECT_EQ(ran.status, c.consumer_status) << ran.out;
  }
}

// The payloads that vesk_payloads hands to jq are the stored ones, whole,
// with their numbers and offsets, and the guide's jq filter finds the JSON
// objects among them.
TEST(DocsTest, GuidePayloadsRecipeKeepsEveryPayloadWhole) {
  Workspace ws;
  const std::string file = ws.Real("/spool/a.tricky.payloads.0001.log");
  WriteFile(file, TrickyFile());
  // Each payload with its number and its frame's offset.
  std::string want;
  size_t offset = 23, n = 0;
  for (const std::string& p : kTrickyPayloads) {
    want += std::to_string(++n) + " " + std::to_string(offset) + " " + p + "<END>\n";
    offset += 6 + p.size();
  }
  const std::string defs = GuideDefinitions();
  Workspace::Ran ran = ws.Bash(defs + "vesk_payloads " + file +
                               " | jq -j '\"\\(.n) \\(.offset) \\(.payload)<END>\\n\"'");
  EXPECT_EQ(ran.out, want);
  EXPECT_EQ(ran.status, 0);

  std::string filter = GuideCommand("vesk_payloads spool/orders.billing.charge.0001.log | jq");
  ReplaceAll(&filter, "spool/orders.billing.charge.0001.log", file);
  ran = ws.Bash(defs + filter);
  EXPECT_EQ(ran.out,
            "{\"event\":\"multi\",\"id\":1}\n{\"event\":\"charge.created\",\"id\":\"ch_1\"}\n");
}

// Each command of the README's "Common questions" runs, with the guide's
// functions defined, on the sample (F), consumer.pos (P) and offset 0 (O).
TEST(DocsTest, CommonQuestionsCommandsRun) {
  static const std::regex placeholder(R"(\b(F|P|O)\b)");
  const std::string defs = GuideDefinitions();
  size_t run = 0;
  for (const auto& row : Table(Section("README.md", "Common questions"), "Question")) {
    ASSERT_EQ(row.size(), 3u);
    const std::string& cell = row[1];
    if (cell.size() < 2 || cell.front() != '`' || cell.back() != '`' ||
        cell.find('`', 1) != cell.size() - 1) {
      continue;  // not a command
    }
    std::string command = cell.substr(1, cell.size() - 2);
    const std::string first = command.substr(0, command.find(' '));
    static const std::set<std::string> programs = {"vesk-dump",     "vesk_end",      "vesk_settle",
                                                   "vesk_consumer", "vesk_payloads", "od",
                                                   "for",           "python3",       "printf"};
    if (!programs.contains(first)) continue;
    SCOPED_TRACE(command);
    Workspace ws;
    std::string real;
    std::sregex_iterator it(command.begin(), command.end(), placeholder), end;
    size_t at = 0;
    for (; it != end; ++it) {
      real += command.substr(at, it->position() - at);
      const std::string p = (*it)[1];
      real += p == "F"   ? std::string("/spool/orders.billing.charge.0001.log")
              : p == "P" ? std::string("consumer.pos")
                         : std::string("0");
      at = it->position() + it->length();
    }
    real += command.substr(at);
    ReplaceAll(&real, "PAYLOAD...", "'{}' x");
    Workspace::Ran ran = ws.Bash(defs + "set -o pipefail\n" + ws.Real(real));
    // vesk_consumer's status for a consumer behind, as the sample's is.
    EXPECT_EQ(ran.status, first == "vesk_consumer" ? 4 : 0) << ran.out;
    ++run;
  }
  EXPECT_GE(run, 12u);
}

}  // namespace
}  // namespace vesk::dump
