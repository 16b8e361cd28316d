#ifndef VESK_BENCH_PAYLOADS_H_
#define VESK_BENCH_PAYLOADS_H_

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::bench {

using Rng = std::mt19937_64;

// Compact JSON payloads (one line each, no raw line feeds), the same for the
// same seed.

// Event-like objects of 100 B to 4 KiB: nested objects and arrays of strings
// and numbers, some non-ASCII text and escapes.
std::vector<std::string> RealisticPayloads(size_t count, uint32_t seed);
// Objects holding arrays of integers and decimal fractions, about 4 KiB each.
std::vector<std::string> NumberPayloads(size_t count, uint32_t seed);
// Objects holding long texts, mostly ASCII with some non-ASCII and escapes.
std::vector<std::string> StringPayloads(size_t count, uint32_t seed);

// One payload at a time, drawn from `rng`, for files too large to hold in
// memory. RealisticPayloads(n, seed) is the first n RealisticPayload(rng) of
// Rng(seed).
std::string RealisticPayload(Rng& rng);
// A log line of exactly `length` bytes (valid UTF-8, no line feed) that
// starts with a timestamp, so that it never renders as JSON.
std::string TextPayload(Rng& rng, size_t length);
// 10 to 50 bytes: mostly small JSON objects and arrays, some short texts.
std::string TinyPayload(Rng& rng);

// A document like an export from a web service's API, of about `size` bytes:
// an object holding metadata and an array of records, each
// of nested objects and arrays, strings with escapes and non-ASCII text,
// integers, decimals and 17-digit doubles, booleans and nulls.
std::string ExportDocument(Rng& rng, size_t size);

// Other exports of about `size` bytes, each with objects whose keys are not
// in order:
// a collection of map features, each with properties and a geometry of long
// arrays of [lon, lat] pairs of decimals;
std::string FeatureCollection(Rng& rng, size_t size);
// the same with coordinates of 17 significant digits, as a program printing
// doubles exactly writes them;
std::string PreciseFeatureCollection(Rng& rng, size_t size);
// a catalogue of events: ids, names, dates and times as strings, prices,
// arrays of tags, performers and a nested venue;
std::string EventCatalogue(Rng& rng, size_t size);
// a feed of posts whose texts are full of escapes (\n, \", \\, \u) and
// non-ASCII text, with nested authors and arrays of comments;
std::string PostFeed(Rng& rng, size_t size);
// a mesh in parts: arrays of vertex positions and normals (decimals) and of
// triangles' vertex indices (integers).
std::string MeshDocument(Rng& rng, size_t size);
// a catalogue of products: nested objects of ids and names, and many small
// objects (prices, dimensions, stock by store) whose keys are not in order.
std::string ProductCatalogue(Rng& rng, size_t size);
// One object of projects, about 2.6 KB each, under keys in no order: each
// project's repository counts, owner, license, latest release and
// maintainers (about 1,260 projects in 3.3 MB).
std::string ProjectIndex(Rng& rng, size_t size);

// A JSON string of exactly `size` bytes (at least 2): words of text with
// escapes and non-ASCII text, then spaces.
std::string LongString(Rng& rng, size_t size);

// JSON payloads of exactly `size` bytes (at least 16) built to make the
// renderer hold as much as it can: millions of tiny values, keys that all
// collide, keys to sort, strings that grow when decoded. The names are those
// of WorstPayloadNames(); an unknown name gives an empty string.
const std::vector<std::string_view>& WorstPayloadNames();
std::string WorstPayload(std::string_view name, size_t size);

}  // namespace vesk::bench

#endif  // VESK_BENCH_PAYLOADS_H_
