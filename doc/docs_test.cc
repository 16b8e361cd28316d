// Holds README.md and doc/vesk-dump.1 to what the tool does. Every transcript
// they show (a block whose first line begins with "$ ") is run by bash and
// its output compared with the block, and their tables are checked against
// the code and against runs of the built binary.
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
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/files.h"
#include "testing/queue_writer.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace vesk::dump {
namespace {

using test::PosFile;
using test::TempDir;
using test::WriteFile;

constexpr std::string_view kSample = "samples/orders.billing.charge.0001.log";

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

// A fenced block of README.md, or a display (.EX to .EE) of the man page, as
// plain text.
struct Block {
  std::string where;  // "README.md:LINE", the line of the block's first line
  std::vector<std::string> lines;
};

std::vector<Block> MarkdownBlocks(const std::string& text) {
  std::vector<Block> blocks;
  std::vector<std::string> lines = Lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("```")) continue;
    Block b{"README.md:" + std::to_string(i + 2), {}};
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
    Block b{"doc/vesk-dump.1:" + std::to_string(i + 2), {}};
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

// The lines of the README's section `heading` (without "## "), up to the
// next heading of the same or a higher level.
std::vector<std::string> ReadmeSection(const std::string& readme, const std::string& heading) {
  std::vector<std::string> lines = Lines(readme), section;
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
  if (level == 0) ADD_FAILURE() << "README.md has no section " << heading;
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
    std::vector<std::string> cells;
    size_t start = 1;
    for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
      std::string cell = line.substr(start, bar - start);
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(cell);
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
    for (const std::string& d : {home_, home_ + "/samples", home_ + "/tools", spool_, bin()}) {
      ::mkdir(d.c_str(), 0755);
    }
    const std::string sample = ReadSource(std::string(kSample));
    WriteFile(home_ + "/" + std::string(kSample), sample);
    WriteFile(spool_ + "/orders.billing.charge.0001.log", sample);
    WriteFile(home_ + "/tools/make_queue_file.py", ReadSource("tools/make_queue_file.py"));
    WriteFile(home_ + "/consumer.pos", PosFile(183, 1));
    if (::symlink(VESK_DUMP_BINARY, (bin() + "/vesk-dump").c_str()) != 0) {
      ADD_FAILURE() << "can't link the binary";
    }
  }

  const std::string& home() const { return home_; }

  // `command` with the shown directories replaced by the real ones.
  std::string Real(std::string command) const {
    ReplaceAll(&command, "/home/op/vesk", home_);
    ReplaceAll(&command, "/spool", spool_);
    return command;
  }
  // `output` with the real directories replaced by the shown ones.
  std::string Shown(std::string output) const {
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
          v.starts_with("LC_") || v.starts_with("LANG=") || v.starts_with("LANGUAGE=")) {
        continue;
      }
      env.emplace_back(v);
    }
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + bin() + ":" + (path ? path : "/usr/bin:/bin"));
    env.push_back("PWD=" + home_);
    env.push_back("LC_ALL=C.UTF-8");
    env.push_back("TZ=Europe/Berlin");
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

// Runs the steps of a transcript in one shell, in a fresh workspace, and
// compares each step's output with the lines shown after it.
void RunTranscript(const Block& block) {
  SCOPED_TRACE(block.where);
  std::vector<Step> steps = Steps(block.lines);
  Workspace ws;
  std::string script;
  for (const Step& s : steps) script += ws.Real(s.command) + "\nprintf '\\036\\n'\n";
  Workspace::Ran ran = ws.Bash(script);
  std::vector<std::string> printed;
  std::string_view out = ran.out;
  for (size_t end; (end = out.find("\036\n")) != std::string_view::npos;) {
    printed.push_back(ws.Shown(std::string(out.substr(0, end))));
    out.remove_prefix(end + 2);
  }
  ASSERT_EQ(printed.size(), steps.size()) << "the shell stopped early; it printed:\n" << ran.out;
  for (size_t i = 0; i < steps.size(); ++i) {
    std::vector<std::string> got = Lines(printed[i]);
    EXPECT_TRUE(LinesMatch(steps[i].output, 0, got, 0))
        << "$ " << steps[i].command << "\n--- shown:\n"
        << Join(steps[i].output) << "--- printed:\n"
        << Join(got);
  }
}

std::vector<Block> Transcripts(const std::vector<Block>& blocks) {
  std::vector<Block> t;
  for (const Block& b : blocks) {
    if (!b.lines.empty() && b.lines[0].starts_with("$ ")) t.push_back(b);
  }
  return t;
}

TEST(DocsTest, ReadmeTranscriptsPrintWhatTheyShow) {
  std::vector<Block> transcripts = Transcripts(MarkdownBlocks(ReadSource("README.md")));
  EXPECT_GE(transcripts.size(), 10u);
  for (const Block& t : transcripts) RunTranscript(t);
}

TEST(DocsTest, ManPageExamplesPrintWhatTheyShow) {
  std::vector<Block> transcripts = Transcripts(ManBlocks(ReadSource("doc/vesk-dump.1")));
  EXPECT_GE(transcripts.size(), 4u);
  for (const Block& t : transcripts) RunTranscript(t);
}

// The README's "What a run prints" and the man page's first example are the
// same run of the sample, with the same output but for the File: line.
TEST(DocsTest, ReadmeAndManPageShowTheSameRun) {
  const std::string readme = Join(ReadmeSection(ReadSource("README.md"), "What a run prints"));
  const std::string man = Join(ManSections(ReadSource("doc/vesk-dump.1"))["EXAMPLES"]);
  std::vector<Step> r = Steps(Transcripts(MarkdownBlocks(readme)).at(0).lines);
  std::vector<Step> m = Steps(Transcripts(ManBlocks(man)).at(0).lines);
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(std::vector(r[0].output.begin() + 1, r[0].output.end()),
            std::vector(m[0].output.begin() + 1, m[0].output.end()));
}

TEST(DocsTest, ReadmeShowsTheQueueFileScript) {
  const std::string script = ReadSource("tools/make_queue_file.py");
  bool shown = false;
  for (const Block& b : MarkdownBlocks(ReadSource("README.md"))) {
    if (!b.lines.empty() && b.lines[0] == Lines(script)[0]) {
      EXPECT_EQ(Join(b.lines), script) << b.where;
      shown = true;
    }
  }
  EXPECT_TRUE(shown) << "README.md doesn't show tools/make_queue_file.py";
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
  for (const auto& row : Table(ReadmeSection(ReadSource("README.md"), "Options"))) {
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
  for (const auto& row : Table(ReadmeSection(ReadSource("README.md"), "The library"), "Header")) {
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

// The header message's fields as vesk/vesk.proto declares them and as the
// README's file format lists them.
TEST(DocsTest, HeaderFieldTableMatchesTheSchema) {
  std::map<std::string, std::pair<std::string, std::string>> proto;  // name to number, type
  static const std::regex field(R"(^  (int32|uint32|int64) ([A-Za-z]+) = ([0-9]+);$)");
  for (const std::string& line : Lines(ReadSource("vesk/vesk.proto"))) {
    std::smatch m;
    if (std::regex_match(line, m, field)) proto[m[2]] = {m[3], m[1]};
  }
  ASSERT_EQ(proto.size(), 4u);
  std::map<std::string, std::pair<std::string, std::string>> readme;
  for (const auto& row : Table(ReadmeSection(ReadSource("README.md"), "File format"), "Number")) {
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

// The examples of the README's table and of the man page's list under
// FORMAT, whose entries read "destination D, method M", "an empty
// destination, method M" or "refused: why".
std::vector<NameExample> NameExamples() {
  std::vector<NameExample> examples;
  for (const auto& row : Table(ReadmeSection(ReadSource("README.md"), "File format"), "Dest")) {
    EXPECT_GE(row.size(), 3u);
    if (row.size() < 3) continue;
    examples.push_back(
        {"README.md", Plain(row[0]), row[1] == "(empty)" ? "" : Plain(row[1]), Plain(row[2])});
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
};

TEST(DocsTest, ExitStatusesAndDiagnosticsAreTheRunsOnes) {
  const std::string readme = ReadSource("README.md");
  std::map<int, std::string> readme_rows;
  for (const auto& row : Table(ReadmeSection(readme, "Exit statuses"))) {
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

}  // namespace
}  // namespace vesk::dump
