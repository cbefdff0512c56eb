/*
 * Picks a reader by the asset's format and streams the executable into `output`. The bare, zip,
 * tar and gzip paths all end in CopyAll, so the size limit counts bytes after decompression
 * whatever the format. Archive entries are walked in order and the first match decides the result,
 * even if reading it then fails. On an error `output` may already hold the pieces written so far.
 */
#include "selfupdate/asset_unpacker.hpp"

#include <optional>
#include <string>
#include <vector>

#include "base/gzip_reader.hpp"
#include "base/tar_reader.hpp"
#include "base/zip_reader.hpp"
#include "footprint/zip_file_source.hpp"

namespace kelvarin::selfupdate {

namespace {

constexpr std::size_t kCopyBufferSize = 64 * 1024;

Error NoExecutable(const ExecutableNaming& naming) {
  return Error("the archive holds no executable named " + naming.base + "[_version][_" + naming.os +
               "_" + naming.arch + "][.exe]");
}

// Copies what `read` gives until it gives 0.
template <class ReadPiece>
Status CopyAll(ReadPiece read, footprint::WritableFile& output) {
  std::vector<char> buffer(kCopyBufferSize);
  std::uint64_t copied = 0;
  for (;;) {
    Result<std::size_t> n = read(std::span<char>(buffer));
    if (!n.ok()) return n.error();
    if (*n == 0) return {};
    copied += *n;
    // Checked before the write, so no more than 268435456 bytes (256 MiB) are passed to `output`;
    // an executable of exactly that size still passes.
    if (copied > kMaxExecutableSize)
      return Error("the executable is larger than " + std::to_string(kMaxExecutableSize) +
                   " bytes");
    if (Status wrote = output.Write(std::string_view(buffer.data(), *n)); !wrote.ok()) return wrote;
  }
}

Status CopySource(ByteSource& source, footprint::WritableFile& output) {
  return CopyAll([&source](std::span<char> buffer) { return source.Read(buffer); }, output);
}

Status UnpackZip(footprint::ReadableFile& asset, const ExecutableNaming& naming,
                 footprint::WritableFile& output) {
  const footprint::ZipFileSource source(asset);
  Result<zip::Archive> archive = zip::Archive::Open(source);
  if (!archive.ok()) return archive.error();
  for (const zip::Entry& entry : archive->Entries()) {
    if (entry.IsDirectory() || !IsExecutableEntry(entry.name, naming)) continue;
    Result<zip::EntryReader> reader = archive->OpenEntry(entry);
    if (!reader.ok()) return reader.error();
    return CopyAll([&reader](std::span<char> buffer) { return reader->Read(buffer); }, output);
  }
  return NoExecutable(naming);
}

Status UnpackTarGzip(footprint::ReadableFile& asset, const ExecutableNaming& naming,
                     footprint::WritableFile& output) {
  Result<gzip::Reader> inflated = gzip::Reader::New(asset);
  if (!inflated.ok()) return inflated.error();
  tar::Reader archive(*inflated);
  for (;;) {
    Result<std::optional<tar::Entry>> entry = archive.Next();
    if (!entry.ok()) return entry.error();
    if (!*entry) return NoExecutable(naming);
    // The type is checked as well as the name, so a directory or link called like the executable
    // is passed over and the search goes on.
    if (!(*entry)->IsRegularFile() || !IsExecutableEntry((*entry)->name, naming)) continue;
    // After Next, the tar reader itself is the source: its Read gives the data of the entry just
    // found.
    return CopySource(archive, output);
  }
}

// No entry name is looked up here: all that the stream inflates to is taken as the executable.
Status UnpackGzip(footprint::ReadableFile& asset, footprint::WritableFile& output) {
  Result<gzip::Reader> inflated = gzip::Reader::New(asset);
  if (!inflated.ok()) return inflated.error();
  return CopySource(*inflated, output);
}

}  // namespace

Status UnpackExecutable(footprint::ReadableFile& asset, const PlatformAsset& form,
                        const ExecutableNaming& naming, footprint::WritableFile& output) {
  switch (form.format) {
    case AssetFormat::kExecutable:
      return CopySource(asset, output);
    case AssetFormat::kZip:
      return UnpackZip(asset, naming, output);
    case AssetFormat::kTarGzip:
      return UnpackTarGzip(asset, naming, output);
    case AssetFormat::kGzip:
      return UnpackGzip(asset, output);
    case AssetFormat::kUnsupported:
      // Leaves the switch for the error below, which adds the extension, as in "unsupported
      // archive format: .tar.xz". The asset is not read at all.
      break;
  }
  return Error(std::string(kErrUnsupportedArchive.text) + ": " + form.extension,
               kErrUnsupportedArchive);
}

}  // namespace kelvarin::selfupdate
