/*
 * Builds a flat list of nodes from a JSON payload, then prints the tree below node 0 with two
 * spaces of indent per level and object keys in byte order. Render resets the shared view,
 * position and node list, then trims, parses and writes, in that order. The parsing helpers move
 * the one shared position forward and give up at the first violation. Writing starts only once the
 * whole payload has parsed, so a failed payload yields no partial text.
 */
#ifndef VESK_FUZZ_JSON_MODEL_H_
#define VESK_FUZZ_JSON_MODEL_H_

// A second, plain rendering of JSON payloads, written straight from the
// rendering rules with no regard for speed, for the JSON target to hold the
// real renderer against byte for byte. Numbers go through strtod and
// std::to_chars, which are exact. Neither reading nor writing recurses.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vesk::fuzz {

class JsonModel {
 public:
  // The rendering of `payload`, or false.
  bool Render(std::string_view payload, std::string* out) {
    // The view is not copied, so the payload's bytes must stay alive for the whole call.
    s_ = payload;
    i_ = 0;
    nodes_.clear();
    // Cleared before the first check, so each false return leaves *out empty.
    out->clear();
    Trim();
    // Parse would also take a bare scalar such as `12`; this gate is what limits the top level to
    // objects and arrays.
    if (i_ == s_.size() || (s_[i_] != '{' && s_[i_] != '[')) return false;
    if (!Parse()) return false;
    // The root is node 0 because a container is appended when it opens, before its children.
    Write(0, out);
    return true;
  }

 private:
  enum Kind { kObject, kArray, kString, kNumber, kTrue, kFalse, kNull };
  // One struct serves all kinds, and only the field that belongs to `kind` means anything.
  // Children are indices into nodes_, which stay valid when the vector reallocates; pointers would
  // not.
  struct Node {
    explicit Node(Kind k) : kind(k) {}
    Kind kind;
    double number = 0;
    std::string text;                    // a string's characters
    std::vector<int> elements;           // an array's
    std::map<std::string, int> members;  // an object's, last one wins
  };

  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Runs once, in front of the payload, where spaces and byte order marks may alternate. Later
  // whitespace goes through SkipSpace, so a byte order mark between tokens or at the end makes the
  // parse fail.
  void Trim() {
    while (i_ < s_.size()) {
      if (IsSpace(s_[i_])) {
        ++i_;
      } else if (s_.substr(i_, 3) == "\xEF\xBB\xBF") {
        i_ += 3;
      } else {
        break;
      }
    }
  }

  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }

  // The length of the well-formed UTF-8 sequence at `p`, or 0.
  static size_t Utf8Length(std::string_view s, size_t p) {
    const auto b = static_cast<unsigned char>(s[p]);
    size_t n;
    // These bounds apply to the second byte only; later ones take the full 80..BF. The narrowed
    // cases reject overlong forms (after E0 and F0), surrogates (after ED) and values above
    // U+10FFFF (after F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return 0;
    }
    if (p + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[p + k]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
    }
    return n;
  }

  // Expects a code point up to 0x10FFFF that is no surrogate; String sees to both. For example,
  // 0xE9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
  static void PutUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | cp >> 6));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | cp >> 12));
      out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | cp >> 18));
      out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Four hex digits at `p` as a code unit, or -1.
  int Hex4(size_t p) const {
    if (p + 4 > s_.size()) return -1;
    int v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = s_[p + k];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return -1;
      }
      v = v * 16 + d;
    }
    return v;
  }

  // Reads the string whose opening quote is at i_.
  bool String(std::string* out) {
    // Decoded characters are appended to *out, so the caller must pass it empty. On success i_ is
    // just past the closing quote; on failure *out may hold part of the string.
    ++i_;
    for (;;) {
      if (i_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (i_ + 1 >= s_.size()) return false;
        const char e = s_[i_ + 1];
        i_ += 2;
        // Inside this switch `continue` goes on with the next character of the string; only `u`
        // breaks out to the hex digits below.
        switch (e) {
          case '"':
          case '\\':
          case '/':
            out->push_back(e);
            continue;
          case 'b':
            out->push_back('\b');
            continue;
          case 'f':
            out->push_back('\f');
            continue;
          case 'n':
            out->push_back('\n');
            continue;
          case 'r':
            out->push_back('\r');
            continue;
          case 't':
            out->push_back('\t');
            continue;
          case 'u':
            break;
          default:
            return false;
        }
        const int u = Hex4(i_);
        if (u < 0) return false;
        i_ += 4;
        if (u >= 0xD800 && u <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
          const int low = Hex4(i_ + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            i_ += 6;
            PutUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
            continue;
          }
        }
        PutUtf8(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : static_cast<uint32_t>(u), out);
        continue;
      }
      const size_t n = Utf8Length(s_, i_);
      // Skips one byte, not the whole broken sequence, so E2 80 before a closing quote becomes two
      // U+FFFD.
      if (n == 0) {
        PutUtf8(0xFFFD, out);
        ++i_;
      } else {
        out->append(s_.substr(i_, n));
        i_ += n;
      }
    }
  }

  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  // Walks the number's grammar first, because strtod alone would accept more than JSON does. A
  // leading zero ends the integer part: `01` is read as 0, and Parse then fails on the `1`.
  bool Number(double* v) {
    const size_t start = i_;
    auto digits = [this] {
      const size_t from = i_;
      while (i_ < s_.size() && Digit(s_[i_])) ++i_;
      return i_ > from;
    };
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    // strtod needs a terminated string, which a view into the payload is not.
    const std::string text(s_.substr(start, i_ - start));
    errno = 0;
    *v = std::strtod(text.c_str(), nullptr);
    // A number too large for a double, such as 1e999, fails the payload; one too small is accepted
    // as whatever strtod returns.
    return !std::isinf(*v);
  }

  // Adds a finished value to the innermost open container, if any.
  void Attach(const std::vector<int>& open, const std::string& key, int node) {
    if (open.empty()) return;
    Node& parent = nodes_[static_cast<size_t>(open.back())];
    if (parent.kind == kArray) {
      parent.elements.push_back(node);
    } else {
      parent.members[key] = node;
    }
  }

  // The outer loop expects a value, the inner one deals with what follows it. Whenever a value is
  // due inside an object, Key has already filled `key`. A trailing comma therefore fails: in
  // `[1,]` the bracket is no value, and in `{"a":1,}` Key finds no quote.
  bool Parse() {
    std::vector<int> open;  // containers being read, innermost last
    std::string key;        // the key of the value being read, in an object
    for (;;) {
      // A value is due.
      SkipSpace();
      if (i_ >= s_.size()) return false;
      const char c = s_[i_];
      // The index this value will have once appended; it holds because String and Number add no
      // nodes.
      int node = static_cast<int>(nodes_.size());
      if (c == '{' || c == '[') {
        // At most 10000 containers may be open at once; one more fails even if it is empty.
        if (open.size() == 10000) return false;
        nodes_.emplace_back(c == '{' ? kObject : kArray);
        // Must come before the push, or the container would become its own child, and before Key
        // overwrites `key` with the first member's name.
        Attach(open, key, node);
        open.push_back(node);
        ++i_;
        SkipSpace();
        // An empty container is recognised only here, straight after its opening bracket, and then
        // counts as a finished value.
        if (i_ < s_.size() && s_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
          open.pop_back();
        } else {
          if (c == '{' && !Key(&key)) return false;
          continue;
        }
      } else {
        Node n(kNull);
        if (c == '"') {
          n.kind = kString;
          if (!String(&n.text)) return false;
        } else if (c == '-' || Digit(c)) {
          n.kind = kNumber;
          if (!Number(&n.number)) return false;
        } else if (s_.substr(i_, 4) == "true") {
          n.kind = kTrue;
          i_ += 4;
        } else if (s_.substr(i_, 5) == "false") {
          n.kind = kFalse;
          i_ += 5;
        } else if (s_.substr(i_, 4) == "null") {
          i_ += 4;
        } else {
          return false;
        }
        nodes_.push_back(std::move(n));
        Attach(open, key, node);
      }
      // A value ended: close containers or move on to the next value.
      for (;;) {
        SkipSpace();
        if (open.empty()) return i_ == s_.size();
        if (i_ >= s_.size()) return false;
        // The innermost container decides which bracket closes it, so `[1}` fails.
        const Kind kind = nodes_[static_cast<size_t>(open.back())].kind;
        const char d = s_[i_++];
        if (d == (kind == kObject ? '}' : ']')) {
          open.pop_back();
          continue;
        }
        if (d != ',') return false;
        if (kind == kObject && !Key(&key)) return false;
        break;
      }
    }
  }

  // Reads `"key" :` before a member's value.
  bool Key(std::string* key) {
    SkipSpace();
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    key->clear();
    if (!String(key)) return false;
    SkipSpace();
    if (i_ >= s_.size() || s_[i_] != ':') return false;
    ++i_;
    return true;
  }

  // Copies other bytes unchanged, relying on String having replaced malformed UTF-8.
  static void WriteString(const std::string& s, std::string* out) {
    out->push_back('"');
    for (size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      switch (c) {
        case '"':
          *out += "\\\"";
          continue;
        case '\\':
          *out += "\\\\";
          continue;
        case '\b':
          *out += "\\b";
          continue;
        case '\f':
          *out += "\\f";
          continue;
        case '\n':
          *out += "\\n";
          continue;
        case '\r':
          *out += "\\r";
          continue;
        case '\t':
          *out += "\\t";
          continue;
        case '<':
          *out += "\\u003c";
          continue;
        case '>':
          *out += "\\u003e";
          continue;
        case '&':
          *out += "\\u0026";
          continue;
      }
      if (c < 0x20) {
        static const char kHex[] = "0123456789abcdef";
        *out += "\\u00";
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
      } else if (s.compare(i, 3, "\xE2\x80\xA8") == 0 || s.compare(i, 3, "\xE2\x80\xA9") == 0) {
        *out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        // The loop's own increment skips the third byte.
        i += 2;
      } else {
        out->push_back(s[i]);
      }
    }
    out->push_back('"');
  }

  static void WriteNumber(double x, std::string* out) {
    if (x == 0) {
      *out += std::signbit(x) ? "-0" : "0";
      return;
    }
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double.
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string sci(buf, r.ptr);  // [-]d[.ddd]e(+|-)dd
    const size_t e = sci.find('e');
    std::string digits;
    for (size_t k = 0; k < e; ++k) {
      if (Digit(sci[k])) digits.push_back(sci[k]);
    }
    // The power of ten of the first digit.
    const int p = std::atoi(sci.c_str() + e + 1);
    const auto n = static_cast<int>(digits.size());
    if (x < 0) out->push_back('-');
    const double a = std::fabs(x);
    // Places the digits by p: 1500 has digits 15 and p = 3, so two zeros follow; 12.5 has 125 and
    // p = 1, so the point goes after 12; 0.0015 has p = -3, so two zeros come after the point.
    // Outside this range the exponent is written without padding, as in 1e-7.
    if (a >= 1e-6 && a < 1e21) {
      if (p >= n - 1) {
        *out += digits + std::string(static_cast<size_t>(p - (n - 1)), '0');
      } else if (p >= 0) {
        *out += digits.substr(0, static_cast<size_t>(p + 1)) + "." +
                digits.substr(static_cast<size_t>(p + 1));
      } else {
        *out += "0." + std::string(static_cast<size_t>(-p - 1), '0') + digits;
      }
    } else {
      out->push_back(digits[0]);
      if (n > 1) *out += "." + digits.substr(1);
      *out += p >= 0 ? "e+" : "e-";
      *out += std::to_string(p >= 0 ? p : -p);
    }
  }

  void Scalar(const Node& n, std::string* out) const {
    switch (n.kind) {
      case kString:
        WriteString(n.text, out);
        break;
      case kNumber:
        WriteNumber(n.number, out);
        break;
      case kTrue:
        *out += "true";
        break;
      case kFalse:
        *out += "false";
        break;
      case kNull:
        *out += "null";
        break;
      // Containers reach Scalar only when empty.
      case kObject:
        *out += "{}";
        break;
      case kArray:
        *out += "[]";
        break;
    }
  }

  // Each round either closes the container on top of the stack or writes its next child. The
  // stored iterators stay valid because nodes_ does not change meanwhile.
  void Write(int root, std::string* out) const {
    struct Open {
      int node;
      size_t next;                                    // index of the next element
      std::map<std::string, int>::const_iterator it;  // the next member
    };
    auto empty = [this](int id) {
      const Node& n = nodes_[static_cast<size_t>(id)];
      return (n.kind == kObject && n.members.empty()) || (n.kind == kArray && n.elements.empty());
    };
    auto is_container = [this](int id) {
      const Kind k = nodes_[static_cast<size_t>(id)].kind;
      return k == kObject || k == kArray;
    };
    std::vector<Open> stack;
    auto begin = [&](int id) {
      const Node& n = nodes_[static_cast<size_t>(id)];
      if (!is_container(id) || empty(id)) {
        Scalar(n, out);
        return;
      }
      out->push_back(n.kind == kObject ? '{' : '[');
      stack.push_back({id, 0, n.members.begin()});
    };
    begin(root);
    while (!stack.empty()) {
      Open& top = stack.back();
      const Node& n = nodes_[static_cast<size_t>(top.node)];
      // The root has depth 1: its children are indented by two spaces and its closing bracket by
      // none.
      const size_t depth = stack.size();
      const bool done =
          n.kind == kObject ? top.it == n.members.end() : top.next == n.elements.size();
      if (done) {
        *out += "\n" + std::string(2 * (depth - 1), ' ');
        out->push_back(n.kind == kObject ? '}' : ']');
        stack.pop_back();
        continue;
      }
      // Has to be worked out before the position moves on below.
      const bool first = n.kind == kObject ? top.it == n.members.begin() : top.next == 0;
      if (!first) out->push_back(',');
      *out += "\n" + std::string(2 * depth, ' ');
      int child;
      if (n.kind == kObject) {
        WriteString(top.it->first, out);
        *out += ": ";
        child = top.it->second;
        ++top.it;
      } else {
        child = n.elements[top.next++];
      }
      begin(child);  // may grow the stack; `top` is not used after this
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  std::vector<Node> nodes_;
};

}  // namespace vesk::fuzz

#endif  // VESK_FUZZ_JSON_MODEL_H_
