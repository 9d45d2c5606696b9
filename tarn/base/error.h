// The failures of the library: one family of exceptions under tarn::Error.
//
// Every failure the library raises is an Error of one of these kinds:
//   CorruptDataError      bytes that are not what they claim: a chunk that does
//                         not decode, a non-canonical encoding, a chunk whose
//                         bytes do not hash to its name. Names the chunk.
//   MissingChunkError     a chunk that a value refers to is not in the store.
//                         Names the hash.
//   VersionMismatchError  a store or peer holds data of another format version.
//   InvalidArgumentError  a caller passed something the operation refuses (a
//                         bad dataset name, a value of the wrong kind, ...).
//   IoError               the operating system or a stream failed.
//   InvariantError        a broken invariant: a failed check of Chk
//                         (assertions.h); what() is the check's report text.
// Conditions a caller is expected to branch on are never raised: they are
// return values (std::optional for absence, CommitStatus for commits).
//
// what() is the full text, Message() the text for people: the failure
// message without a check's report decoration. Errors are immutable values;
// any thread may copy and read them. docs/errors.md says the same.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace tarn {

class Error : public std::runtime_error {
 public:
  // An error whose what() and Message() are both text.
  explicit Error(const std::string& text) : Error(text, text) {}
  Error(const std::string& what, std::string message)
      : std::runtime_error(what), message_(std::move(message)) {}

  // The failure in words, without a check's report decoration.
  const std::string& Message() const { return message_; }

  // A copy with the same dynamic type, for handing a caught failure on.
  virtual std::shared_ptr<const Error> Clone() const { return std::make_shared<Error>(*this); }

 private:
  std::string message_;
};

#define TARN_INTERNAL_ERROR_KIND(Name)                                                            \
  class Name : public Error {                                                                     \
   public:                                                                                        \
    using Error::Error;                                                                           \
    std::shared_ptr<const Error> Clone() const override { return std::make_shared<Name>(*this); } \
  }

TARN_INTERNAL_ERROR_KIND(CorruptDataError);
TARN_INTERNAL_ERROR_KIND(MissingChunkError);
TARN_INTERNAL_ERROR_KIND(VersionMismatchError);
TARN_INTERNAL_ERROR_KIND(InvalidArgumentError);
TARN_INTERNAL_ERROR_KIND(IoError);
TARN_INTERNAL_ERROR_KIND(InvariantError);

#undef TARN_INTERNAL_ERROR_KIND

}  // namespace tarn
