/*
 * Turns a run's results into report text, appended piece by piece to the Output that the run
 * shares. The header, position and total reports each mark the end of a block, which is how far
 * the buffer is written when a run stops for lack of memory; message blocks leave that mark to the
 * caller. No write error is returned from here: the runner checks the Output's error afterwards.
 */
#include "vesk/cmd/vesk-dump/report.h"

#include <charconv>
#include <cstring>
#include <string>

#include "vesk/cmd/vesk-dump/json/renderer.h"

namespace vesk::dump {

namespace {

template <typename Int>
void AppendNumber(Output& out, Int v) {
  // A 64-bit integer takes at most 20 characters, so the conversion always fits; it adds no
  // terminating null, hence the explicit length.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.Append(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

void AppendTime(Output& out, int64_t unix_seconds, const TimeZone& zone) {
  out.Append(FormatTime(unix_seconds, zone));
  out.Append(" (");
  AppendNumber(out, unix_seconds);
  out.Append(")\n");
}

}  // namespace

void AppendHeaderReport(Output& out, const FQueue& queue, const FQueueHeader& header,
                        const TimeZone& zone) {
  out.Append("File: ");
  out.Append(queue.String());
  out.Append("\nDest: ");
  out.Append(queue.Dest());
  out.Append("\nMethod: ");
  out.Append(queue.Method());
  out.Append("\nHeader.MaxCount: ");
  AppendNumber(out, header.MaxCount);
  out.Append("\nHeader.CreatedTime: ");
  AppendTime(out, header.CreatedTime, zone);
  // No leading line feed here, since AppendTime has already ended the line.
  out.Append("Header.OutdateTime: ");
  AppendTime(out, header.OutdateTime, zone);
  out.MarkBlockEnd();
}

void AppendPositionLine(Output& out, std::string_view path, const Position& pos) {
  out.Append("Using pos file ");
  out.Append(path);
  out.Append(": offset=");
  AppendNumber(out, pos.offset);
  out.Append(", processed_events=");
  AppendNumber(out, pos.processed_events);
  out.Append('\n');
  out.MarkBlockEnd();
}

bool AppendBlock(Output& out, JsonRenderer& renderer, bool pretty, int64_t number, int64_t offset,
                 size_t length, std::string_view payload) {
  // The block line is formatted in place, in one reservation.
  char* const line = out.Reserve(kMaxBlockLine);
  char* p = line;
  *p++ = '#';
  p = std::to_chars(p, line + kMaxBlockLine, number).ptr;
  std::memcpy(p, " offset=", 8);
  p = std::to_chars(p + 8, line + kMaxBlockLine, offset).ptr;
  std::memcpy(p, " length=", 8);
  p = std::to_chars(p + 8, line + kMaxBlockLine, length).ptr;
  *p++ = '\n';
  // Only the bytes used are committed: number 2, offset 100 and length 11 make 24 of the 78
  // reserved. This comes before rendering, which appends to the same Output.
  out.Commit(static_cast<size_t>(p - line));
  const bool rendered = pretty && renderer.Render(payload, out);
  // Also taken for valid JSON when `pretty` is false, as Render is then not called.
  if (!rendered) out.Append(payload);
  out.Append('\n');
  return rendered;
}

void AppendTotal(Output& out, int64_t count) {
  out.Append("Total messages: ");
  AppendNumber(out, count);
  out.Append('\n');
  out.MarkBlockEnd();
}

}  // namespace vesk::dump
