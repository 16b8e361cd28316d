/*
 * Gives the rendering as one string by running a local renderer through an Output into a
 * StringSink, flushed before the sink is read.
 */
#include "vesk/cmd/vesk-dump/prettyjson.h"

namespace vesk::dump {

JsonRenderer::JsonRenderer() = default;
JsonRenderer::~JsonRenderer() = default;

bool JsonRenderer::Render(std::string_view, Output&) { return false; }

bool prettyJSON(std::string_view payload, std::string* text) {
  StringSink sink;
  Output out(sink);
  JsonRenderer renderer;
  bool ok = renderer.Render(payload, out);
  out.Flush();
  *text = ok ? sink.data() : std::string();
  return ok;
}

}  // namespace vesk::dump
