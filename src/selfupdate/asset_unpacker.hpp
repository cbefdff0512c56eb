// The executable a release asset carries, written out: the asset itself, the content of a gzip
// stream, or the first entry of a zip or tar.gz archive named as the release's executables are
// (asset_names.hpp). Everything is read and written through fixed buffers, and an executable
// larger than kMaxExecutableSize fails. Thread-safe; one call per open file.
#pragma once

#include <cstdint>

#include "base/error.hpp"
#include "footprint/file_system.hpp"
#include "selfupdate/asset_names.hpp"

namespace kelvarin::selfupdate {

inline constexpr ErrorKind kErrUnsupportedArchive{"unsupported archive format"};
inline constexpr std::uint64_t kMaxExecutableSize = 256u << 20;

// Writes the executable `asset` holds to `output` (not closed here). Fails with
// kErrUnsupportedArchive for xz and bzip2 assets, and and fails when an archive has no
// matching entry.
Status UnpackExecutable(footprint::ReadableFile& asset, const PlatformAsset& form,
                        const ExecutableNaming& naming, footprint::WritableFile& output);

}  // namespace kelvarin::selfupdate
