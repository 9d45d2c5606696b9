// `tarn put DB::NAME FILE` and `tarn cat SPEC`: a file's bytes as a blob
// and back.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tarn/collections/blob.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/blob_reader.h"
#include "tarn/collections/byte_source.h"
#include "tarn/value/type.h"
#include "tools/tarn/input_file.h"
#include "tools/tarn/opened_database.h"
#include "tools/tarn/progress.h"
#include "tools/tarn/spec.h"
#include "tools/tarn/text_form.h"
#include "tools/tarn/verb.h"

namespace tarn::cli {

namespace {

// The bytes of a file descriptor, read in large pieces, with progress and
// interruption polled between reads. Used by the blob's reading task alone.
class FileByteSource final : public ByteSource {
 public:
  FileByteSource(int fd, std::string name, ProgressBar* progress, uint64_t size)
      : fd_(fd), name_(std::move(name)), progress_(progress), size_(size), buf_(1 << 20) {}

  ReadResult Read(uint8_t* p, size_t n) override {
    if (at_ == len_) {
      if (end_) return {0, true};
      Fill();
    }
    const size_t k = std::min(n, len_ - at_);
    std::memcpy(p, buf_.data() + at_, k);
    at_ += k;
    return {k, end_ && at_ == len_};
  }

  uint64_t Total() const { return total_; }

 private:
  void Fill() {
    ThrowIfInterrupted();
    at_ = len_ = 0;
    for (;;) {
      const ssize_t r = read(fd_, buf_.data(), buf_.size());
      if (r < 0 && errno == EINTR) {
        ThrowIfInterrupted();
        continue;
      }
      if (r < 0) throw IoError(name_ + ": " + std::strerror(errno));
      len_ = static_cast<size_t>(r);
      end_ = r == 0;
      break;
    }
    total_ += len_;
    progress_->Update(total_, size_, total_);
  }

  const int fd_;
  const std::string name_;
  ProgressBar* progress_;
  const uint64_t size_;
  std::vector<uint8_t> buf_;
  size_t at_ = 0, len_ = 0;
  bool end_ = false;
  uint64_t total_ = 0;
};

struct PutOptions {
  std::string dataset;
  std::string file;
  bool quiet = false;
};

int Put(const PutOptions& o) {
  const ValueSpec spec = ParseDatasetSpec(o.dataset);
  InputFile in(o.file);
  OpenedDatabase db(spec.db, {.create = true});
  ProgressBar progress("put", "bytes", o.quiet);
  FileByteSource source(in.Fd(), in.Name(), &progress, in.Size());
  const Blob blob = NewStreamingBlob(source, db.Get().get());
  progress.Finish();
  ThrowIfInterrupted();
  const Hash commit = db.CommitOnHead(spec.dataset, blob);
  db.Close();
  std::printf("%s\n", commit.ToString().c_str());
  return 0;
}

struct CatOptions {
  std::string spec;
};

int Cat(const CatOptions& o) {
  const ValueSpec spec = ParseValueSpec(o.spec);
  OpenedDatabase db(spec.db);
  const Value v = ResolveValue(*db.Get(), spec);
  if (v.Kind() != kBlobKind) {
    throw InvalidArgumentError(spec.text + " is a " + OneLineType(v) + ", not a blob");
  }
  BlobReader reader{Blob(v)};
  std::vector<uint8_t> buf(1 << 20);
  for (;;) {
    size_t n = 0;
    bool end = false;
    // Fill the buffer from as many leaves as fit before writing.
    while (n < buf.size() && !end) {
      const ReadResult r = reader.Read(buf.data() + n, buf.size() - n);
      n += r.n;
      end = r.end;
    }
    if (n > 0 && std::fwrite(buf.data(), 1, n, stdout) != n) {
      throw IoError("cannot write to standard output");
    }
    if (end) break;
  }
  if (std::fflush(stdout) != 0) throw IoError("cannot write to standard output");
  db.Close();
  return 0;
}

}  // namespace

void AddPutVerb(CLI::App& app, int* status) {
  auto o = std::make_shared<PutOptions>();
  CLI::App* put = app.add_subcommand(
      "put", "Commit the bytes of FILE (standard input for -) as a blob to DB::NAME, on top of "
             "its head; prints the new head commit's hash.");
  put->add_option("dataset", o->dataset, "DB::NAME")->required();
  put->add_option("file", o->file, "the file, or - for standard input")->required();
  put->add_flag("--quiet,-q", o->quiet, "no progress bar");
  put->callback([o, status] {
    CatchInterrupts();
    *status = RunVerb("put", [&] { return Put(*o); });
  });
}

void AddCatVerb(CLI::App& app, int* status) {
  auto o = std::make_shared<CatOptions>();
  CLI::App* cat = app.add_subcommand("cat", "Write the bytes of a blob to standard output.");
  cat->add_option("spec", o->spec, "DB::NAME or DB::sha1-<hash> of a blob")->required();
  cat->callback([o, status] { *status = RunVerb("cat", [&] { return Cat(*o); }); });
}

}  // namespace tarn::cli
