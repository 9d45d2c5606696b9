// ByteSource: a stream of bytes read in pieces, the input of blob
// construction. MemoryByteSource reads an array in memory; IstreamByteSource
// reads an std::istream.
//
// A source is used by one thread at a time. Read fills part of a buffer and
// says whether the stream has ended after those bytes; a stream that fails
// raises (an IoError). A Read may return fewer bytes than asked, and a count
// above zero together with the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>


namespace tarn {

struct ReadResult {
  size_t n = 0;     // bytes placed in the buffer
  bool end = false;  // no bytes follow these
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Places up to n bytes at buf and returns their count, and whether the
  // stream has no more bytes after them. Raises the stream's failure.
  virtual ReadResult Read(uint8_t* buf, size_t n) = 0;

  // For a source whose unread bytes all lie in memory that stays valid and
  // unchanged while the source lives: those bytes, which then count as
  // read (every later Read returns end of data). Otherwise std::nullopt,
  // and nothing is read. Lets a reader that would copy the stream out use
  // it in place. The default is std::nullopt.
  virtual std::optional<std::span<const uint8_t>> TakeRemaining() { return std::nullopt; }
};

// Reads an array of bytes from the start. Read returns as many bytes as fit
// while bytes remain, then 0 bytes and the end.
// The viewing constructors do not copy: the bytes must outlive the source.
class MemoryByteSource final : public ByteSource {
 public:
  MemoryByteSource(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit MemoryByteSource(std::string_view bytes) : MemoryByteSource(bytes.data(), bytes.size()) {}
  // Owns the bytes.
  explicit MemoryByteSource(std::vector<uint8_t>&& owned)
      : owned_(std::move(owned)), data_(owned_.data()), size_(owned_.size()) {}
  MemoryByteSource(const MemoryByteSource&) = delete;
  MemoryByteSource& operator=(const MemoryByteSource&) = delete;

  ReadResult Read(uint8_t* buf, size_t n) override;
  std::optional<std::span<const uint8_t>> TakeRemaining() override;

  // Bytes not read yet.
  size_t Remaining() const { return size_ - pos_; }

 private:
  std::vector<uint8_t> owned_;
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Reads an std::istream, which must outlive the source. The end of the
// stream is the end; a stream whose read fails otherwise (bad or fail state
// without end of file) raises the IoError "byte stream: read failed".
class IstreamByteSource final : public ByteSource {
 public:
  explicit IstreamByteSource(std::istream& in) : in_(in) {}
  IstreamByteSource(const IstreamByteSource&) = delete;
  IstreamByteSource& operator=(const IstreamByteSource&) = delete;

  ReadResult Read(uint8_t* buf, size_t n) override;

 private:
  std::istream& in_;
};

}  // namespace tarn
