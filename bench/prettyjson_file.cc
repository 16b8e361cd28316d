// Renders each line of a file as a JSON payload into an Output on
// /dev/null, and prints the payload throughput. Output goes out whenever the
// buffer is full (as jq's does), not once per line as in the command.
// Usage: prettyjson_file FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "vesk/cmd/vesk-dump/json/renderer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::string data;
  const int in = open(argv[1], O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  data.resize(static_cast<size_t>(st.st_size));
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = read(in, data.data() + done, data.size() - done);
    if (n <= 0) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
    done += static_cast<size_t>(n);
  }
  close(in);
  const int fd = open("/dev/null", O_WRONLY);
  if (fd < 0) return 1;

  const auto start = std::chrono::steady_clock::now();
  vesk::dump::FdSink sink(fd);
  vesk::dump::Output out(sink);
  vesk::dump::JsonRenderer renderer;
  size_t failed = 0;
  std::string_view rest = data;
  while (!rest.empty()) {
    const size_t eol = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(std::min(eol + 1, rest.size()));
    if (!renderer.Render(line, out)) {
      out.Append(line);
      ++failed;
    }
    out.Append('\n');
  }
  out.Flush();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  std::printf("%.1f MB/s (%zu bytes in %.3f s, %zu lines not rendered)\n",
              static_cast<double>(data.size()) / seconds / 1e6, data.size(), seconds, failed);
  return out.error().ok() ? 0 : 1;
}
