#include "base/gzip_reader.hpp"

#include <zlib.h>

#include <limits>
#include <string>
#include <vector>

namespace kelvarin::gzip {

namespace {

constexpr std::size_t kInputBufferSize = 64 * 1024;
// zlib's window bits for a gzip header and trailer around the deflate data.
constexpr int kGzipWindowBits = MAX_WBITS + 16;

Error FormatError(const z_stream& stream, std::string_view fallback) {
  return Error("gzip: " + std::string(stream.msg != nullptr ? stream.msg : fallback),
               kErrGzipFormat);
}

}  // namespace

struct Reader::Inflater {
  z_stream stream{};
  std::vector<char> input = std::vector<char>(kInputBufferSize);
  bool in_member = false;   // a member's header was started and its trailer not yet read
  bool source_end = false;  // the source gave its last byte

  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() { inflateEnd(&stream); }
};

Result<Reader> Reader::New(ByteSource& compressed) {
  auto inflater = std::make_unique<Inflater>();
  if (inflateInit2(&inflater->stream, kGzipWindowBits) != Z_OK)
    return Error("gzip: cannot start inflating");
  return Reader(compressed, std::move(inflater));
}

Reader::Reader(ByteSource& compressed, std::unique_ptr<Inflater> inflater)
    : compressed_(&compressed), inflater_(std::move(inflater)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Result<bool> Reader::Refill() {
  z_stream& stream = inflater_->stream;
  if (stream.avail_in > 0) return true;
  if (inflater_->source_end) return false;
  Result<std::size_t> n = compressed_->Read(inflater_->input);
  if (!n.ok()) return n.error();
  if (*n == 0) {
    inflater_->source_end = true;
    return false;
  }
  stream.next_in = reinterpret_cast<Bytef*>(inflater_->input.data());
  stream.avail_in = static_cast<uInt>(*n);
  return true;
}

Result<std::size_t> Reader::Read(std::span<char> buffer) {
  if (buffer.empty()) return std::size_t{0};
  const std::size_t wanted = std::min<std::size_t>(buffer.size(), std::numeric_limits<uInt>::max());
  for (;;) {
    Result<bool> more = Refill();
    if (!more.ok()) return more.error();
    if (!*more) {
      // The source ended: fine between members, never inside one (or before the first).
      if (inflater_->in_member || inflater_->stream.total_in == 0)
        return FormatError(inflater_->stream, "unexpected end of stream");
      return std::size_t{0};
    }
    Result<std::size_t> produced = Inflate(buffer.first(wanted));
    if (!produced.ok() || *produced > 0) return produced;
  }
}

Result<std::size_t> Reader::Inflate(std::span<char> buffer) {
  z_stream& stream = inflater_->stream;
  if (!inflater_->in_member) {
    // Another member follows the one that ended; total_in keeps counting across the reset.
    if (inflateReset(&stream) != Z_OK) return FormatError(stream, "cannot restart inflating");
    inflater_->in_member = true;
  }
  stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
  stream.avail_out = static_cast<uInt>(buffer.size());
  const int rc = inflate(&stream, Z_NO_FLUSH);
  const std::size_t produced = buffer.size() - stream.avail_out;
  if (rc == Z_STREAM_END) {
    inflater_->in_member = false;
    return produced;
  }
  // Z_BUF_ERROR means "no progress": fine when the input ran out, never with input left.
  if (rc == Z_OK || (rc == Z_BUF_ERROR && stream.avail_in == 0)) return produced;
  return FormatError(stream, "damaged data");
}

}  // namespace kelvarin::gzip
