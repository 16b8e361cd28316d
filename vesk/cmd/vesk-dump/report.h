#ifndef VESK_CMD_VESK_DUMP_REPORT_H_
#define VESK_CMD_VESK_DUMP_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk/cmd/vesk-dump/output.h"
#include "vesk/cmd/vesk-dump/tz/timefmt.h"
#include "vesk/fqueue/fqueue.h"
#include "vesk/io/posfile.h"
#include "vesk/vesk.pb.h"

namespace vesk::dump {

class JsonRenderer;

// The longest block line: "#", " offset=", " length=", three numbers of at
// most 20 characters (a sign and 19 digits, or 20 digits) and the line feed:
// 78 bytes.
inline constexpr size_t kMaxBlockLine = 1 + 8 + 8 + 3 * 20 + 1;

// Every line of the report on standard output, formatted here and nowhere
// else. Each call appends whole lines and marks the end of a block.

// "File:", "Dest:", "Method:" and the header's fields, times in `zone`.
void AppendHeaderReport(Output& out, const FQueue& queue, const FQueueHeader& header,
                        const TimeZone& zone);

// "Using pos file PATH: offset=O, processed_events=N".
void AppendPositionLine(Output& out, std::string_view path, const Position& pos);

// One message block: the line "#n offset=o length=l", the payload (rendered
// when `pretty` and the payload is JSON, else its stored bytes) and a line
// feed. True when the payload was rendered. Does not mark the block's end:
// the caller does, once the block is where it counts as complete. The
// block line is formatted in one reservation of kMaxBlockLine bytes, which
// an Output of less capacity grows to.
bool AppendBlock(Output& out, JsonRenderer& renderer, bool pretty, int64_t number, int64_t offset,
                 size_t length, std::string_view payload);

// "Total messages: N".
void AppendTotal(Output& out, int64_t count);

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_REPORT_H_
