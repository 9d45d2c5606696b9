// `tarn put DB::NAME FILE` and `tarn cat VALUE`: a file's bytes as a blob
// and back.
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
#include "tools/tarn/text_form.h"
#include "tools/tarn/value_name.h"
#include "tools/tarn/verb.h"

namespace tarn::cli {

namespace {

// The bytes of a file, read in large pieces, with progress drawn between
// reads. Used by the blob's reading task alone.
class FileByteSource final : public ByteSource {
 public:
  FileByteSource(InputFile& in, ProgressBar* progress)
      : in_(in), progress_(progress), buf_(1 << 20) {}

  // Serves bytes from buf_ and refills it only when it is used up, so a call may give fewer than n
  // bytes. The end comes as a result of its own: once Fill() has read nothing, k is 0 and the
  // result is {0, true}, and later calls repeat that without reading the file again.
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
    at_ = 0;
    len_ = in_.Read(buf_.data(), buf_.size());
    end_ = len_ == 0;
    total_ += len_;
    progress_->Update(total_, in_.Size(), total_);
  }

  InputFile& in_;
  ProgressBar* progress_;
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
  const ValueName value_name = ParseDatasetName(o.dataset);
  InputFile in(o.file);
  OpenedDatabase db(value_name.db, {.create = true});
  ProgressBar progress("put", "bytes", o.quiet);
  // The source keeps a reference to the input and a pointer to the bar, so both must outlive it.
  FileByteSource source(in, &progress);
  const Blob blob = NewStreamingBlob(source, db.Get().get());
  progress.Finish();
  // Checked after the whole input is read and before the commit: an interruption noticed here
  // leaves the dataset's head where it was.
  ThrowIfInterrupted();
  const Hash commit = db.CommitOnHead(value_name.dataset, blob);
  db.Close();
  std::printf("%s\n", commit.ToString().c_str());
  return 0;
}

struct CatOptions {
  std::string value_name;
};

int Cat(const CatOptions& o) {
  const ValueName value_name = ParseValueName(o.value_name);
  OpenedDatabase db(value_name.db);
  const Value v = ResolveValue(*db.Get(), value_name);
  if (v.Kind() != kBlobKind) {
    throw InvalidArgumentError(value_name.text + " is a " + OneLineType(v.Type()) + ", not a blob");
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
    // n is 0 for an empty blob, and also when the end is reported by a read that brings no bytes
    // just after a full buffer was written.
    if (n > 0 && std::fwrite(buf.data(), 1, n, stdout) != n) {
      throw IoError("cannot write to standard output");
    }
    if (end) break;
  }
  // fwrite may only have copied the last bytes into stdio's buffer, so a full disk can first show
  // here. Without this check a cut output would still give status 0.
  if (std::fflush(stdout) != 0) throw IoError("cannot write to standard output");
  db.Close();
  return 0;
}

}  // namespace

void AddPutVerb(CLI::App& app, int* status) {
  // The options are filled and read during parsing, after this function has returned, so the
  // callback holds a share of them.
  auto o = std::make_shared<PutOptions>();
  CLI::App* put = app.add_subcommand(
      "put",
      "Commit the bytes of FILE (standard input for -) as a blob to DB::NAME, on top of "
      "its head; prints the new head commit's hash.");
  put->add_option("dataset", o->dataset, "DB::NAME")->required();
  put->add_option("file", o->file, "the file, or - for standard input")->required();
  put->add_flag("--quiet,-q", o->quiet, "no progress bar");
  put->callback([o, status] {
    // Comes before the verb runs, since Put() relies on an interruption being noted for
    // ThrowIfInterrupted() instead of ending the process at once.
    CatchInterrupts();
    *status = RunVerb("put", [&] { return Put(*o); });
  });
}

void AddCatVerb(CLI::App& app, int* status) {
  auto o = std::make_shared<CatOptions>();
  CLI::App* cat = app.add_subcommand("cat", "Write the bytes of a blob to standard output.");
  cat->add_option("value", o->value_name, "DB::NAME or DB::sha1-<hash> of a blob")->required();
  cat->callback([o, status] { *status = RunVerb("cat", [&] { return Cat(*o); }); });
}

}  // namespace tarn::cli
