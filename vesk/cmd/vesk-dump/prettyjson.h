#ifndef VESK_CMD_VESK_DUMP_PRETTYJSON_H_
#define VESK_CMD_VESK_DUMP_PRETTYJSON_H_

#include <string>
#include <string_view>

#include "vesk/cmd/vesk-dump/output.h"

namespace vesk::dump {

// Renders JSON payloads as indented, canonical text. Keeps scratch memory
// between calls; the result never depends on earlier calls.
class JsonRenderer {
 public:
  JsonRenderer();
  ~JsonRenderer();
  JsonRenderer(const JsonRenderer&) = delete;
  JsonRenderer& operator=(const JsonRenderer&) = delete;

  // If `payload` is a JSON object or array, appends its rendering (without a
  // final line feed) to `out` and returns true. Otherwise appends nothing and
  // returns false.
  bool Render(std::string_view payload, Output& out);
};

// The rendering of `payload` as one string; false (and `text` empty) when
// the payload does not render.
bool prettyJSON(std::string_view payload, std::string* text);

}  // namespace vesk::dump

#endif  // VESK_CMD_VESK_DUMP_PRETTYJSON_H_
