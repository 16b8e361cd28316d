/*
 * Represents an error as a shared immutable record holding its complete text and the error it
 * wraps, with a null record standing for success. Wrapping joins the texts once, so text() never
 * walks the chain. Is() does walk it, comparing record addresses until it reaches a null record.
 */
#include "vesk/error.h"

#include <cctype>
#include <cstring>

namespace vesk {

struct Error::Rep {
  std::string text;
  Error cause;
};

Error Error::New(std::string text) {
  return Error(std::make_shared<const Rep>(Rep{std::move(text), Error()}));
}

// Wrapping a success still makes a failure: its text ends in ": " and its cause is success.
Error Error::Wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.text();
  return Error(std::make_shared<const Rep>(Rep{std::move(text), cause}));
}

const std::string& Error::text() const {
  static const std::string empty;
  return rep_ ? rep_->text : empty;
}

const Error& Error::cause() const {
  static const Error none;
  return rep_ ? rep_->cause : none;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e->rep_ != nullptr; e = &e->rep_->cause) {
    if (*e == target) return true;
  }
  return false;
}

// The static is built on the first call, so every caller gets the same record; a new one per call
// would never match in Is() or ==.
const Error& ErrEOF() {
  static const Error err = Error::New("EOF");
  return err;
}

const Error& ErrUnexpectedEOF() {
  static const Error err = Error::New("unexpected EOF");
  return err;
}

const Error& errInvalidFQueue() {
  static const Error err = Error::New("src, dst, method should not be empty or contain '.'");
  return err;
}

const Error& errInvalidMaxCount() {
  static const Error err = Error::New("invalid maxCount");
  return err;
}

const Error& errInvalidTtl() {
  static const Error err = Error::New("invalid ttl");
  return err;
}

const Error& errInvalidMessageSize() {
  static const Error err = Error::New("invalid message size");
  return err;
}

std::string ErrnoReason(int errnum) {
  char buf[256];
  // The GNU strerror_r returns a pointer to the message, which may or may
  // not be `buf`.
  std::string reason = strerror_r(errnum, buf, sizeof buf);
  for (char& c : reason) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return reason;
}

}  // namespace vesk
